// Keeping the program in front of what it launched, over a desktop held in memory, on a virtual clock.
#include "MBWVideo2/Window/OpenApp/LaunchFocusGuard.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

using mbw::LaunchFocusGuard;
using namespace std::chrono_literals;

namespace {

// Windows bottom to top; activating one raises it, as window managers do.
class FakeForeground final : public mbw::ForegroundControl {
public:
    std::uint32_t activeWindow() override { return active; }
    bool isOwnWindow(std::uint32_t window) override { return own.count(window) > 0; }
    std::vector<std::uint32_t> stacking() override { return stack; }
    void activate(std::uint32_t window) override {
        activations.push_back(window);
        active = window;
        raise(window);
    }
    void restackBelow(std::uint32_t window, std::uint32_t sibling) override {
        restacks.emplace_back(window, sibling);
        std::erase(stack, window);
        stack.insert(std::find(stack.begin(), stack.end(), sibling), window);
    }

    // What an application does: shows a new window on top, with or without the keyboard.
    void map(std::uint32_t window, bool takesKeyboard) {
        stack.push_back(window);
        if (takesKeyboard)
            active = window;
    }
    void raise(std::uint32_t window) {
        std::erase(stack, window);
        stack.push_back(window);
    }

    std::vector<std::uint32_t> stack;
    std::uint32_t active = 0;
    std::set<std::uint32_t> own;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> restacks;
    std::vector<std::uint32_t> activations;
};

// Window 1 is another program's, 10 and 11 the program's workspace and output, 12 a picker of it; the launched
// application's windows are 20 and up.
constexpr std::uint32_t kOther = 1;
constexpr std::uint32_t kWorkspace = 10;
constexpr std::uint32_t kOutput = 11;
constexpr std::uint32_t kPicker = 12;
constexpr std::uint32_t kLaunched = 20;

TEST(LaunchFocusGuard, KeepsTheProgramInFrontOfWhatItLaunched) {
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        const char* name;
        std::function<void(FakeForeground&)> before; // the desktop at the launch
        std::function<void(FakeForeground&, platform::VirtualClock&)> after;
        Pairs restacks;
        std::vector<std::uint32_t> activations;
        std::uint32_t activeAtEnd;
    };
    const auto ownWindows = [](FakeForeground& d) {
        d.stack = {kOther, kWorkspace, kOutput};
        d.own = {kWorkspace, kOutput};
        d.active = kOutput;
    };
    const Case cases[] = {
        {"a launched window takes the keyboard", ownWindows,
         [](FakeForeground& d, platform::VirtualClock&) { d.map(kLaunched, true); },
         {{kLaunched, kWorkspace}}, {kOutput}, kOutput},
        {"it comes up on top without it", ownWindows,
         [](FakeForeground& d, platform::VirtualClock&) { d.map(kLaunched, false); },
         {{kLaunched, kWorkspace}}, {}, kOutput},
        {"the copy the file was handed to activates its old window",
         [&](FakeForeground& d) {
             ownWindows(d);
             d.stack.insert(d.stack.begin(), kLaunched);
         },
         [](FakeForeground& d, platform::VirtualClock&) {
             d.raise(kLaunched);
             d.active = kLaunched;
         },
         {{kLaunched, kWorkspace}}, {kOutput}, kOutput},
        {"an old window of it comes in front without the keyboard",
         [&](FakeForeground& d) {
             ownWindows(d);
             d.stack.insert(d.stack.begin(), kLaunched);
         },
         [](FakeForeground& d, platform::VirtualClock&) { d.raise(kLaunched); }, {}, {}, kOutput},
        {"the user clicks into the launched window once it gave the keyboard back", ownWindows,
         [](FakeForeground& d, platform::VirtualClock& clock) {
             d.map(kLaunched, true);
             clock.advance(300ms);
             d.raise(kLaunched);
             d.active = kLaunched;
         },
         {{kLaunched, kWorkspace}}, {kOutput}, kLaunched},
        {"the user goes back to the output and then into the launched window again", ownWindows,
         [](FakeForeground& d, platform::VirtualClock& clock) {
             d.map(kLaunched, true);
             clock.advance(300ms);
             d.raise(kLaunched);
             d.active = kLaunched;
             clock.advance(300ms);
             d.raise(kOutput);
             d.active = kOutput;
             clock.advance(300ms);
             d.raise(kLaunched);
             d.active = kLaunched;
         },
         {{kLaunched, kWorkspace}}, {kOutput}, kLaunched},
        {"the window of ours that had the keyboard closes before the launched one takes it (the picker's)",
         [&](FakeForeground& d) {
             ownWindows(d);
             d.stack.push_back(kPicker);
             d.own.insert(kPicker);
             d.active = kPicker;
         },
         [](FakeForeground& d, platform::VirtualClock& clock) {
             std::erase(d.stack, kPicker);
             d.active = 0;
             clock.advance(300ms);
             d.map(kLaunched, true);
         },
         {{kLaunched, kWorkspace}}, {kOutput}, kOutput},
        {"a window of another application takes the keyboard", ownWindows,
         [](FakeForeground& d, platform::VirtualClock&) {
             d.raise(kOther);
             d.active = kOther;
         },
         {}, {}, kOther},
        {"a launched window comes after the watch", ownWindows,
         [](FakeForeground& d, platform::VirtualClock& clock) {
             clock.advance(LaunchFocusGuard::kWatchTime + 1s);
             d.map(kLaunched, true);
         },
         {}, {}, kLaunched},
        {"another program had the keyboard at the launch",
         [](FakeForeground& d) {
             d.stack = {kWorkspace, kOutput, kOther};
             d.own = {kWorkspace, kOutput};
             d.active = kOther;
         },
         [](FakeForeground& d, platform::VirtualClock&) { d.map(kLaunched, true); },
         {{kLaunched, kWorkspace}}, {}, kLaunched},
        {"the program has no window",
         [](FakeForeground& d) {
             d.stack = {kOther};
             d.active = kOther;
         },
         [](FakeForeground& d, platform::VirtualClock&) { d.map(kLaunched, true); },
         {}, {}, kLaunched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::VirtualClock clock;
        const auto queue = clock.makeQueue("guard");
        const auto desktop = std::make_shared<FakeForeground>();
        c.before(*desktop);
        LaunchFocusGuard::watch(desktop, [](std::uint32_t window) { return window >= kLaunched; }, queue);
        clock.advance(300ms); // the launch
        c.after(*desktop, clock);
        clock.advance(1s);
        EXPECT_EQ(desktop->restacks, c.restacks);
        EXPECT_EQ(desktop->activations, c.activations);
        EXPECT_EQ(desktop->active, c.activeAtEnd);
        // Once its time is up the guard looks no more: nothing is left on the clock.
        clock.advance(LaunchFocusGuard::kWatchTime);
        EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
    }
}

// Each window of the launched application that takes the keyboard while the guard watches gives it back, to the
// window that had it at the launch; without a test of its own every other program's window counts as launched.
TEST(LaunchFocusGuard, EachWindowThatTakesTheKeyboardGivesItBack) {
    platform::VirtualClock clock;
    const auto queue = clock.makeQueue("guard");
    const auto desktop = std::make_shared<FakeForeground>();
    desktop->stack = {kWorkspace, kOutput};
    desktop->own = {kWorkspace, kOutput};
    desktop->active = kWorkspace;
    LaunchFocusGuard::watch(desktop, {}, queue);
    desktop->map(kLaunched, true);
    clock.advance(1s);
    ASSERT_EQ(desktop->activations, std::vector<std::uint32_t>{kWorkspace});
    desktop->map(kLaunched + 1, true);
    clock.advance(1s);
    EXPECT_EQ(desktop->activations, (std::vector<std::uint32_t>{kWorkspace, kWorkspace}));
    EXPECT_EQ(desktop->stack.back(), kWorkspace);
    // The watch runs out: a look still due would hold the guard, its queue and the clock's scheduler in a ring.
    clock.advance(LaunchFocusGuard::kWatchTime);
}

// A scene opens two inputs one right after the other: the second launch starts while the first's window holds the
// keyboard it took, before its guard gave it back. The second's windows give it back too, to the window of ours
// the first launch kept it for; a window the user chose after its give-back, or another program's, is not
// taken for one of ours.
TEST(LaunchFocusGuard, ALaunchDuringAnotherLaunchsTakingGivesTheKeyboardBackToo) {
    constexpr std::uint32_t kSecond = 30; // the second application's windows are 30 and up
    struct Case {
        const char* name;
        std::function<void(FakeForeground&, platform::VirtualClock&)> beforeSecond; // after the first launch
        std::uint32_t activeAtEnd;
    };
    const Case cases[] = {
        {"the first's window has the keyboard at the second launch",
         [](FakeForeground& d, platform::VirtualClock&) { d.map(kLaunched, true); }, kOutput},
        {"the user clicked back into the first's window after it gave the keyboard back",
         [](FakeForeground& d, platform::VirtualClock& clock) {
             d.map(kLaunched, true);
             clock.advance(300ms);
             d.raise(kLaunched);
             d.active = kLaunched;
         },
         kSecond},
        {"another program has the keyboard at the second launch",
         [](FakeForeground& d, platform::VirtualClock&) {
             d.raise(kOther);
             d.active = kOther;
         },
         kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::VirtualClock clock;
        const auto first = clock.makeQueue("first");
        const auto second = clock.makeQueue("second");
        const auto desktop = std::make_shared<FakeForeground>();
        desktop->stack = {kOther, kWorkspace, kOutput};
        desktop->own = {kWorkspace, kOutput};
        desktop->active = kOutput;
        LaunchFocusGuard::watch(desktop, [](std::uint32_t w) { return w >= kLaunched && w < kSecond; }, first);
        c.beforeSecond(*desktop, clock);
        clock.advance(LaunchFocusGuard::kCheckPeriod / 2);
        LaunchFocusGuard::watch(desktop, [](std::uint32_t w) { return w >= kSecond; }, second);
        // The first guard's look gives the keyboard back, and the second's window takes it before the second
        // guard looks: it never sees ours with the keyboard.
        clock.advance(LaunchFocusGuard::kCheckPeriod * 3 / 5);
        desktop->map(kSecond, true);
        clock.advance(1s);
        EXPECT_EQ(desktop->active, c.activeAtEnd);
        clock.advance(LaunchFocusGuard::kWatchTime);
        EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
    }
}

} // namespace

// What an earlier launch keeps the keyboard for is lent to a later one only while that earlier watch is on, and on
// the same desktop. Otherwise the later launch starts as a lone one: another program had the keyboard, and its
// window that takes it keeps it.
TEST(LaunchFocusGuard, ALaterLaunchAdoptsOnlyWhatAnEarlierWatchStillKeeps) {
    constexpr std::uint32_t kSecond = 30;
    const auto ownWindows = [](FakeForeground& d) {
        d.stack = {kOther, kWorkspace, kOutput};
        d.own = {kWorkspace, kOutput};
        d.active = kOutput;
    };
    struct Case {
        const char* name;
        // Makes the earlier launch and what follows it, up to the later launch.
        std::function<void(platform::VirtualClock&, const std::shared_ptr<FakeForeground>&)> earlier;
    };
    // Whatever the earlier launch left queued (a hung queue holds its guard) goes at the end of the case.
    std::vector<std::shared_ptr<platform::ManualQueue>> hung;
    const Case cases[] = {
        {"the earlier watch is over but its queue hangs, so its guard is still held",
         [&](platform::VirtualClock& clock, const std::shared_ptr<FakeForeground>& d) {
             auto queue = std::make_shared<platform::ManualQueue>("hung");
             queue->setScheduler(clock.scheduler());
             hung.push_back(queue);
             LaunchFocusGuard::watch(d, [](std::uint32_t w) { return w >= kLaunched && w < kSecond; }, queue);
             clock.advance(LaunchFocusGuard::kWatchTime + 5s);
             // Long after the watch the user works in the earlier application's window.
             d->map(kLaunched, true);
         }},
        {"the earlier launch watches another desktop whose window has the same number",
         [&](platform::VirtualClock& clock, const std::shared_ptr<FakeForeground>& d) {
             auto elsewhere = std::make_shared<FakeForeground>();
             ownWindows(*elsewhere);
             LaunchFocusGuard::watch(elsewhere, [](std::uint32_t w) { return w >= kLaunched && w < kSecond; },
                                     clock.makeQueue("first"));
             elsewhere->map(kLaunched, true);
             d->stack.push_back(kLaunched); // here another program's
             d->active = kLaunched;
             clock.advance(LaunchFocusGuard::kCheckPeriod / 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::VirtualClock clock;
        const auto desktop = std::make_shared<FakeForeground>();
        ownWindows(*desktop);
        c.earlier(clock, desktop);
        desktop->activations.clear();
        LaunchFocusGuard::watch(desktop, [](std::uint32_t w) { return w >= kSecond; }, clock.makeQueue("second"));
        desktop->map(kSecond, true);
        clock.advance(1s);
        EXPECT_EQ(desktop->active, kSecond);
        EXPECT_EQ(desktop->activations, std::vector<std::uint32_t>{});
        clock.advance(LaunchFocusGuard::kWatchTime);
        for (const auto& queue : hung)
            queue->discard();
        hung.clear();
    }
}

// A window manager that is slow with what it is asked: an activation lands only when the test lets it.
class SlowForeground final : public mbw::ForegroundControl {
public:
    std::uint32_t activeWindow() override { return desktop.active; }
    bool isOwnWindow(std::uint32_t window) override { return desktop.isOwnWindow(window); }
    std::vector<std::uint32_t> stacking() override { return desktop.stack; }
    void activate(std::uint32_t window) override { asked.push_back(window); }
    void restackBelow(std::uint32_t window, std::uint32_t sibling) override { desktop.restackBelow(window, sibling); }
    void land() {
        for (const std::uint32_t window : asked)
            desktop.activate(window);
        asked.clear();
    }

    FakeForeground desktop;
    std::vector<std::uint32_t> asked;
};

// The second launch starts after the first's guard asked for the keyboard back but before the window manager moved
// it: the first's window still has it. Right after the keyboard lands on ours, the second's window takes it, before
// the second guard ever looks: that is given back too.
TEST(LaunchFocusGuard, ALaunchWhileAGiveBackIsOnItsWayKeepsTheKeyboardForTheSameWindow) {
    constexpr std::uint32_t kSecond = 30;
    platform::VirtualClock clock;
    const auto control = std::make_shared<SlowForeground>();
    FakeForeground& d = control->desktop;
    d.stack = {kOther, kWorkspace, kOutput};
    d.own = {kWorkspace, kOutput};
    d.active = kOutput;
    LaunchFocusGuard::watch(control, [](std::uint32_t w) { return w >= kLaunched && w < kSecond; },
                            clock.makeQueue("first"));
    d.map(kLaunched, true);
    clock.advance(LaunchFocusGuard::kCheckPeriod);
    ASSERT_EQ(control->asked, std::vector<std::uint32_t>{kOutput});
    ASSERT_EQ(d.active, kLaunched);
    LaunchFocusGuard::watch(control, [](std::uint32_t w) { return w >= kSecond; }, clock.makeQueue("second"));
    control->land();
    d.map(kSecond, true);
    clock.advance(1s);
    control->land();
    EXPECT_EQ(d.active, kOutput);
    EXPECT_EQ(d.stack.back(), kOutput);
    clock.advance(LaunchFocusGuard::kWatchTime);
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u);
}
