// The program's makers for windows, applications and web pages make nothing while screen capture is refused,
// and ask the user once per process, not at every request.
#include "MBWVideo2/Capture/Factory/ApplicationCapturerMakers.h"

#include "AppsTestSupport.h"
#include "MBWVideo2/Window/Finder/tests/WindowListFixture.h"

#include <gtest/gtest.h>

using apps_test::TestLifecycle;
using apps_test::TestState;

namespace {

// The makers get the lifecycle only as a weak pointer, so this fixture's shared one has to outlive
// the capturers made from it.
class CapturerMakers : public finder_test::WindowListFixture {
protected:
    void TearDown() override {
        mbw::ScreenRecordingPermission::setForTesting(nullptr, nullptr);
        WindowListFixture::TearDown();
    }

    platform::CurrentValueSubject<TestState> store{TestState{}};
    std::shared_ptr<TestLifecycle> lifecycle = std::make_shared<TestLifecycle>();
};

TEST_F(CapturerMakers, WindowApplicationAndPageRowsMakeNothingWhileScreenCaptureIsRefused) {
    auto makers = mbw::applicationCapturerMakers<TestState>();
    const platform::Publisher<TestState>& provider = store;
    const std::weak_ptr<mbw::StreamLifecycle> weakLifecycle = lifecycle;
    // Each call builds three new streams, so the second round repeats no stream of the first.
    const auto makeAll = [&] {
        return std::vector<std::shared_ptr<mbw::AbstractCapturer>>{
            makers.window(provider, std::make_shared<mbw::WindowStream>(QStringLiteral("w"))),
            makers.application(provider, std::make_shared<mbw::AppStream>(QStringLiteral("a")), weakLifecycle),
            makers.webPage(provider, std::make_shared<mbw::URLStream>(QStringLiteral("u")), weakLifecycle)};
    };
    for (const bool granted : {false, true}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        int asked = 0;
        mbw::ScreenRecordingPermission::setForTesting(
            [granted] {
                return granted ? mbw::AskAuthorizationStatus::authorized : mbw::AskAuthorizationStatus::denied;
            },
            [&] { ++asked; });
        // Two rounds of three makers put six requests against one counter, so asking once per
        // maker or per stream would show up as more than 1.
        const auto first = makeAll();
        const auto again = makeAll();
        for (const auto& made : {first, again}) {
            for (const auto& capturer : made) {
                EXPECT_EQ(capturer != nullptr, granted);
                if (capturer)
                    capturer->capturerBeingDestroyed();
            }
        }
        // Refused, the six requests take the counter from 0 to 1; granted, there is nothing to ask
        // and it stays 0.
        EXPECT_EQ(asked, granted ? 0 : 1);
        clock.settle();
    }
}

} // namespace
