#pragma once
// Keeps this program in front of an application it launches, for a while after the launch: the launched program
// (or the copy that runs already and takes the file over) shows its window, and the window manager gives it the
// keyboard and raises it. A window of the launched application that takes the keyboard from this program is put
// under this program's windows and the keyboard goes back to the window of ours that had it last (the topmost
// of ours when that one has closed, as a picker does at its Select); a new window of it that
// comes up above this program's windows is put under them. Windows that were there before the launch and are
// not activated are left where the user keeps them. Each window gives the keyboard back once: when it takes it
// again, the user clicked into it. A launch while another one's window holds the keyboard it took (two inputs
// opened by one scene) gives the keyboard back to the window of ours the earlier launch is keeping it for.
//
// Threads: watch() from any thread; the checks run one after another on the given queue. A guard's WindowTest is
// also called by later launches' watch(), on their threads, while its own checks may run: it must be thread-safe.

#include "MBWVideo2/Window/OpenApp/ForegroundControl.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace mbw {

class LaunchFocusGuard : public std::enable_shared_from_this<LaunchFocusGuard> {
    struct Key {};

public:
    // Whether a window belongs to the application being launched.
    using WindowTest = std::function<bool(std::uint32_t window)>;

    // How long after the launch the guard watches, and how often it looks.
    static constexpr std::chrono::seconds kWatchTime{15};
    static constexpr std::chrono::milliseconds kCheckPeriod{100};

    // Starts watching now (call it before launching): what has the keyboard and which windows exist are read
    // here. Does nothing when this program has no window.
    static void watch(std::shared_ptr<ForegroundControl> control, WindowTest isLaunchedWindow,
                      std::shared_ptr<platform::DispatchQueue> queue);

    LaunchFocusGuard(Key, std::shared_ptr<ForegroundControl> control, WindowTest isLaunchedWindow,
                     std::shared_ptr<platform::DispatchQueue> queue);

private:
    void check();
    void scheduleCheck();
    bool isOwn(std::uint32_t window);
    // The window of ours that a guard still watching the same desktop keeps the keyboard for, when `active` is a
    // window of its launch that has not given the keyboard back yet; 0 when none.
    static std::uint32_t keptForByAnotherLaunch(const ForegroundControl& desktop, std::uint32_t active);

    const std::shared_ptr<ForegroundControl> control_;
    const WindowTest isLaunchedWindow_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    platform::Instant until_;
    // This program's window that had the keyboard last; 0 when another program's had it at the start and none of
    // ours has had it since. It, givenBack_ and handingBack_ are read by later launches' guards: under the guards'
    // mutex.
    std::uint32_t ours_ = 0;
    std::set<std::uint32_t> givenBack_;
    // The window this guard asked the keyboard back from at the last change it saw: until the window manager moves
    // it, the window still has the keyboard it is giving back. 0 once another change is seen.
    std::uint32_t handingBack_ = 0;
    std::uint32_t lastActive_ = 0;
    std::set<std::uint32_t> before_;
    std::set<std::uint32_t> lowered_;
    std::set<std::uint32_t> own_;
    std::set<std::uint32_t> foreign_;
};

} // namespace mbw
