#pragma once
// A window server for tests: windows held in memory, front to back, each grabbed as a picture of one colour. A
// window can lose any field, move, change its title or layer, and refuse its grabs; the pointer can be put
// anywhere. Counts how often the list is read and how often each window is grabbed.
//
// Threads: every member may be called from any thread (grabs come from capture queues).

#include "Platform/WindowCapture/WindowGrabber.h"

#include <QColor>

#include <functional>
#include <map>
#include <mutex>

namespace platform {

class FakeWindowGrabber final : public WindowGrabber {
public:
    // Pictures of windows without bounds, or with bounds too small to hold a pixel, are this big.
    static constexpr int kDefaultWidth = 8;
    static constexpr int kDefaultHeight = 6;

    // Adds a window behind the ones already listed (the first added is the frontmost). A window with the id of
    // one already listed replaces it in place.
    void add(WindowInfo window, QColor fill = QColor(128, 128, 128));
    // Adds a window in front of every other.
    void addInFront(WindowInfo window, QColor fill = QColor(128, 128, 128));
    void remove(std::uint32_t windowID);
    void removeAll();
    void move(std::uint32_t windowID, std::optional<QRectF> bounds);
    void retitle(std::uint32_t windowID, std::optional<QString> title);
    void setLayer(std::uint32_t windowID, std::optional<std::int32_t> layer);
    void setFill(std::uint32_t windowID, QColor fill);
    // Changes anything else of a listed window (an owner that disappears, say).
    void update(std::uint32_t windowID, const std::function<void(WindowInfo&)>& change);
    // While failing, the window stays listed but every grab of it gives nothing.
    void setGrabsFail(std::uint32_t windowID, bool fail);
    // Absent: the server cannot say.
    void setPointer(std::optional<QPointF> position);

    // How many times windows() was called.
    int listReads() const;
    // How many grabs were asked for that window (failed ones included).
    int grabs(std::uint32_t windowID) const;
    int totalGrabs() const;
    void resetCounters();

    std::vector<WindowInfo> windows() override;
    std::shared_ptr<PixelBuffer> grab(std::uint32_t windowID,
                                      std::optional<qint64> processID = std::nullopt) override;
    std::optional<QPointF> pointerPosition() override;

private:
    struct Entry {
        WindowInfo info;
        QColor fill;
        bool failing = false;
    };
    // Null when the window is not listed. mutex_ held.
    Entry* findLocked(std::uint32_t windowID);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_; // front to back
    std::optional<QPointF> pointer_;
    int listReads_ = 0;
    std::map<std::uint32_t, int> grabs_;
};

} // namespace platform
