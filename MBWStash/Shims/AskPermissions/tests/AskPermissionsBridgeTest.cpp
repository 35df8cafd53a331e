/*
 * Checks the status numbers and the handler's arguments, with a fake permission authority
 * installed so that the outcome does not depend on the machine's own microphone permission.
 */
#include "MBWStash/Shims/AskPermissions/AskPermissionsBridge.h"

#include "Platform/Permissions/FakePermissionAuthority.h"
#include "Platform/Permissions/PermissionAuthority.h"

#include <gtest/gtest.h>

using namespace mbw;
using namespace mbw::stash;

TEST(AskPermissionsBridge, StatusesBecomeTheirOldNumbers) {
    const std::pair<AskAuthorizationStatus, unsigned> cases[] = {
        {AskAuthorizationStatus::notDetermined, 0}, {AskAuthorizationStatus::restricted, 1},
        {AskAuthorizationStatus::denied, 2},        {AskAuthorizationStatus::authorized, 3},
        {AskAuthorizationStatus(17), 0},
    };
    for (const auto& [status, old] : cases)
        EXPECT_EQ(unsigned(toOldValue(status)), old);
}

TEST(AskPermissionsBridge, AnAllowedMicrophoneAnswersAtOnceWithThreeThreeFalse) {
    auto authority = std::make_shared<platform::FakePermissionAuthority>();
    authority->setCaptureStatus(platform::CaptureMediaType::audio, 3);
    platform::PermissionAuthority::setCurrent(authority);
    std::vector<std::tuple<unsigned, unsigned, bool>> calls;
    AskPermissionsBridge::askPermissionForAudio(false, [&](unsigned before, unsigned after, bool error) {
        calls.emplace_back(before, after, error);
    });
    // Uninstalled before the assertions, because a failing ASSERT leaves the test at once and the
    // fake would stay current for later tests.
    platform::PermissionAuthority::setCurrent(nullptr);
    // Nothing is waited for, so the handler must have run during the call; the size is asserted
    // first because calls[0] needs an element.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_tuple(3u, 3u, false));
}
