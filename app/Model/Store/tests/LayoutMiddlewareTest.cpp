// The layout middleware: "streamOffsetWasChanged" after the dispatch has returned, one per stream action that
// moves, scales or resizes a stream, in order; nothing for any other action; the actions themselves untouched.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/LayoutMiddleware.h"

#include "Platform/Foundation/NotificationCenter.h"

#include <any>
#include <string>
#include <vector>

namespace store_tests {
namespace {

// One notification as the observer received it, together with what the store said at that very
// moment, so a test can tell whether the new state was already in place when the notification
// arrived.
struct Heard {
    // Only compared by address, never dereferenced here, so it may be null or point to a stream
    // the state has since replaced.
    const void* sender;
    StreamRef object; // null when the notification carries none
    // Offset of the state's current copy of stream a. It keeps Qt's default, invalid size if the
    // state holds no such stream.
    QSizeF offsetInStateThen;
};

class LayoutMiddlewareTest : public AppStoreFixture {
protected:
    // The base SetUp has to run first. The store is built before the observer is registered
    // because the observer reads the store each time it is called.
    void SetUp() override {
        AppStoreFixture::SetUp();
        store = makeStore(twoScenes());
        observation = platform::NotificationCenter::defaultCenter().addObserver(
            streamOffsetWasChangedNotification(), nullptr, nullptr, [this](const platform::Notification& note) {
                // The local hides the member of the same name, which is why the last line of the
                // lambda needs this->heard.
                Heard heard{note.sender, nullptr, {}};
                if (const auto* object = std::any_cast<StreamRef>(&note.object))
                    heard.object = *object;
                // The state is asked for its latest copy because a change replaces the stream
                // object. Reading a->offset() directly would give the offset from before the
                // dispatch.
                if (const StreamRef current = store->state().latestOf(*a))
                    heard.offsetInStateThen = current->offset();
                this->heard.push_back(heard);
            });
    }

    // Dispatches `action` on stream a of scene One; how many notifications came before the dispatch returned.
    std::size_t dispatchOnA(const StreamActions& action) {
        store->dispatch(OveltaVidmixStore::worldAction(one, a, action));
        // This is the running total, not the difference made by this dispatch, so a caller that
        // wants zero must have emptied heard beforehand.
        return heard.size();
    }

    std::shared_ptr<OveltaVidmixStore> store;
    platform::AnyCancellable observation;
    std::vector<Heard> heard;
};

// Each case is judged twice: right after the dispatch nothing may have come, and once the clock
// has settled there must be exactly one notification or none.
TEST_F(LayoutMiddlewareTest, EveryStreamActionThatChangesTheLayoutPostsOnceAfterTheDispatchReturns) {
    struct Case {
        StreamActions action;
        bool posts;
    };
    // Five of the cases post: the two resets, the scale, the size and the offset. The others
    // change a stream's name, connection, playback or window settings but not its place or size.
    const std::vector<Case> cases{
        {StreamActions::ChangeName{QStringLiteral("x")}, false},
        {StreamActions::SetConnected{false}, false},
        {StreamActions::ChangeFPS{12}, false},
        {StreamActions::ResetScaleAndPositionToIdentity{}, true},
        {StreamActions::ResetScaleAndPosition{ResizeParams::defaultResizeAndReposition(QSizeF(1920, 1080))}, true},
        {StreamActions::SetScale{QSizeF(0.5, 0.5)}, true},
        {StreamActions::SetSize{QSizeF(640, 480)}, true},
        {StreamActions::AddToOffset{QSizeF(0.1, 0.1)}, true},
        {StreamActions::TransportAction{TransportAction::next}, false},
        {StreamActions::SetAutoPlay{true}, false},
        {StreamActions::SetWindowDescriptor{WindowDescriptor()}, false},
        {StreamActions::SetHighlightWhenCapturing{true}, false},
        {StreamActions::SetFileToOpenOnAppStream{QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))}, false},
        {StreamActions::SetAppBundleIDForAppStream{QStringLiteral("org.example.editor")}, false},
        {StreamActions::SetAppDescriptionAppStream{ApplicationDescription::empty()}, false},
        {StreamActions::SetOpenWhenStartingStream{true}, false},
        {StreamActions::SetCloseWhenStartingStream{true}, false},
    };
    // The cases run one after another on the same store, so each starts from the state the
    // previous ones left while still addressing the original object a.
    for (const auto& c : cases) {
        const std::string what = c.action.caseName().toStdString();
        heard.clear();
        EXPECT_EQ(dispatchOnA(c.action), 0u) << what << ": nothing inside the dispatch";
        clock.settle();
        // The size is asserted rather than expected because the lines below index the first
        // element.
        ASSERT_EQ(heard.size(), c.posts ? 1u : 0u) << what;
        if (c.posts) {
            // The notification carries the object that was put into the action. By now the state
            // may hold a changed copy of a, so comparing with that copy would test something else.
            EXPECT_EQ(heard[0].object, a) << what << ": the stream the action carries";
            EXPECT_EQ(heard[0].sender, a.get()) << what;
        }
    }
}

TEST_F(LayoutMiddlewareTest, ObserversFindTheMovedStreamInTheState) {
    dispatchOnA(StreamActions::AddToOffset{QSizeF(0.25, -0.5)});
    clock.settle();
    ASSERT_EQ(heard.size(), 1u);
    // The test's own a still has its old offset, so the sum is what the state should hold after
    // one move. An observer called before the reducer had run would have seen the old offset
    // without the added (0.25, -0.5).
    EXPECT_EQ(heard[0].offsetInStateThen, a->offset() + QSizeF(0.25, -0.5));
}

// Stream a is moved twice with the same amount, and still four notifications are expected, not
// three: repeats are not merged, and streams of different scenes share one order.
TEST_F(LayoutMiddlewareTest, ADragPostsOnePerActionInOrder) {
    store->dispatch(OveltaVidmixStore::worldAction(one, a, StreamActions::AddToOffset{QSizeF(0.1, 0)}));
    store->dispatch(OveltaVidmixStore::worldAction(one, b, StreamActions::AddToOffset{QSizeF(0.1, 0)}));
    store->dispatch(OveltaVidmixStore::worldAction(two, c, StreamActions::SetScale{QSizeF(2, 2)}));
    store->dispatch(OveltaVidmixStore::worldAction(one, a, StreamActions::AddToOffset{QSizeF(0.1, 0)}));
    EXPECT_TRUE(heard.empty());
    clock.settle();
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0].object, a);
    EXPECT_EQ(heard[1].object, b);
    EXPECT_EQ(heard[2].object, c);
    EXPECT_EQ(heard[3].object, a);
}

TEST_F(LayoutMiddlewareTest, OtherActionsPostNothing) {
    // None of these wraps a stream action. MoveStreamByOne names a stream by its id, but it
    // changes the order within the scene, which is not a layout change in this sense.
    const std::vector<WorldActions> others{
        OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{QStringLiteral("Renamed")}),
        OveltaVidmixStore::worldAction(one, SceneActions::MoveStreamByOne{a->id(), true}),
        OveltaVidmixStore::worldAction(one, SceneActions::MoveItemsToNewPosition{{0}, 2}),
        OveltaVidmixStore::worldAction(one, SceneActions::SetDeskOffset{QPointF(10, 10)}),
        sceneListAction(SceneListActions::Select{two.id()}),
        sceneListAction(SceneListActions::Duplicate{one}),
        WorldActions::Render{VideoRecordingActions::SetTargetFrameSize{QSizeF(1280, 720)}},
        WorldActions::Render{VideoRecordingActions::SetViewSize{QSizeF(800, 600)}},
        WorldActions::Recording{AudioRecordingActions(RecordAppAudio{true})},
        WorldActions::Ui{UIActions::ToggleDebugMode{}},
        WorldActions::Ui{UIActions::SetPresentationShowing{true}},
    };
    for (const auto& action : others)
        store->dispatch(action);
    clock.settle();
    EXPECT_TRUE(heard.empty());
}

TEST_F(LayoutMiddlewareTest, TheActionAloneDecides) {
    // No stream carried: posted with no object.
    store->dispatch(OveltaVidmixStore::worldAction(one, nullptr, StreamActions::SetScale{QSizeF(2, 2)}));
    // A scene the list no longer holds: the reducer changes nothing, the notification still comes.
    const Scene gone = sceneOf(QStringLiteral("Gone"), {windowStream(QStringLiteral("g"))});
    // Taken after the first dispatch, so the comparison below judges the action for the missing
    // scene alone.
    const WorldState before = store->state();
    store->dispatch(OveltaVidmixStore::worldAction(gone, gone.streams[0], StreamActions::SetScale{QSizeF(2, 2)}));
    EXPECT_EQ(store->state(), before);
    clock.settle();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].object, nullptr);
    EXPECT_EQ(heard[0].sender, nullptr);
    EXPECT_EQ(heard[1].object, gone.streams[0]);
}

TEST_F(LayoutMiddlewareTest, ActionsPassUnchanged) {
    const std::vector<WorldActions> actions{
        OveltaVidmixStore::worldAction(one, a, StreamActions::AddToOffset{QSizeF(0.1, 0.2)}),
        OveltaVidmixStore::worldAction(two, c, StreamActions::SetSize{QSizeF(320, 240)}),
        OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{QStringLiteral("Renamed")}),
        WorldActions::Ui{UIActions::SetSceneListShowing{false}},
    };
    for (const auto& action : actions) {
        // The bare reducer is run on the state as it stands before the dispatch. Computed
        // afterwards, the offset of (0.1, 0.2) would be added a second time and the comparison
        // would fail.
        const WorldState expected = worldStateReducer()(store->state(), action);
        store->dispatch(action);
        EXPECT_EQ(store->state(), expected) << action.description().toStdString();
    }
}

// The getter is an empty function until receiveContext is called, so testing it as a bool tells
// whether the context has arrived. The empty second argument is enough because nothing is
// dispatched here.
TEST(LayoutMiddleware, KeepsTheStateGetterItIsGiven) {
    LayoutMiddleware middleware;
    EXPECT_FALSE(middleware.getState());
    middleware.receiveContext([] { return WorldState(); }, {});
    EXPECT_TRUE(middleware.getState());
    EXPECT_EQ(streamOffsetWasChangedNotification(), QStringLiteral("streamOffsetWasChanged"));
}

} // namespace
} // namespace store_tests
