// Discovery over the system registry: the test services' sine source is a microphone, the sink monitor is not.
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"

#include <QStringList>
#include <gtest/gtest.h>

using mbw::AVCaptureDeviceExtensions;

TEST(SystemDiscovery, TheAudioServersSourcesAreTheMicrophones) {
    // Stops here when the variable is unset or empty, so a machine without the audio server
    // reports that instead of a failed lookup.
    ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
    // Null selects the system registry, so the calls below do not read a scripted one.
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
    QStringList ids;
    for (const mbw::AVCaptureDevicePtr& device : AVCaptureDeviceExtensions::discoverAudioDevices())
        ids << device->uniqueID();
    EXPECT_TRUE(ids.contains("pulse:test_sine")) << ids.join(", ").toStdString();
    EXPECT_FALSE(ids.contains("pulse:test_sink.monitor"));
    EXPECT_TRUE(AVCaptureDeviceExtensions::discoverConnectediOSDevices().empty());

    const mbw::AVCaptureDevicePtr sine = AVCaptureDeviceExtensions::deviceWithUniqueID("pulse:test_sine");
    // Fatal, because the next line dereferences the device.
    ASSERT_NE(sine, nullptr);
    EXPECT_TRUE(sine->hasMediaType(mbw::AVMediaType::Audio));
    // On a machine without cameras the loop body does not run, so the check needs no video
    // hardware.
    for (const mbw::AVCaptureDevicePtr& device : AVCaptureDeviceExtensions::availableVideoDevices())
        EXPECT_FALSE(device->hasMediaType(mbw::AVMediaType::Audio)) << "no microphone among the cameras";
}
