// A discovery session picks devices by kind and media type, in registry order, at the moment it is read.
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Capture/tests/CaptureTestHelpers.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace platform;

namespace {

using testing_support::idsOf;

// Checks which devices a discovery session returns and when it looks for them. The helper below
// fills a fake registry with five devices covering video, audio and muxed media. A session is made
// from a list of kinds, one media type and a registry, and its device list is reduced to ids, so
// that one comparison covers both the choice and the order. The second test instead starts from an
// empty registry and counts lookups to see when the session reads it.
std::shared_ptr<FakeCaptureDeviceRegistry> mixedRegistry() {
    return std::make_shared<FakeCaptureDeviceRegistry>(std::vector<CaptureDeviceDescription>{
        FakeCaptureDeviceRegistry::camera("builtin-cam", "Built-in", CaptureDeviceType::BuiltInWideAngleCamera),
        FakeCaptureDeviceRegistry::camera("usb-cam", "USB"),
        FakeCaptureDeviceRegistry::microphone("builtin-mic", "Internal Mic", CaptureDeviceType::BuiltInMicrophone),
        FakeCaptureDeviceRegistry::microphone("usb-mic", "USB Mic"),
        FakeCaptureDeviceRegistry::muxedDevice("phone", "Phone"),
    });
}

} // namespace

TEST(CaptureDiscoverySession, PicksByKindAndMediaType) {
    struct Case {
        const char* what;
        std::vector<CaptureDeviceType> kinds;
        CaptureDeviceMediaType media;
        QStringList expected;
    };
    // A device has to pass both filters. The phone is never in the video or audio results,
    // although two of those rows ask for its kind, because muxed is a media type of its own.
    const std::vector<Case> cases{
        {"every kind, video",
         {CaptureDeviceType::BuiltInMicrophone, CaptureDeviceType::BuiltInWideAngleCamera,
          CaptureDeviceType::ExternalUnknown},
         CaptureDeviceMediaType::Video,
         {"builtin-cam", "usb-cam"}},
        {"every kind, audio: cameras are asked for but deliver no audio",
         {CaptureDeviceType::BuiltInMicrophone, CaptureDeviceType::BuiltInWideAngleCamera,
          CaptureDeviceType::ExternalUnknown},
         CaptureDeviceMediaType::Audio,
         {"builtin-mic", "usb-mic"}},
        {"built-in camera only", {CaptureDeviceType::BuiltInWideAngleCamera}, CaptureDeviceMediaType::Video,
         {"builtin-cam"}},
        {"external, muxed", {CaptureDeviceType::ExternalUnknown}, CaptureDeviceMediaType::Muxed, {"phone"}},
        {"no kinds", {}, CaptureDeviceMediaType::Video, {}},
    };
    const auto registry = mixedRegistry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(idsOf(CaptureDiscoverySession(c.kinds, c.media, registry).devices()), c.expected);
    }
}

TEST(CaptureDiscoverySession, ReadsTheRegistryWhenAskedNotWhenMade) {
    auto registry = std::make_shared<FakeCaptureDeviceRegistry>();
    const CaptureDiscoverySession session({CaptureDeviceType::ExternalUnknown}, CaptureDeviceMediaType::Video,
                                          registry);
    // Making the session costs no lookup. The two reads that follow make the count 2, one for each
    // call, so the empty first result is not kept and the added camera shows up in the same
    // session.
    EXPECT_EQ(registry->lookups(), 0);
    EXPECT_TRUE(session.devices().empty());
    registry->add(FakeCaptureDeviceRegistry::camera("new", "New"));
    EXPECT_EQ(idsOf(session.devices()), QStringList({"new"}));
    EXPECT_EQ(registry->lookups(), 2);
}
