/*
 * Holds the one screen list the process shares, made on first use; callers own a share, so
 * replacing it leaves lists already handed out alive.
 */
#include "Platform/WindowServer/ScreenList.h"

#include "Platform/WindowServer/QtScreenList.h"

#include <mutex>

namespace platform {

namespace {
std::mutex currentMutex;
std::shared_ptr<ScreenList> currentList;
} // namespace

std::shared_ptr<ScreenList> ScreenList::current() {
    std::lock_guard lock(currentMutex);
    // Checked and filled under one lock, so threads racing here get the same list.
    if (!currentList)
        currentList = QtScreenList::create();
    return currentList;
}

void ScreenList::setCurrent(std::shared_ptr<ScreenList> list) {
    std::lock_guard lock(currentMutex);
    currentList = std::move(list);
}

} // namespace platform
