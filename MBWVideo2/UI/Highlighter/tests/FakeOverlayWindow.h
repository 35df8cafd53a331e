/*
 * Stands in for the platform's windows in tests: ScopedFakeOverlays installs a factory through
 * which OverlayWindow::make returns fakes, and these append their shows, moves and hides to the
 * log it holds. A test drains that log with take() and compares it with events built by shown(),
 * moved() and hidden().
 */
#pragma once
// An overlay window that records what is done to it, in one log shared by every window of a test, so a test sees
// the order of shows and hides across screens.

#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "MBWVideo2/UI/Highlighter/OverlayWindow.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QString>

#include <memory>
#include <vector>

namespace mbw::testing {

struct OverlayEvent {
    // Show is 1 so that each value indexes its name in PrintTo's table, whose slot 0 is a
    // placeholder; keep the two in step.
    enum class Kind { Show = 1, Move, Hide };
    Kind kind;
    QString screenID;
    QRectF frame;
    bool onMainThread;

    // Leaves out onMainThread: an event recorded off the main thread still equals the expected
    // one, though PrintTo marks it OFF MAIN.
    bool operator==(const OverlayEvent& other) const {
        return kind == other.kind && screenID == other.screenID && frame == other.frame;
    }
};

inline OverlayEvent shown(const QString& id, const QRectF& frame) {
    return {OverlayEvent::Kind::Show, id, frame, true};
}
inline OverlayEvent moved(const QString& id, const QRectF& frame) {
    return {OverlayEvent::Kind::Move, id, frame, true};
}
inline OverlayEvent hidden(const QString& id) {
    return {OverlayEvent::Kind::Hide, id, {}, true};
}

inline void PrintTo(const OverlayEvent& event, std::ostream* out) {
    const char* kinds[] = {"?", "show", "move", "hide"};
    *out << kinds[int(event.kind)] << " " << event.screenID.toStdString() << " (" << event.frame.x() << ","
         << event.frame.y() << " " << event.frame.width() << "x" << event.frame.height() << ")"
         << (event.onMainThread ? "" : " OFF MAIN");
}

class FakeOverlayWindow final : public OverlayWindow {
public:
    FakeOverlayWindow(QString screenID, std::shared_ptr<std::vector<OverlayEvent>> log)
        : screenID_(std::move(screenID)), log_(std::move(log)) {}

    bool isVisible() const override { return visible_; }
    void show(const QRectF& quad1Frame) override {
        visible_ = true;
        frame_ = quad1Frame;
        record(OverlayEvent::Kind::Show, quad1Frame);
    }
    void setFrame(const QRectF& quad1Frame) override {
        frame_ = quad1Frame;
        record(OverlayEvent::Kind::Move, quad1Frame);
    }
    void hide() override {
        visible_ = false;
        // Recorded even when already hidden, so a repeated hide appears in the log. The empty
        // frame matches the one hidden() builds.
        record(OverlayEvent::Kind::Hide, {});
    }
    QRectF frame() const { return frame_; }

private:
    void record(OverlayEvent::Kind kind, const QRectF& frame) {
        log_->push_back({kind, screenID_, frame, platform::DispatchQueue::isMainThread()});
    }

    QString screenID_;
    std::shared_ptr<std::vector<OverlayEvent>> log_;
    QRectF frame_;
    bool visible_ = false;
};

// Installs the fake for the life of the object.
class ScopedFakeOverlays {
public:
    ScopedFakeOverlays() {
        // The lambda holds its own reference to the log, so a window that outlives this object can
        // still record.
        OverlayWindow::setFactory([log = log_](const std::shared_ptr<HighlightableSublist>& sublist) {
            return std::make_unique<FakeOverlayWindow>(sublist->owner().id, log);
        });
    }
    ~ScopedFakeOverlays() { OverlayWindow::setFactory({}); }
    ScopedFakeOverlays(const ScopedFakeOverlays&) = delete;
    ScopedFakeOverlays& operator=(const ScopedFakeOverlays&) = delete;

    // What happened since the last call.
    std::vector<OverlayEvent> take() { return std::exchange(*log_, {}); }

private:
    // take() empties this vector in place and keeps the pointer, so windows made earlier go on
    // writing to the same log.
    std::shared_ptr<std::vector<OverlayEvent>> log_ = std::make_shared<std::vector<OverlayEvent>>();
};

} // namespace mbw::testing
