// Which audio-server sources are microphones, and a server address with nothing behind it.
#include "Platform/Capture/PulseSources.h"

#include "testing/ScopedEnvironment.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace platform;
using testing_support::ScopedEnvironment;

TEST(PulseSources, MonitorsAreNoMicrophonesAndTheBusDecidesTheKind) {
    struct Case {
        const char* what;
        PulseSourceInfo source;
        std::optional<CaptureDeviceType> type; // absent: not a microphone
    };
    const std::vector<Case> cases{
        {"monitor of a sink", {"out.monitor", "Monitor of Out", true, "pci", "internal", ""}, std::nullopt},
        {"on-board input", {"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", false, "pci", "", ""},
         CaptureDeviceType::BuiltInMicrophone},
        {"laptop microphone", {"alsa_input.platform-x", "Mic", false, "", "internal", ""},
         CaptureDeviceType::BuiltInMicrophone},
        {"USB microphone", {"alsa_input.usb-Maker_Mic-00.mono", "USB Mic", false, "usb", "microphone", "1234:5678"},
         CaptureDeviceType::ExternalUnknown},
        {"webcam microphone", {"alsa_input.usb-cam", "Webcam", false, "usb", "webcam", ""},
         CaptureDeviceType::ExternalUnknown},
        {"virtual source", {"test_sine", "Sine source", false, "", "", ""}, CaptureDeviceType::ExternalUnknown},
        {"no name", {"", "Nameless", false, "", "", ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CaptureDeviceDescription> description = PulseSources::describe(c.source);
        ASSERT_EQ(description.has_value(), c.type.has_value());
        if (!description)
            continue;
        EXPECT_EQ(description->deviceType, *c.type);
        EXPECT_EQ(description->uniqueID, "pulse:" + c.source.name);
        EXPECT_EQ(description->path, c.source.name);
        EXPECT_EQ(description->localizedName, c.source.description);
        EXPECT_EQ(description->mediaTypes, std::vector<CaptureDeviceMediaType>{CaptureDeviceMediaType::Audio});
        EXPECT_EQ(description->modelID, c.source.productID);
        EXPECT_TRUE(description->formats.empty());
        EXPECT_FALSE(description->activeFormat.has_value());
    }
}

TEST(PulseSources, NoServerMeansNoAnswerSoonAndNoMicrophones) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray nowhere = "unix:" + QFile::encodeName(folder.filePath("no-server"));
    ScopedEnvironment server("PULSE_SERVER", nowhere);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(PulseSources::sources().has_value());
    EXPECT_TRUE(PulseSources::microphones().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4))
        << "a refused connection is no wait for the timeout";
}
