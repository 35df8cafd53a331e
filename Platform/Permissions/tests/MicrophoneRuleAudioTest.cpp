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
    LinuxPermissionAuthority authority;
    EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::audio), CaptureAuthorization::authorized);
    EXPECT_EQ(LinuxPermissionAuthority::microphoneStatus(qgetenv("PULSE_SERVER"), std::chrono::seconds(5)),
              CaptureAuthorization::authorized);

    std::promise<bool> answer;
    authority.requestCaptureAccess(CaptureMediaType::audio, [&](bool granted) { answer.set_value(granted); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(future.get());
}
