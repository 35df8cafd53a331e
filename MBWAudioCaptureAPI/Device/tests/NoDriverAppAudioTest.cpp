// The program's parts: a switcher that switches nothing and says why, a level monitor whose timer runs every
// 1/15 s on the virtual clock and calls its one listener per id, and a sheet that tells the user the driver
// cannot be installed yet, in the mode it was put in.
#include "MBWAudioCaptureAPI/Device/NoDriverAppAudio.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace mbw {
namespace {

using namespace std::chrono_literals;

TEST(NoDriverAppAudio, TheProgramsSwitcherSwitchesNothingAndSaysThereIsNoDriver) {
    const AppAudioParts parts = makeAppAudioParts();
    ASSERT_TRUE(parts.switcher && parts.levelsMonitor && parts.makeInstallerSheet);
    MBWError error(MBWError::kDomain, 0, QString());
    EXPECT_FALSE(parts.switcher->switchOutputToCaptureDevice(&error));
    EXPECT_EQ(error.localizedDescription(), "Cannot switch the output, there is no audio capture driver installed");
    EXPECT_FALSE(parts.switcher->switchOutputToPreviousDefaultDevice(true));
    EXPECT_EQ(parts.switcher->playthroughSession(), nullptr);
    EXPECT_EQ(parts.switcher->actualPhysicalPreviewOutputDevice(), nullptr);
    // Each call makes new parts: the application's own, never shared.
    EXPECT_NE(makeAppAudioParts().switcher, parts.switcher);
}

TEST(NoDriverAppAudio, TheMonitorsTimerRunsOnlyBetweenStartAndStopAndEachIdHasOneListener) {
    platform::VirtualClock clock;
    const auto queue = clock.makeQueue("levels");
    IdleAudioLevelsMonitor monitor(queue);
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    monitor.addListener("meter", [&](const auto& devices) {
        EXPECT_TRUE(devices.empty());
        EXPECT_TRUE(queue->isCurrent());
        ++first;
    });
    monitor.addListener("meter", [&](const auto&) { ++second; }); // replaces the first
    clock.advance(1s);
    EXPECT_EQ(second.load(), 0); // made, not started

    monitor.start();
    monitor.start(); // running already: the same grid
    clock.advance(1s);
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 15);
    EXPECT_TRUE(monitor.isRunning());

    monitor.stop();
    clock.advance(1s);
    EXPECT_EQ(second.load(), 15);
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_NO_THROW(monitor.monitor({}));
}

TEST(NoDriverAppAudio, TheSheetTellsTheUserThatTheDriverCannotBeInstalledYet) {
    auto hardware = std::make_shared<platform::FakeAudioHardware>();
    platform::VirtualClock clock;
    stash::AudioDevice::reinitialize(hardware, clock.makeQueue());
    QWidget window;
    struct Case {
        bool uninstall;
        const char* title;
        const char* text;
    };
    for (const Case& c : {Case{false, "Audio Driver Installer", "cannot be installed"},
                          Case{true, "Audio Driver Uninstaller", "cannot be uninstalled"}}) {
        auto sheet = makeAppAudioParts().makeInstallerSheet();
        if (c.uninstall)
            sheet->setupForUninstall();
        EXPECT_EQ(sheet->isUninstallMode(), c.uninstall);
        sheet->presentAsSheet(&window);
        auto* box = static_cast<NoDriverInstallerSheet*>(sheet.get())->shownMessage();
        sheet.reset(); // the message belongs to the window
        ASSERT_TRUE(box);
        EXPECT_EQ(box->parentWidget(), &window);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->text(), c.title);
        EXPECT_TRUE(box->informativeText().contains(c.text)) << box->informativeText().toStdString();
        box->close();
        delete box;
    }

    // The upgrade check does nothing without the driver, and says the same with it.
    auto sheet = makeAppAudioParts().makeInstallerSheet();
    sheet->checkForDriverUpgradeShowMessageIfNoUpgrade(true, &window);
    EXPECT_EQ(static_cast<NoDriverInstallerSheet*>(sheet.get())->shownMessage(), nullptr);
    hardware->addDevice({.uid = "MBWAudioCapture:3", .name = "App Audio", .inputChannels = 2});
    clock.settle();
    sheet->checkForDriverUpgradeShowMessageIfNoUpgrade(true, &window);
    auto* box = static_cast<NoDriverInstallerSheet*>(sheet.get())->shownMessage();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->informativeText().contains("cannot be upgraded"));
    delete box;
    stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
    clock.settle();
}

} // namespace
} // namespace mbw
