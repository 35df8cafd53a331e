#pragma once
// What the application and web-page capturer tests share: the in-memory desktop, the stand-in launcher and
// process table, the capturer's queues on the virtual clock, and the scene changes that drive opening and closing.

#include "AppsTestSupport.h"
#include "MBWVideo2/Window/Finder/tests/WindowListFixture.h"
#include "Platform/Workspace/FakeLauncher.h"

namespace apps_test {

template <typename Capturer, typename Stream>
class LaunchingCapturerFixture : public finder_test::WindowListFixture {
protected:
    void SetUp() override {
        WindowListFixture::SetUp();
        sandbox();
        platform::ApplicationLauncher::setCurrent(launcher);
        // Processes that outlive their time to quit are ended on the test's clock.
        launchQueue->setScheduler(clock.scheduler());
        launched = std::make_shared<mbw::LaunchedApplications>();
    }
    void TearDown() override {
        if (capturer && !capturer->isTornDown())
            capturer->capturerBeingDestroyed();
        platform::ApplicationLauncher::setCurrent(nullptr);
        WindowListFixture::TearDown();
    }

    void makeCapturer() {
        capturer =
            Capturer::create(latest, stream, lifecycle, {captureQueue, infoQueue},
                             {processes, launchQueue, launched, foreground});
        ASSERT_TRUE(capturer);
        clock.settle();
    }

    // A scene change, then the launches it started run to their end.
    void change(std::optional<mbw::Scene> previous, std::optional<mbw::Scene> current) {
        lifecycle->sceneChanged(std::move(previous), std::move(current));
        launchQueue->drain();
    }

    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    std::shared_ptr<FakeProcessControl> processes = std::make_shared<FakeProcessControl>();
    std::shared_ptr<platform::ManualQueue> captureQueue = clock.makeQueue("capture");
    std::shared_ptr<platform::ManualQueue> infoQueue = clock.makeQueue("info");
    std::shared_ptr<platform::ManualQueue> launchQueue = std::make_shared<platform::ManualQueue>("launch");
    std::shared_ptr<TestLifecycle> lifecycle = std::make_shared<TestLifecycle>();
    // No desktop to keep in front of: the tests of the guard have their own.
    std::shared_ptr<mbw::ForegroundControl> foreground = mbw::ForegroundControl::none();
    // What was launched, by stream: the fixture's own, never the program's file.
    std::shared_ptr<mbw::LaunchedApplications> launched;
    platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>> latest;
    std::shared_ptr<Stream> stream;
    std::shared_ptr<Capturer> capturer;
};

} // namespace apps_test
