#pragma once
// The registry of desktop outlines: hands out HighlighterArea objects, watches each one, and gives it to the
// overlay of the screen that holds most of its rectangle (one HighlightableSublist per screen).
//
// Threads: register and unregister from any thread; placement runs on the main thread. Lock order: the
// registry's lock, then a sublist's.

#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Publisher.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

namespace mbw {

// The screen an overlay belongs to. Compared and hashed by id alone.
struct HighlighterOwner {
    QString id;        // the screen's unique id
    QRectF quad1Rect;  // the screen's frame

    bool operator==(const HighlighterOwner& other) const { return id == other.id; }
};

class Highlighter {
public:
    // The process's registry, made on first use and never released.
    static Highlighter& singleton();

    // A new outline with that look, the corner radius of highlight outlines and opacity 1, not yet placed: it is
    // drawn once it has a non-empty rectangle on some screen.
    std::shared_ptr<HighlighterArea> registerArea(const QColor& color, double thickness, double inset);
    // The same in the accent colour.
    std::shared_ptr<HighlighterArea> registerArea(double thickness, double inset);
    // Stops watching the area, hides it and takes it out of its overlay and out of the registry. Twice is harmless.
    void unregisterArea(const std::shared_ptr<HighlighterArea>& area);
    // The screen holding most of the area's rectangle; absent when none does.
    std::optional<HighlighterOwner> ownerOf(const HighlighterArea& area) const;
    // Each area placed on an overlay, at every placement pass.
    platform::Publisher<std::shared_ptr<HighlighterArea>> updates() const;

    Highlighter(const Highlighter&) = delete;
    Highlighter& operator=(const Highlighter&) = delete;

private:
    Highlighter();
    ~Highlighter();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace mbw
