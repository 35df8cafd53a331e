// The stand-in behaves as the platform would where it matters to callers: requests wait for an answer, the answer
// runs on the answering thread, and the status remembers it.
#include "Platform/Permissions/FakePermissionAuthority.h"

#include <gtest/gtest.h>

#include <thread>

using platform::CaptureMediaType;
using platform::FakePermissionAuthority;
namespace CaptureAuthorization = platform::CaptureAuthorization;

// Two requests for one media type stay open side by side, and each answer completes just one of
// them. The answers differ, false and then true, so the status can be seen to follow the latest
// one.
TEST(FakePermissionAuthority, RequestsWaitForTheirAnswerAndTheStatusRemembersIt) {
    FakePermissionAuthority authority;
    EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::video), CaptureAuthorization::notDetermined);

    // Filled by the completions through references, so it has to outlive both requests.
    std::vector<std::pair<bool, std::thread::id>> answers;
    authority.requestCaptureAccess(CaptureMediaType::video,
                                   [&](bool granted) { answers.emplace_back(granted, std::this_thread::get_id()); });
    authority.requestCaptureAccess(CaptureMediaType::video,
                                   [&](bool granted) { answers.emplace_back(granted, std::this_thread::get_id()); });
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(authority.openRequestCount(CaptureMediaType::video), 2u);
    EXPECT_EQ(authority.openRequestCount(CaptureMediaType::audio), 0u);
    // An answer for a media type with no open request reports false and must leave the two video
    // requests waiting.
    EXPECT_FALSE(authority.answerRequest(CaptureMediaType::audio, true)) << "nothing open for the microphone";

    std::thread::id answering;
    // Answering from a second thread shows where the completion runs; the join orders its writes
    // before the reads below.
    std::thread([&] {
        answering = std::this_thread::get_id();
        EXPECT_TRUE(authority.answerRequest(CaptureMediaType::video, false));
    }).join();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(false, answering));
    EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::video), CaptureAuthorization::denied);

    EXPECT_TRUE(authority.answerRequest(CaptureMediaType::video, true));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].first);
    EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::video), CaptureAuthorization::authorized);
    // Counts requests made, not those still open, so it stays 2 after both are answered.
    EXPECT_EQ(authority.requestCount(CaptureMediaType::video), 2u);
    // The three reads are the ones in this test: before the requests, after the refusal and after
    // the grant.
    EXPECT_EQ(authority.captureStatusReadCount(CaptureMediaType::video), 3u);
}

// The completion calls back into the authority, which would hang if a non-recursive lock were held
// around it. It must also find the new status already stored.
TEST(FakePermissionAuthority, ACompletionMayReadTheAuthorityAgain) {
    FakePermissionAuthority authority;
    // Outside the 0 to 3 of the status values, so a completion that never ran cannot pass for a
    // reading.
    int seen = -1;
    authority.requestCaptureAccess(CaptureMediaType::audio, [&](bool) {
        seen = authority.captureAuthorizationStatus(CaptureMediaType::audio);
    });
    ASSERT_TRUE(authority.answerRequest(CaptureMediaType::audio, true));
    EXPECT_EQ(seen, CaptureAuthorization::authorized);
}
