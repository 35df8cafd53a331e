/*
 * Keeps an ordered list of made-up windows and answers listing, grab and pointer requests from it.
 * Tests edit the list through the setters, several of which go through update(), and capture code
 * then sees the result in windows() and grab(). A single mutex guards the list, the pointer and
 * the counters; pictures are painted after it is released.
 */
#include "Platform/WindowCapture/FakeWindowGrabber.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace platform {

// The pointer leads into the vector, so it holds only until the lock is released or an entry is
// added or erased.
FakeWindowGrabber::Entry* FakeWindowGrabber::findLocked(std::uint32_t windowID) {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.info.windowID == windowID; });
    return it == entries_.end() ? nullptr : &*it;
}

void FakeWindowGrabber::add(WindowInfo window, QColor fill) {
    std::lock_guard lock(mutex_);
    // Replacing keeps the window's position and its failing flag, so a test can change a refusing
    // window and it goes on refusing.
    if (Entry* existing = findLocked(window.windowID)) {
        *existing = Entry{std::move(window), fill, existing->failing};
        return;
    }
    entries_.push_back(Entry{std::move(window), fill, false});
}

void FakeWindowGrabber::addInFront(WindowInfo window, QColor fill) {
    std::lock_guard lock(mutex_);
    // Erased first so that the id is not listed twice. Unlike add(), this drops the old entry's
    // failing flag.
    std::erase_if(entries_, [&](const Entry& e) { return e.info.windowID == window.windowID; });
    entries_.insert(entries_.begin(), Entry{std::move(window), fill, false});
}

void FakeWindowGrabber::remove(std::uint32_t windowID) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.info.windowID == windowID; });
}

void FakeWindowGrabber::removeAll() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// The change runs with the mutex held, and the mutex is not recursive, so it must not call back
// into this object. An id that is not listed is ignored without running it.
void FakeWindowGrabber::update(std::uint32_t windowID, const std::function<void(WindowInfo&)>& change) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = findLocked(windowID))
        change(entry->info);
}

// An absent value clears the bounds, after which grabs use the default size.
void FakeWindowGrabber::move(std::uint32_t windowID, std::optional<QRectF> bounds) {
    update(windowID, [&](WindowInfo& info) { info.bounds = bounds; });
}

void FakeWindowGrabber::retitle(std::uint32_t windowID, std::optional<QString> title) {
    update(windowID, [&](WindowInfo& info) { info.windowName = title; });
}

void FakeWindowGrabber::setLayer(std::uint32_t windowID, std::optional<std::int32_t> layer) {
    update(windowID, [&](WindowInfo& info) { info.layer = layer; });
}

// The fill sits beside the window's info and not in it, so update() cannot reach it.
void FakeWindowGrabber::setFill(std::uint32_t windowID, QColor fill) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = findLocked(windowID))
        entry->fill = fill;
}

void FakeWindowGrabber::setGrabsFail(std::uint32_t windowID, bool fail) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = findLocked(windowID))
        entry->failing = fail;
}

void FakeWindowGrabber::setPointer(std::optional<QPointF> position) {
    std::lock_guard lock(mutex_);
    pointer_ = position;
}

int FakeWindowGrabber::listReads() const {
    std::lock_guard lock(mutex_);
    return listReads_;
}

int FakeWindowGrabber::grabs(std::uint32_t windowID) const {
    std::lock_guard lock(mutex_);
    const auto it = grabs_.find(windowID);
    return it == grabs_.end() ? 0 : it->second;
}

// Sums over every id ever asked for since the last reset, including ids that are not listed.
int FakeWindowGrabber::totalGrabs() const {
    std::lock_guard lock(mutex_);
    return std::accumulate(grabs_.begin(), grabs_.end(), 0, [](int sum, const auto& e) { return sum + e.second; });
}

void FakeWindowGrabber::resetCounters() {
    std::lock_guard lock(mutex_);
    listReads_ = 0;
    grabs_.clear();
}

// Returns copies, so later edits do not alter a list already handed out. Windows whose grabs fail
// are listed too.
std::vector<WindowInfo> FakeWindowGrabber::windows() {
    std::lock_guard lock(mutex_);
    ++listReads_;
    std::vector<WindowInfo> listed;
    listed.reserve(entries_.size());
    for (const Entry& entry : entries_)
        listed.push_back(entry.info);
    return listed;
}

std::shared_ptr<PixelBuffer> FakeWindowGrabber::grab(std::uint32_t windowID, std::optional<qint64> processID) {
    QColor fill;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    {
        std::lock_guard lock(mutex_);
        // Counted before any check, so refused grabs and grabs of unknown ids are included.
        ++grabs_[windowID];
        const Entry* entry = findLocked(windowID);
        // The process is compared just when the caller names one; a window with the right id but
        // another process then gives null.
        if (!entry || entry->failing || (processID && entry->info.processID != processID))
            return nullptr;
        fill = entry->fill;
        if (entry->info.bounds) {
            // Rounds to the nearest whole pixel, halves away from zero: 10.4 by 5.5 gives 10 by 6.
            // If the pair is not a valid size, both defaults stay, so the two are never mixed.
            const int w = int(std::lround(entry->info.bounds->width()));
            const int h = int(std::lround(entry->info.bounds->height()));
            if (PixelBuffer::isValidSize(w, h)) {
                width = w;
                height = h;
            }
        }
    }
    std::shared_ptr<PixelBuffer> buffer = PixelBuffer::make(width, height);
    // Bytes in blue, green, red, alpha order, whatever the machine's endianness: an opaque pure
    // red becomes 0, 0, 255, 255.
    const std::uint8_t pixel[4] = {std::uint8_t(fill.blue()), std::uint8_t(fill.green()), std::uint8_t(fill.red()),
                                   std::uint8_t(fill.alpha())};
    for (int y = 0; y < height; ++y) {
        // Each row's start is asked for, so the loop does not assume that rows follow one another
        // without padding.
        std::uint8_t* row = buffer->scanLine(y);
        for (int x = 0; x < width; ++x)
            std::copy(pixel, pixel + 4, row + x * 4);
    }
    return buffer;
}

std::optional<QPointF> FakeWindowGrabber::pointerPosition() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

} // namespace platform
