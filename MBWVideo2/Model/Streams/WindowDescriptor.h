#pragma once
// How a window of another application is found again in the window list: by application text and title text.
// A value; an absent text and an empty text are different values.

#include "MBWVideo2/Model/Serialization/JSON.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mbw {

enum class WindowMatchMode {
    byAppNamePartialAndWindowTitlePartial = 0,
    byAppNameExactAndWindowTitlePartial = 1,
};
int rawValue(WindowMatchMode mode);
// No mode for a raw value other than 0 or 1.
std::optional<WindowMatchMode> windowMatchModeFromRawValue(std::int64_t rawValue);
QString caseName(WindowMatchMode mode);

struct WindowDescriptor {
    WindowMatchMode mode = WindowMatchMode::byAppNamePartialAndWindowTitlePartial;
    std::optional<QString> appMatch;
    std::optional<QString> titleMatch;
    bool updateContinuously = false;

    // The empty descriptor.
    WindowDescriptor() = default;
    WindowDescriptor(std::optional<QString> appMatch, std::optional<QString> titleMatch, WindowMatchMode mode);
    // The window the user picked: partial matching on its owner's name and its title (either may be absent).
    static WindowDescriptor fromUserChoice(std::optional<QString> ownerName, std::optional<QString> windowName);

    // Both texts absent (present empty texts are not empty).
    bool isEmpty() const;
    // "App: Safari, and title 'Docs'"; absent when neither text is present and non-empty.
    std::optional<QString> friendlyDescription() const;
    // "WindowDescriptor(mode: ..., appMatch: <empty>, titleMatch: ...)"; updateContinuously is not part of it.
    QString description() const;

    bool operator==(const WindowDescriptor&) const = default;
    std::size_t hash() const;

    // Always gives a descriptor: a key that is absent or of another JSON kind takes its default, and a "mode" other
    // than the integer 1 reads as partial matching.
    static WindowDescriptor fromJSON(const Json& object);
    // "mode", "app" and "title" when present, "updateContinuously".
    Json toJSON() const;
};

} // namespace mbw

template <>
struct std::hash<mbw::WindowDescriptor> {
    std::size_t operator()(const mbw::WindowDescriptor& descriptor) const noexcept { return descriptor.hash(); }
};
