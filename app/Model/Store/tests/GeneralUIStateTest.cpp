#include "app/Model/Store/GeneralUIState.h"

#include "Platform/Media/MediaTime.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace mbw;

namespace {

TEST(GeneralUIState, SharedIsOneObjectEvenWhenManyThreadsAskFirst) {
    std::vector<std::future<GeneralUIState*>> asks;
    for (int i = 0; i < 8; ++i)
        asks.push_back(std::async(std::launch::async, [] { return GeneralUIState::shared().get(); }));
    std::set<GeneralUIState*> seen;
    for (auto& ask : asks)
        seen.insert(ask.get());
    seen.insert(GeneralUIState::shared().get());
    EXPECT_EQ(seen.size(), 1u);
}

TEST(GeneralUIState, StartsWithNoRecordingAndNothingPresented) {
    const GeneralUIState state; // a fresh one: the shared one may have been touched by other tests
    EXPECT_FALSE(state.isRecording.get());
    EXPECT_FALSE(state.isPresenting.get());
    EXPECT_TRUE(state.recordingStartTime.get().isIndefinite());
    EXPECT_EQ(state.workspaceSize, QSizeF(0, 0));
}

TEST(GeneralUIState, PublishedFieldsAnnounceBeforeTheyChangeAndTheWorkspaceSizeDoesNot) {
    GeneralUIState state;
    std::vector<bool> recordingSeenAtAnnouncement;
    auto willChange = state.objectWillChange().sink(
        [&](const platform::Unit&) { recordingSeenAtAnnouncement.push_back(state.isRecording.get()); });
    std::vector<double> durations;
    auto duration = state.recordingDurationState->sink(
        [&](const platform::MediaTime& time) { durations.push_back(time.seconds()); });

    state.isRecording.set(true);
    state.recordingStartTime.set(platform::MediaTime::make(90, 1));
    state.recordingDurationState->send(platform::MediaTime::make(3, 1));
    state.workspaceSize = QSizeF(800, 600);

    // Two announcements (the duration subject and the size are not published fields); the first came while the
    // old value still stood.
    EXPECT_EQ(recordingSeenAtAnnouncement, (std::vector<bool>{false, true}));
    EXPECT_EQ(durations, std::vector<double>{3.0});
}

TEST(WindowEventData, ForgetsAWindowThatGoesAway) {
    WindowEventData data;
    EXPECT_FALSE(data.isKeyWindow.get());
    {
        QWindow window;
        data.window = &window;
        EXPECT_EQ(data.window, &window);
    }
    EXPECT_TRUE(data.window.isNull());
}

} // namespace
