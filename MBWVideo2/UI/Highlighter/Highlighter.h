#pragma once
// The registry of desktop outlines: hands out HighlighterArea objects, watches each one, and gives it to the
// overlay of the screen that holds most of its rectangle (one HighlightableSublist per screen).
//
// Threads: register and unregister from any thread; placement runs on the main thread, on a later turn after an
// area announces a change. Lock order: the registry's lock, then a sublist's.

#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Publisher.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

namespace mbw {

class HighlightableSublist;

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

    // The screens were added, removed, moved or resized: each overlay takes its screen's new frame, then every
    // area is placed again. Main thread. The registry calls it itself on the platform's screen changes once its
    // first overlay exists; a test calls it after changing its own screen list.
    void screensChanged();

    // A registry of its own (tests); the program uses singleton(). Releasing one stops watching its areas.
    Highlighter();
    ~Highlighter();
    Highlighter(const Highlighter&) = delete;
    Highlighter& operator=(const Highlighter&) = delete;

private:
    // The placement pass: every registered area to the overlay of the screen that holds most of it. Main thread.
    void updateAreaHighlighting();
    // The overlay of that screen, made on first need; one whose screen changed frame takes the new frame.
    std::shared_ptr<HighlightableSublist> sublistFor(const HighlighterOwner& owner);
    void watchScreens();

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace mbw
