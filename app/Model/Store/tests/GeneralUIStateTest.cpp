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
    std::vector<bool> presentingSeenAtAnnouncement;
    auto willChange = state.objectWillChange().sink(
        [&](const platform::Unit&) { presentingSeenAtAnnouncement.push_back(state.isPresenting.get()); });
    std::vector<double> durations;
    auto duration = state.recordingDurationState->sink(
        [&](const platform::MediaTime& time) { durations.push_back(time.seconds()); });

    state.isPresenting.set(true);
    state.isPresenting.set(false);
    state.recordingDurationState->send(platform::MediaTime::make(3, 1));
    state.workspaceSize = QSizeF(800, 600);

    // Two announcements (the duration subject and the size are not published fields); each came while the old
    // value still stood.
    EXPECT_EQ(presentingSeenAtAnnouncement, (std::vector<bool>{false, true}));
    EXPECT_EQ(durations, std::vector<double>{3.0});
}

template <typename Field, typename Value>
concept Settable = requires(Field& field, const Value& value) { field.set(value); };

// The recording fields are views of the recording controller, which alone writes them (its tests show them
// following it): nothing else can make the interface say a recording runs while the controller says otherwise.
TEST(GeneralUIState, OnlyTheRecordingControllerWritesTheRecordingFields) {
    static_assert(!Settable<decltype(GeneralUIState::isRecording), bool>);
    static_assert(!Settable<decltype(GeneralUIState::recordingStartTime), platform::MediaTime>);
    static_assert(Settable<decltype(GeneralUIState::isPresenting), bool>);
    const GeneralUIState state;
    std::vector<bool> seen;
    auto recording = state.isRecording.publisher().sink([&](bool value) { seen.push_back(value); });
    EXPECT_EQ(seen, std::vector<bool>{false});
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
