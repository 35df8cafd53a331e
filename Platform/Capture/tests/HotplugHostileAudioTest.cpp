// The Linux registry's monitoring used the wrong way: started off the main thread once the main thread started
// it, and stopped while the audio server still owes it answers.
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Capture/tests/SharedServerTools.h"

#include "Platform/Reactive/AnyCancellable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace platform;
using namespace capture_testing;

namespace {

class HotplugHostile : public OnEachServer {};

} // namespace

// Once the main thread monitors, another thread asking to start is still refused: it would read the monitor the
// main thread writes.
TEST_P(HotplugHostile, StartingOffTheMainThreadIsRefusedAlsoOnceStarted) {
    LinuxCaptureDeviceRegistry registry;
    ASSERT_TRUE(registry.startMonitoring());
    auto off = std::async(std::launch::async, [&] { return registry.startMonitoring(); });
    ASSERT_EQ(off.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(off.get());
}

// The registry goes at every step of bringing the connection up (its listing of sources may be under way): the
// answers that still arrive must reach nothing.
TEST_P(HotplugHostile, GoingWhileTheServerStillAnswersTouchesNothing) {
    for (int turns = 0; turns < 40; ++turns) {
        auto registry = std::make_unique<LinuxCaptureDeviceRegistry>();
        ASSERT_TRUE(registry->startMonitoring());
        for (int i = 0; i < turns && !registry->followsAudioServer(); ++i)
            QCoreApplication::processEvents();
        registry.reset();
        turnFor(std::chrono::milliseconds(20));
    }
}

// A source arrives and the registry goes before the server has described it.
TEST_P(HotplugHostile, GoingWhileAnArrivalIsBeingDescribedTouchesNothing) {
    for (int round = 0; round < 6; ++round) {
        auto registry = std::make_unique<LinuxCaptureDeviceRegistry>();
        int seen = 0;
        AnyCancellable subscription = registry->events().sink([&](const CaptureDeviceEvent&) { ++seen; });
        ASSERT_TRUE(registry->startMonitoring());
        QElapsedTimer timer;
        timer.start();
        while (!registry->followsAudioServer() && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(registry->followsAudioServer());
        const testing_support::LoadedMicrophone microphone = loadMicrophone("hostile_sine_" + QString::number(round));
        // The arrival is on the wire; a turn or two reads it and asks for its description.
        for (int i = 0; i < round % 3 && seen == 0; ++i)
            QCoreApplication::processEvents();
        registry.reset();
        turnFor(std::chrono::milliseconds(30));
        unloadMicrophone(microphone);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, HotplugHostile, ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const auto& info) { return testing_support::audioServerParameterName(info.param); });
