// The microphone rule against the test services' audio server (PULSE_SERVER).
#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using platform::CaptureMediaType;
using platform::LinuxPermissionAuthority;
namespace CaptureAuthorization = platform::CaptureAuthorization;

TEST(MicrophoneRuleAudio, AReachableAudioServerAuthorizesTheMicrophone) {
    ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
    // The server answers in a fraction of a second here; a loaded machine's may take many times that.
    LinuxPermissionAuthority authority({.audioServerTimeout = std::chrono::seconds(60)});
    EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::audio), CaptureAuthorization::authorized);
    EXPECT_EQ(LinuxPermissionAuthority::microphoneStatus(qgetenv("PULSE_SERVER"), std::chrono::seconds(60)),
              CaptureAuthorization::authorized);

    std::promise<bool> answer;
    authority.requestCaptureAccess(CaptureMediaType::audio, [&](bool granted) { answer.set_value(granted); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "no answer to the request";
    EXPECT_TRUE(future.get());
}
