#pragma once
// One window of another application, as one refresh of the window list saw it: who owns it, its title, its layer,
// its number, the process that made it (when the window says), and its frame in quadrant-1 desktop coordinates,
// plus the last snapshot stored in it. A refresh makes
// new records; a record handed out before keeps its values and is simply no longer listed. Two records are the
// same window when their window numbers are equal.
//
// Titles and owner names are outside text: data, never a pattern or a format.
//
// Threads: the fields are fixed at construction and may be read anywhere; `image` is stored on the main thread
// and may be read anywhere. Grabs may be taken on any thread.

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace mbw {

class RegularExpression;

class WindowFromUserSession : public platform::ObservableObject {
public:
    WindowFromUserSession(std::optional<QString> ownerName, std::optional<QString> windowName,
                          std::optional<bool> onScreen, std::optional<std::int32_t> windowLayer,
                          std::uint32_t windowID, std::optional<QRectF> bounds,
                          std::optional<qint64> processID = std::nullopt);

    const std::optional<QString>& ownerName() const { return ownerName_; }
    const std::optional<QString>& windowName() const { return windowName_; }
    const std::optional<bool>& onScreen() const { return onScreen_; }
    const std::optional<std::int32_t>& windowLayer() const { return windowLayer_; }
    std::uint32_t windowID() const { return windowID_; }
    std::uint32_t id() const { return windowID_; }
    const std::optional<QRectF>& quad1Bounds() const { return quad1Bounds_; }
    // The process that made the window, as it says itself; absent when it does not. Window numbers are handed out
    // again once a client is gone, so the number alone does not tell a window from a later one of another process.
    const std::optional<qint64>& processID() const { return processID_; }

    // The snapshot stored by updateCurrentImage() or by the finder's caching pass; starts absent (null).
    platform::Published<std::shared_ptr<const platform::PixelBuffer>> image;

    using TextField = const std::optional<QString>& (WindowFromUserSession::*)() const;
    // Whether `regex` finds a match in the field; an absent field never matches, nor does one over which the
    // search gave up.
    bool isMatchOn(TextField field, const RegularExpression& regex) const;

    // The window's picture now, for live capture; null when the window server gives none, or when the number is
    // now another process's window (the record's process, when it names one). Any thread.
    std::shared_ptr<platform::PixelBuffer> currentImage2() const;
    // The same picture, for pickers and previews, not stored. Any thread.
    std::shared_ptr<platform::PixelBuffer> currentImage() const;
    // Takes currentImage() and stores it (null included) in `image`, so observers redraw. Main thread.
    void updateCurrentImage();

    // "WindowFromUserSession(ownerName: Optional("Viewer"), windowName: nil)".
    QString description() const;

    // The same window number.
    bool operator==(const WindowFromUserSession& other) const { return windowID_ == other.windowID_; }
    std::size_t hash() const { return std::hash<std::uint32_t>()(windowID_); }

private:
    const std::optional<QString> ownerName_;
    const std::optional<QString> windowName_;
    const std::optional<bool> onScreen_;
    const std::optional<std::int32_t> windowLayer_;
    const std::uint32_t windowID_;
    const std::optional<QRectF> quad1Bounds_;
    const std::optional<qint64> processID_;
};

// Optional("text") for a present text, nil for an absent one: how optional texts read in log and debug lines.
QString optionalDescription(const std::optional<QString>& text);

} // namespace mbw
