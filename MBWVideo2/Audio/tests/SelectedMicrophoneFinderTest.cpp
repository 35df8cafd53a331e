// The finder of a selected microphone that arrives late, over the stand-in registry and a real undo-aware store of
// recording states taking named steps only, as the application's does: the state read from a document gets the
// device when it is announced, with no undo step and nothing saved changed; an undo back to a state from before the
// arrival is given it again; a device gone is not; the token ends it all.
#include "MBWVideo2/Audio/SelectedMicrophoneFinder.h"

#include "MBWVideo2/Model/Store/UndoManagerReduxStore.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UndoManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace mbw {
namespace {

const QString kSavedMic = QStringLiteral("pulse:saved_mic");

using RecordingStore = UndoManagerReduxStore<AudioRecordingActions, AudioRecordingState>;

class SelectedMicrophoneFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        platform::CaptureDeviceRegistry::setCurrent(registry);
        // As a document read with no audio server running: the id, and no device for it.
        const AudioRecordingState saved = AudioRecordingState::fromJSON(Json{{"selectedMicID", "pulse:saved_mic"}});
        ASSERT_EQ(saved.selectedMicrophone(), nullptr);
        savedJSON = saved.toJSON();
        store = RecordingStore::create(
            undo, std::make_shared<platform::CurrentValueSubject<AudioRecordingState>>(saved),
            [](AudioRecordingState state, const AudioRecordingActions& action) {
                return recordingStateReducer()(action, state);
            });
        store->setOnlyNamedActions(true);
        store->statePublisher()
            .sink([this](const AudioRecordingState& state) { published.push_back(state); })
            .store(subscriptions);
        // A change of the user's before anything arrives: one step to undo.
        store->dispatch(RecordAppAudio{true}, QStringLiteral("App Audio"));
        ASSERT_EQ(undo->undoCount(), 1u);
        finder = follow();
        clock.settle();
    }
    void TearDown() override {
        finder.cancel();
        subscriptions.clear();
        undo->removeAllActions();
        clock.settle();
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        clock.settle();
    }

    platform::AnyCancellable follow() {
        return SelectedMicrophoneFinder::follow(
            store->statePublisher(), [this](const AudioRecordingActions& action) { store->dispatch(action); },
            registry);
    }
    AudioRecordingState state() const { return published.back(); }
    platform::CaptureDevicePtr plug(const QString& id) {
        auto device = registry->add(platform::FakeCaptureDeviceRegistry::microphone(id, QStringLiteral("Mic")));
        clock.settle();
        return device;
    }

    platform::VirtualClock clock;
    std::shared_ptr<platform::FakeCaptureDeviceRegistry> registry =
        std::make_shared<platform::FakeCaptureDeviceRegistry>();
    std::shared_ptr<platform::UndoManager> undo = std::make_shared<platform::UndoManager>();
    std::shared_ptr<RecordingStore> store;
    Json savedJSON;
    std::vector<AudioRecordingState> published;
    platform::CancellableSet subscriptions;
    platform::AnyCancellable finder;
};

TEST_F(SelectedMicrophoneFinderTest, TheSavedMicrophoneIsTakenWhenItArrivesWithNoUndoStep) {
    const std::size_t before = published.size();
    plug(QStringLiteral("pulse:other_mic"));
    EXPECT_EQ(published.size(), before) << "another microphone changes nothing";
    EXPECT_EQ(state().selectedMicrophone(), nullptr);

    const auto arrived = plug(kSavedMic);
    ASSERT_EQ(published.size(), before + 1) << "the state with the device is published once";
    EXPECT_EQ(state().selectedMicrophone(), arrived);
    EXPECT_EQ(state().selectedMicrophoneID(), kSavedMic);
    EXPECT_TRUE(state().recordAppAudio());
    EXPECT_EQ(undo->undoCount(), 1u) << "no undo step of its own";
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("App Audio"));
    EXPECT_FALSE(undo->canRedo());
    Json expected = savedJSON;
    expected["appAudio"] = true;
    EXPECT_EQ(state().toJSON(), expected) << "nothing saved changes but the user's own change";

    // Announced again (a second listing): the device found is kept.
    registry->add(platform::FakeCaptureDeviceRegistry::microphone(kSavedMic, QStringLiteral("Mic")));
    clock.settle();
    EXPECT_EQ(state().selectedMicrophone(), arrived);
    EXPECT_EQ(published.size(), before + 1);
}

// Undo goes back to whole states, some from before the arrival: such a state is given the device again (on a turn of
// its own, after the undo), and Redo is still offered.
TEST_F(SelectedMicrophoneFinderTest, AnUndoBackToAStateWithoutTheMicrophoneIsGivenItAgain) {
    const auto arrived = plug(kSavedMic);
    ASSERT_EQ(state().selectedMicrophone(), arrived);

    ASSERT_TRUE(undo->undo());
    EXPECT_FALSE(state().recordAppAudio());
    clock.settle();
    EXPECT_FALSE(state().recordAppAudio());
    EXPECT_EQ(state().selectedMicrophone(), arrived) << "the undone state lacks the device that has arrived";
    EXPECT_EQ(undo->undoCount(), 0u);
    ASSERT_TRUE(undo->canRedo()) << "finding the device again takes no step that would end Redo";

    ASSERT_TRUE(undo->redo());
    clock.settle();
    EXPECT_TRUE(state().recordAppAudio());
    EXPECT_EQ(state().selectedMicrophone(), arrived);
    EXPECT_EQ(undo->undoCount(), 1u);
}

TEST_F(SelectedMicrophoneFinderTest, AMicrophoneGoneIsNotGivenAgainAndTheTokenEndsTheFollowing) {
    const auto arrived = plug(kSavedMic);
    ASSERT_TRUE(registry->remove(kSavedMic));
    clock.settle();
    EXPECT_EQ(state().selectedMicrophone(), arrived) << "a microphone found is kept while it is away";

    // Back to the state from before it came, while it is away: nothing to give.
    ASSERT_TRUE(undo->undo());
    clock.settle();
    EXPECT_EQ(state().selectedMicrophone(), nullptr);
    const auto back = plug(kSavedMic);
    EXPECT_EQ(state().selectedMicrophone(), back) << "taken when it is back";

    ASSERT_TRUE(undo->redo());
    clock.settle();
    ASSERT_TRUE(undo->undo());
    clock.settle();
    EXPECT_EQ(state().selectedMicrophone(), back);

    // Cancelled: the undone state stays without its device, whatever arrives.
    ASSERT_TRUE(registry->remove(kSavedMic));
    store->dispatch(SelectMicrophone{std::nullopt}, QStringLiteral("Mic"));
    store->dispatch(SelectMicrophone{kSavedMic}, QStringLiteral("Mic"));
    clock.settle();
    ASSERT_EQ(state().selectedMicrophone(), nullptr);
    finder.cancel();
    const std::size_t before = published.size();
    plug(kSavedMic);
    EXPECT_EQ(published.size(), before);
    EXPECT_EQ(state().selectedMicrophone(), nullptr);
}

} // namespace
} // namespace mbw
