/*
 * Turns listener callbacks into a list of events that a test can read, or wait on with a deadline.
 * The listeners it hands out capture `this` and end in one adding step, which notes the calling
 * thread, appends under the mutex and wakes waiters, so the recorder must outlive them. The waits
 * search that same list from its start, so an event recorded before the wait began counts too,
 * until the list is cleared.
 */
#pragma once
// Collects what listeners report, from any thread, and waits (boundedly) for what a test expects.

#include "Platform/AudioHardware/AudioHardware.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Look at `system` first: a device event still carries `devicesChanged` in `event`, as a filler,
// and a system event has no device and no changes.
struct HeardEvent {
    bool system = true;
    platform::AudioSystemEvent event = platform::AudioSystemEvent::devicesChanged;
    platform::AudioDeviceId device = platform::kNoAudioDevice;
    std::vector<platform::AudioPropertyAddress> changes;
    std::thread::id thread;
};

class EventRecorder {
public:
    platform::AudioHardware::SystemListener systemListener() {
        return [this](platform::AudioSystemEvent event) { add({true, event, platform::kNoAudioDevice, {}}); };
    }
    platform::AudioHardware::DeviceListener deviceListener(platform::AudioDeviceId device) {
        return [this, device](const std::vector<platform::AudioPropertyAddress>& changes) {
            add({false, platform::AudioSystemEvent::devicesChanged, device, changes});
        };
    }

    void add(HeardEvent event) {
        event.thread = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        // Notified after the lock is let go, so a woken waiter does not run straight into a held
        // mutex.
        changed_.notify_all();
    }

    std::vector<HeardEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Far above the fraction of a second an audio server takes to tell, for a loaded machine.
    static constexpr std::chrono::seconds kPatience{60};

    // Waits up to `timeout` for an event that `match` accepts; true when one came.
    bool waitFor(const std::function<bool(const HeardEvent&)>& match,
                 std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(mutex_);
        // `match` runs with the mutex held, so it must not call back into the recorder. The whole
        // list is searched again on each wake-up and once more at the deadline.
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& event : events_)
                if (match(event))
                    return true;
            return false;
        });
    }
    bool waitForSystem(platform::AudioSystemEvent wanted,
                       std::chrono::milliseconds timeout = kPatience) {
        return waitFor([wanted](const HeardEvent& e) { return e.system && e.event == wanted; }, timeout);
    }
    bool waitForProperty(platform::AudioDeviceId device, std::uint32_t selector,
                         std::chrono::milliseconds timeout = kPatience) {
        return waitFor(
            [=](const HeardEvent& e) {
                if (e.system || e.device != device)
                    return false;
                for (const auto& change : e.changes)
                    if (change.selector == selector)
                        return true;
                return false;
            },
            timeout);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HeardEvent> events_;
};

} // namespace testing_support
