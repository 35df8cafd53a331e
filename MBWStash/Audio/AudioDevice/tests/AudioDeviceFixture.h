/*
 * Gives each test a small audio setup in memory: one device with only outputs, one with only
 * inputs, and the static device model started on top of them. A test changes the hardware or a
 * device, calls settle to run the queued work, and then reads what was posted and logged. The
 * posts belong to the fixture object, but the log sink lives as long as the process, so both are
 * emptied before a test body starts. TearDown detaches the observers first and then moves the
 * device model to empty hardware, because the model outlives the test.
 */
#pragma once
// The device model on the scripted hardware: a hand-drained listener queue, the main queue drained by hand, a
// virtual clock, captured log lines and recorded notifications.

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "testing/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace stash_testing {

// The flags are taken during delivery, as they cannot be worked out later. The sender serves only
// to compare identity.
struct Posted {
    QString name;
    bool onMain = false;
    bool onListenerQueue = false;
    const void* sender = nullptr;
};

// The static in an inline function gives one sink to the whole program, which the loggers keep
// from test to test.
inline std::shared_ptr<testing_support::CapturingLogSink> logSink() {
    static auto sink = std::make_shared<testing_support::CapturingLogSink>();
    return sink;
}

class AudioDeviceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        // SetUp runs for each test, so without this flag the sink would be added to the same
        // loggers again and again.
        static bool attached = false;
        if (!attached) {
            for (const auto& [bit, name] : mbw::stash::LoggingBridge::categoryMap())
                mbw::stash::LoggingBridge::loggerForOldCategory(bit)->addDestination(logSink());
            mbw::stash::Stash::app()->addDestination(logSink());
            attached = true;
        }
        // These switches belong to the shared object created above, so they are set anew for each
        // test.
        for (const char* name : {"app", "kLoggingAudio", "kLoggingDebug"})
            mbw::Logging::shared()->loggingEnabled(name, true);
        mbw::stash::LoggingBridge::setAllLoggersToLevel(3);

        speakers = hardware->addDevice({.uid = "AppleSpeakers", .name = "Speakers", .outputChannels = 2});
        mic = hardware->addDevice({.uid = "mic", .name = "Mic", .inputChannels = 2, .outputChannels = 0});
        hardware->setDefaultOutputExternally("AppleSpeakers");
        hardware->setDefaultInputExternally("mic");
        mbw::stash::AudioDevice::reinitialize(hardware, queue);
        // Only these six names are recorded; postsNamed finds nothing for another one until it is
        // added here.
        for (const QString& name : {mbw::stash::kAudioDevicesChanged, mbw::stash::kAudioDevicesDefaultOutputChanged,
                                    mbw::stash::kCoreAudioDRestarted, mbw::stash::kAudioDriverDeviceGoneDead,
                                    mbw::stash::kAudioDriverDeviceAliveAgain, mbw::stash::kAudioChannelLabelChanged})
            observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const platform::Notification& n) {
                    std::lock_guard lock(postedMutex);
                    // The listener queue is drained by hand on the test's own thread, so
                    // isMainThread alone would also be true there. The second condition keeps the
                    // two apart.
                    posted.push_back({n.name, platform::DispatchQueue::isMainThread() && !queue->isCurrent(),
                                      queue->isCurrent(), n.sender});
                }));
        settle();
        clearRecords();
    }

    void TearDown() override {
        // The callbacks capture this and would otherwise record the posts caused by the
        // reinitialize below.
        observers.clear();
        mbw::stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        settle();
        mbw::Logging::setShared(nullptr);
    }

    // Work on pool threads: runs the queues until `done` holds, for at most a minute (far above the usual
    // milliseconds, for a loaded machine).
    bool waitUntil(const std::function<bool()>& done) {
        // The deadline uses real time, since pool threads do not follow the virtual clock. On
        // timeout the result is false, so callers have to check it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            settle();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Runs the listener queue and the main queue until both are empty.
    void settle() { clock.settle(); }

    void clearRecords() {
        // Work still queued would otherwise post or log after the clearing and show up in the next
        // check.
        settle();
        logSink()->clear();
        std::lock_guard lock(postedMutex);
        posted.clear();
    }

    std::vector<Posted> postsNamed(const QString& name) {
        std::lock_guard lock(postedMutex);
        std::vector<Posted> found;
        for (const auto& p : posted)
            if (p.name == name)
                found.push_back(p);
        return found;
    }

    // Matches the level exactly: asking for warnings leaves out errors.
    std::vector<std::string> logLines(spdlog::level::level_enum level) {
        std::vector<std::string> lines;
        for (const auto& line : logSink()->lines())
            if (line.level == level)
                lines.push_back(line.text);
        return lines;
    }

    // Members are built in this order and the queue is made from the clock, so the clock has to
    // stay first.
    platform::VirtualClock clock{platform::Instant(std::chrono::hours(1))};
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue(mbw::stash::kListenerQueueLabel);
    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
    platform::AudioDeviceId speakers = 0;
    platform::AudioDeviceId mic = 0;
    std::mutex postedMutex;
    std::vector<Posted> posted;
    // Declared last and so destroyed first, before the vector and the mutex that the callbacks
    // use.
    std::vector<platform::AnyCancellable> observers;
};

} // namespace stash_testing
