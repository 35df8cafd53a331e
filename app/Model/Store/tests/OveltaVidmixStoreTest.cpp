// The application store: autosave on the virtual clock, publication of changed states only, undo steps of named
// actions, the shared slot and its makers, the questions it answers and the actions it addresses.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/AnalyticsMiddleware.h"
#include "app/Model/Store/LayoutMiddleware.h"
#include "app/Model/Store/WorldDocument.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Store/Middleware.h"

#include "testing/ChannelLogCapture.h"
#include "testing/ScopedEnvironment.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace store_tests {
namespace {

using namespace std::chrono_literals;

// The flag is on in the state the tests start from, so passing true is an action without effect
// and passing false is a real change. Several tests rely on that difference.
WorldActions showSceneList(bool showing) { return WorldActions::Ui{UIActions::SetSceneListShowing{showing}}; }
// The scene is found by its id, so the test's own copy still addresses it after earlier renames,
// although that copy keeps the name "One".
WorldActions renameScene(const Scene& scene, const QString& name) {
    return OveltaVidmixStore::worldAction(scene, SceneActions::ChangeName{name});
}

// ---- Autosave

class AutosaveTest : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        store = makeStore(twoScenes());
    }
    // Records each saved state and, at the same index, all the log lines written up to the moment
    // the save ran.
    void listen() {
        store->listenAndSave([this](const WorldState& state) {
            saved.push_back(state);
            linesAtSave.push_back(log.texts());
        });
    }

    // Collects what is written to the state channel, which it reaches through this getter and
    // setter pair.
    testing_support::ChannelLogCapture log{{{&V2Logging::state, &V2Logging::setState}}};
    std::shared_ptr<OveltaVidmixStore> store;
    std::vector<WorldState> saved;
    std::vector<std::vector<std::string>> linesAtSave;
};

constexpr auto kDelay = OveltaVidmixStore::kSaveDelay;

// Listening alone is enough to cause a save, with no dispatch needed. The clock stops one
// millisecond short of the delay and then completes it, which pins the moment from both sides.
TEST_F(AutosaveTest, TheCurrentStateIsSavedOnceTheDelayAfterListeningStarts) {
    listen();
    clock.advance(kDelay - 1ms);
    EXPECT_TRUE(saved.empty());
    clock.advance(1ms);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], store->state());
    clock.advance(10s);
    EXPECT_EQ(saved.size(), 1u) << "nothing changed after the first save";
}

TEST_F(AutosaveTest, ABurstOfChangesIsSavedOnceWithTheLastStateTheDelayAfterTheLastChange) {
    listen();
    clock.advance(kDelay);
    // Drops the save of the starting state, so that what follows counts only the saves caused by
    // the changes.
    saved.clear();
    for (int i = 1; i <= 5; ++i) {
        store->dispatch(renameScene(one, QStringLiteral("One %1").arg(i)));
        // Each pause ends one millisecond before the pending save would run, and the next rename
        // then starts the wait again. After the fifth pause a single millisecond is left until the
        // save with "One 5".
        clock.advance(kDelay - 1ms);
    }
    EXPECT_TRUE(saved.empty()) << "changes closer than the delay keep the save waiting";
    clock.advance(1ms);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].scenes[one.id()]->name, QStringLiteral("One 5"));
    EXPECT_EQ(saved[0], store->state());
    clock.advance(5s);
    EXPECT_EQ(saved.size(), 1u);

    // Each change after a pause of the delay is saved.
    store->dispatch(renameScene(one, QStringLiteral("One 6")));
    clock.advance(kDelay);
    store->dispatch(renameScene(one, QStringLiteral("One 7")));
    clock.advance(kDelay);
    // The first entry is still the one from the burst, so the two later changes are found at
    // indexes 1 and 2.
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1].scenes[one.id()]->name, QStringLiteral("One 6"));
    EXPECT_EQ(saved[2].scenes[one.id()]->name, QStringLiteral("One 7"));
}

TEST_F(AutosaveTest, AnActionThatChangesNothingCausesNoSave) {
    listen();
    clock.advance(1s);
    saved.clear();
    // The next dispatch is only without effect if the list is already showing, so the test stops
    // here if the starting state ever changes.
    ASSERT_TRUE(store->state().ui.scenesListShowing);
    store->dispatch(showSceneList(true));
    // A rename to the name the scene already has gives an equal state, and an equal state must not
    // start the save delay.
    store->dispatch(renameScene(one, QStringLiteral("One")));
    clock.advance(5s);
    EXPECT_TRUE(saved.empty());
}

TEST_F(AutosaveTest, EachSaveIsBetweenItsTwoLogLinesOnTheStateChannel) {
    listen();
    clock.advance(kDelay);
    store->dispatch(showSceneList(false));
    clock.advance(kDelay);
    // One save comes from starting to listen and one from hiding the scene list.
    ASSERT_EQ(saved.size(), 2u);
    const std::string before = "Saving app state to storage...";
    const std::string after = "Saving app state to storage... done";
    for (const auto& lines : linesAtSave) {
        ASSERT_FALSE(lines.empty());
        // The lines were copied inside the save callback, so the closing line of that same save
        // cannot be among them yet. For the second save the list also holds the first save's pair,
        // and the last line must again be the opening one.
        EXPECT_EQ(lines.back(), before) << "the save runs right after its first line";
    }
    EXPECT_EQ(log.texts().back(), after);
    // The opening text is also the beginning of the closing text. A count of 2 therefore means
    // that whole lines are compared; matching by prefix would give 4.
    EXPECT_EQ(log.count(before), 2);
    EXPECT_EQ(log.count(after), 2);
}

// The second call must not add a second subscription with its own save: one state after one delay
// gives one entry.
TEST_F(AutosaveTest, ListeningTwiceStillSavesOnce) {
    listen();
    listen();
    clock.advance(1s);
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(AutosaveTest, ASavedStoreThatIsGoneSavesNothingMore) {
    listen();
    // Leaves a save pending, both from listening and from this change, before the store goes away.
    store->dispatch(showSceneList(false));
    // The store only ends when its last owner lets go, so the undo steps, the fixture's list and
    // the local pointer are all cleared before the clock moves on past the delay.
    store->undoManager()->removeAllActions();
    stores.clear();
    store.reset();
    clock.advance(2s);
    EXPECT_TRUE(saved.empty());
}

TEST_F(AppStoreFixture, TheDefaultSaveWritesTheDocumentTheDelayAfterTheStoreIsShared) {
    // Points the data folder into the test's own folder, so the default save writes there. It is
    // declared before the store and stays in force until the test returns, because the path is
    // asked for again at each check.
    const testing_support::ScopedEnvironment dataHome("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    auto store = OveltaVidmixStore::makeShared(twoScenes(), /*listen*/ true);
    // A store made through the static maker is handed to the fixture's list by the test itself.
    stores.push_back(store);
    clock.advance(OveltaVidmixStore::kSaveDelay - 1ms);
    EXPECT_FALSE(QFile::exists(WorldDocument::path()));
    clock.advance(1ms);
    ASSERT_TRUE(QFile::exists(WorldDocument::path())) << WorldDocument::path().toStdString();
    QFile file(WorldDocument::path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads the file back through the document's own reader, which shows that what was written can
    // be loaded again. Only the scenes are compared.
    EXPECT_EQ(WorldDocument::read(file.readAll()).state.scenes, store->state().scenes);
}

// ---- Publication and undo

TEST_F(AppStoreFixture, OnlyStatesThatDifferArePublishedAndBecomeUndoSteps) {
    auto store = makeStore(twoScenes());
    std::vector<WorldState> published;
    // The sink is called at once with the current state, before any dispatch, so that first entry
    // has to be removed before counting.
    auto watch = store->statePublisher().sink([&](const WorldState& state) { published.push_back(state); });
    published.clear(); // the replay
    const auto manager = store->undoManager();
    // Later checks count from this baseline instead of assuming that a new manager has no steps.
    const std::size_t stepsBefore = manager->undoCount();

    // Both actions are given undo names on purpose: with a name present, a missing undo step can
    // only be due to the state not having changed.
    store->dispatch(showSceneList(true), QStringLiteral("Show Scene List"));  // already showing
    store->dispatch(renameScene(two, QStringLiteral("Two")), QStringLiteral("Rename")); // same name
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(manager->undoCount(), stepsBefore);

    store->dispatch(showSceneList(false), QStringLiteral("Hide Scene List"));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published[0].ui.scenesListShowing);
    EXPECT_EQ(manager->undoCount(), stepsBefore + 1);
}

TEST_F(AppStoreFixture, WithOnlyNamedActionsAnUnnamedActionChangesTheStateWithoutAnUndoStep) {
    auto store = makeStore(twoScenes());
    // With this set, a dispatch without a name still changes the state but cannot be undone by
    // itself.
    store->setOnlyNamedActions(true);
    const auto manager = store->undoManager();
    const std::size_t stepsBefore = manager->undoCount();

    store->dispatch(renameScene(one, QStringLiteral("Renamed")));
    EXPECT_EQ(store->state().scenes[one.id()]->name, QStringLiteral("Renamed"));
    EXPECT_EQ(manager->undoCount(), stepsBefore);

    // Goes through the handler rather than the store, so the test also shows that the handler
    // passes the undo name on.
    store->actionHandler()->dispatch(renameScene(one, QStringLiteral("Named")), QStringLiteral("Rename Scene"));
    EXPECT_EQ(manager->undoCount(), stepsBefore + 1);
    EXPECT_EQ(manager->undoActionName(), QStringLiteral("Rename Scene"));
    manager->undo();
    // Undo returns to the state just before the named action. That is "Renamed", left by the
    // unnamed one, and not the original "One".
    EXPECT_EQ(store->state().scenes[one.id()]->name, QStringLiteral("Renamed"));
}

// ---- The action handler

TEST_F(AppStoreFixture, EachActionHandlerIsANewObjectOverTheSameStore) {
    auto store = makeStore(twoScenes());
    const auto first = store->actionHandler();
    const auto second = store->actionHandler();
    // Handlers compare unequal even when they serve the same store, so callers that want to know
    // whether two handlers belong together must compare their stores.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->store(), store);
    EXPECT_EQ(second->store(), store);
}

TEST_F(AppStoreFixture, TheHandlerWrapsSceneListActionsAndPassesUndoNamesOn) {
    auto store = makeStore(twoScenes());
    store->setOnlyNamedActions(true);
    const auto handler = store->actionHandler();
    const std::size_t stepsBefore = store->undoManager()->undoCount();

    // The handler takes a bare scene list action and does the wrapping into a world action itself.
    // Without a name there is no undo step, since only named actions count here.
    handler->sldispatch(SceneListActions::Select{two.id()});
    EXPECT_EQ(store->state().scenes.selectedSceneID, two.id());
    EXPECT_EQ(store->undoManager()->undoCount(), stepsBefore);

    handler->sldispatch(SceneListActions::ClearAll{}, QStringLiteral("Clear all Scenes"));
    EXPECT_TRUE(store->state().scenes.scenes.empty());
    EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Clear all Scenes"));
}

TEST_F(AppStoreFixture, AHandlerKeepsItsStoreAlive) {
    std::weak_ptr<OveltaVidmixStore> weak;
    std::shared_ptr<AppActionHandler> handler;
    {
        // Uses the static maker instead of the fixture's, so that no list keeps the store: after
        // this block the handler is its only remaining owner apart from the undo steps.
        auto store = OveltaVidmixStore::makeStore(twoScenes());
        weak = store;
        handler = store->actionHandler();
    }
    ASSERT_FALSE(weak.expired());
    handler->sldispatch(SceneListActions::DeselectAll{});
    EXPECT_FALSE(weak.lock()->state().scenes.selectedSceneID.has_value());
    // Undo steps must be gone too before the handler is released, or the check for expiry would
    // depend on them.
    weak.lock()->undoManager()->removeAllActions();
    handler.reset();
    // Lets the main queue run before looking, because the end of a store may be handed over to it.
    clock.settle();
    EXPECT_TRUE(weak.expired());
}

// ---- Questions

TEST_F(AppStoreFixture, SelectedStreamIDs) {
    // Called for its effect: it fills the fixture's scenes and streams, such as one and a. The
    // returned state is not needed.
    twoScenes();
    Scene noSelection = sceneOf(QStringLiteral("None"), {windowStream(QStringLiteral("x"))});
    noSelection.selectedStreamID.reset();
    Scene strayed = sceneOf(QStringLiteral("Stray"), {windowStream(QStringLiteral("y"))});
    // A fresh identifier that belongs to no stream, so the selection is set but leads nowhere.
    strayed.selectedStreamID = QUuid::createUuid();

    struct Case {
        const char* what;
        std::optional<Scene> selected;
        std::vector<QUuid> expected;
    };
    // Each of the first three cases breaks the chain from selected scene to selected stream at a
    // different link, and each must give an empty list rather than an error. The last relies on
    // the fixture having a selected in scene one.
    const std::vector<Case> cases{
        {"no scene selected", std::nullopt, {}},
        {"the scene selects no stream", noSelection, {}},
        {"the selected id names no stream of the scene", strayed, {}},
        {"a selected stream", one, {a->id()}},
    };
    for (const auto& c : cases) {
        SceneList list;
        list.scenes = {one, noSelection, strayed};
        // With no scene given, the list's selection is simply left unset.
        if (c.selected)
            list.selectedSceneID = c.selected->id();
        auto store = makeStore(WorldState(list));
        EXPECT_EQ(store->selectedStreamIDs(), c.expected) << c.what;
    }
}

TEST_F(AppStoreFixture, NamesStreamsBeforeScenesAndNothingElse) {
    WorldState state = twoScenes();
    // A stream whose id is also a scene's: the stream's name wins.
    const StreamRef twin = windowStream(QStringLiteral("twin"));
    // Makes one identifier stand for both a stream in the first scene and the second scene itself,
    // which is the only way to see which kind is searched first.
    twin->setId(two.id());
    Scene withTwin = one;
    withTwin.addInput(twin);
    // Puts the enlarged copy in the place of scene one. The fixture's own one is left without the
    // twin.
    state.scenes.setScene(one, withTwin);
    auto store = makeStore(state);

    struct Case {
        QUuid id;
        QString expected;
    };
    const std::vector<Case> cases{
        {b->id(), QStringLiteral("b")},
        {one.id(), QStringLiteral("One")},
        {two.id(), QStringLiteral("twin")},
        {QUuid::createUuid(), QStringLiteral("<unknown>")},
    };
    const auto capture = store->streamStateAndActions();
    ASSERT_TRUE(capture.has_value());
    for (const auto& c : cases) {
        EXPECT_EQ(store->nameForObjectWithID(c.id), c.expected);
        // The handler given to the capture side must give the same answers as the store, including
        // the placeholder for an identifier nobody has.
        EXPECT_EQ(capture->actionHandler->nameForObjectWithID(c.id), c.expected) << "as the capture side asks";
    }
}

TEST_F(AppStoreFixture, TheCaptureSideSeesTheCurrentStateAndDoesNotKeepTheStoreAlive) {
    auto store = makeStore(twoScenes());
    const auto capture = *store->streamStateAndActions();
    std::vector<WorldState> seen;
    // The provider replays the current state on subscribing and then delivers each new one within
    // the dispatch, which is why no settling is needed before the counts.
    auto watch = capture.provider.sink([&](const WorldState& state) { seen.push_back(state); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], store->state());
    store->dispatch(renameScene(one, QStringLiteral("Later")));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], store->state());
    EXPECT_NE(store->lifecycleManager(), nullptr);

    std::weak_ptr<OveltaVidmixStore> weak = store;
    // Every owner the test knows of is released while the capture handler and its subscription are
    // still held. If either of those owned the store, the weak pointer would not expire.
    store->undoManager()->removeAllActions();
    stores.clear();
    store.reset();
    clock.settle();
    EXPECT_TRUE(weak.expired());
    // The handler may still be asked after the store has ended. It then answers with the
    // placeholder, even for a stream it could name before.
    EXPECT_EQ(capture.actionHandler->nameForObjectWithID(a->id()), QStringLiteral("<unknown>"));
}

// A capturer names an object on its own thread while the main thread lets the store go: the store, whose
// subscriptions, timers and undo manager belong to the main queue, must still end there. The naming holds the
// store for a moment; the rounds make sure some let-go falls within it.
TEST_F(AppStoreFixture, AStoreLetGoWhileACapturerNamesAnObjectEndsOnTheMainThread) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> endedElsewhere{0};
    for (int round = 0; round < 50; ++round) {
        // The undo manager goes with the store: where it goes tells where the store ended.
        std::shared_ptr<platform::UndoManager> undo(new platform::UndoManager, [&](platform::UndoManager* manager) {
            if (std::this_thread::get_id() != mainThread)
                ++endedElsewhere;
            delete manager;
        });
        // The manager is moved in, so the test keeps no reference that would delay its end. The
        // store is also kept out of the fixture's list, which leaves the local pointer as the
        // owner to release.
        auto store = OveltaVidmixStore::create(twoScenes(), std::move(undo));
        clock.settle();
        const auto names = store->streamStateAndActions()->actionHandler;
        // Copied before the thread starts, so the capturer does not touch the fixture's members.
        const QUuid id = a->id();
        std::atomic<bool> naming{false};
        std::atomic<bool> done{false};
        std::thread capturer([&] {
            // Asks until the answer is no longer "a", which happens once the store has gone and
            // the placeholder comes back. The loop therefore ends only because the main thread
            // lets go.
            while (names->nameForObjectWithID(id) == QStringLiteral("a"))
                naming = true;
            // Set once more after the loop, so the main thread cannot wait forever if the loop
            // body never ran.
            naming = true;
            done = true;
        });
        // Waits for the first answer, so the release below meets a capturer that is already
        // asking.
        while (!naming)
            std::this_thread::yield();
        store.reset();
        // The main queue goes on turning meanwhile, as the program's does.
        while (!done)
            platform::DispatchQueue::drainMain();
        // The thread uses the round's local variables by reference, so it has to finish before the
        // round does.
        capturer.join();
        // Work still queued for the main thread is run here, so the ending of this round's store
        // is counted before the next begins.
        clock.settle();
    }
    EXPECT_EQ(endedElsewhere.load(), 0);
}

// Capturers read the state and name objects on their own threads while the main thread dispatches: each read is
// one whole published state.
TEST_F(AppStoreFixture, CapturersReadWholeStatesWhileTheMainThreadDispatches) {
    auto store = makeStore(twoScenes());
    const auto names = store->streamStateAndActions()->actionHandler;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    const auto reader = [&] {
        // Returns a thread that is already running. It refers to the test's variables, so both
        // readers must be joined before the test returns.
        return std::thread([&] {
            while (!stop) {
                const WorldState state = store->state();
                const auto scene = state.scenes[one.id()];
                // Every state this test publishes has a first scene whose name begins with "One",
                // from "One" itself to "One 199". A missing scene or any other name means the read
                // was not a whole state.
                if (!scene || !scene->name.startsWith(QStringLiteral("One")))
                    ++torn;
                const QString name = names->nameForObjectWithID(one.id());
                // The placeholder for unknown objects would also be counted here, since the scene
                // exists the whole time.
                if (!name.startsWith(QStringLiteral("One")))
                    ++torn;
            }
        });
    };
    std::thread first = reader();
    std::thread second = reader();
    for (int i = 0; i < 200; ++i) {
        store->dispatch(renameScene(one, QStringLiteral("One %1").arg(i)));
        // Mixes in a change inside a stream, with a different width each time, so that the readers
        // also meet states whose streams have been replaced.
        store->dispatch(OveltaVidmixStore::worldAction(one, a, StreamActions::SetSize{QSizeF(10 + i, 10)}));
    }
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    first.join();
    second.join();
    clock.settle();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(store->nameForObjectWithID(one.id()), QStringLiteral("One 199"));
}

TEST_F(AppStoreFixture, UiSliceGivesTheStoredFlags) {
    WorldState state = twoScenes();
    state.ui.debugMode = true;
    state.ui.propertiesShowing = false;
    auto store = makeStore(state);
    EXPECT_EQ(store->uiSlice(), state.ui);
    // The flag was stored as true, so toggling it must give false, and a slice asked for again
    // must show that.
    store->dispatch(WorldActions::Ui{UIActions::ToggleDebugMode{}});
    EXPECT_FALSE(store->uiSlice().debugMode);
}

TEST_F(AppStoreFixture, TheWorldSliceHoldsTheWholeStateAtOnceAndSendsItsActionsOn) {
    auto store = makeStore(twoScenes());
    const auto slice = store->worldSlice();
    EXPECT_EQ(slice->state(), store->state());
    EXPECT_EQ(slice->undoManager(), store->undoManager());
    slice->dispatch(showSceneList(false), QStringLiteral("Hide Scene List"));
    EXPECT_FALSE(store->state().ui.scenesListShowing);
    // The slice obtained before the dispatch follows the store at once, with no settling in
    // between. Whoever dispatches through it can read the result on the next line.
    EXPECT_EQ(slice->state(), store->state());
    EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Hide Scene List"));
}

// ---- Addressing

TEST_F(AppStoreFixture, AnActionForAStreamGoesToTheSceneThatHoldsItAndToItsCurrentCopy) {
    auto store = makeStore(twoScenes());
    // The result is empty both for a stream that no scene holds and for a null stream, so callers
    // must test it before dereferencing.
    EXPECT_FALSE(store->worldAction(windowStream(QStringLiteral("stranger")), StreamActions::SetConnected{false}));
    EXPECT_FALSE(store->worldAction(nullptr, StreamActions::SetConnected{false}));

    // Renaming replaces c with a changed copy; the old object still addresses the copy.
    store->dispatch(*store->worldAction(c, StreamActions::ChangeName{QStringLiteral("c2")}));
    // The lookup works from the old object because the copy keeps its identity, although it is a
    // different object with a new name.
    const StreamRef current = store->state().latestOf(*c);
    ASSERT_NE(current, c);
    const auto action = store->worldAction(c, StreamActions::SetConnected{false});
    ASSERT_TRUE(action);
    const auto sceneAction = action->scenes()->action.sceneAction();
    ASSERT_TRUE(sceneAction);
    EXPECT_EQ(sceneAction->scene.id(), two.id());
    // The action was asked for with the old c but carries the current copy, and it was addressed
    // to scene two without the caller naming a scene.
    EXPECT_EQ(sceneAction->action.stream()->stream, current);
    store->dispatch(*action);
    EXPECT_FALSE(store->state().latestOf(*c)->connected());
}

TEST_F(AppStoreFixture, TheStaticAddressesNestTheActionUnderTheSceneAndStream) {
    twoScenes();
    // The static form looks nothing up: it needs no store and puts in exactly the scene and stream
    // it is given, so a stays a.
    const WorldActions action =
        OveltaVidmixStore::worldAction(one, a, StreamActions::AddToOffset{QSizeF(0.1, 0.2)});
    const auto sceneAction = action.scenes()->action.sceneAction();
    ASSERT_TRUE(sceneAction);
    EXPECT_EQ(sceneAction->scene.id(), one.id());
    const auto stream = sceneAction->action.stream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->stream, a);
    EXPECT_EQ(stream->action.addToOffset()->offset, QSizeF(0.1, 0.2));
}

// ---- Every kind of action

// One action of every case at every level, in an order where each still finds its target. Duplicate and clear-all
// come last: a duplicate takes new identifiers, so twin stores differ after it.
std::vector<WorldActions> everyKindOfAction(const Scene& one, const Scene& two, const StreamRef& a,
                                            const StreamRef& b) {
    using S = StreamActions;
    using C = SceneActions;
    using L = SceneListActions;
    // This scene and the stream below are made once per call, so two stores fed from the same list
    // receive the same identifiers and can be compared.
    const Scene three = sceneOf(QStringLiteral("Three"), {windowStream(QStringLiteral("d"))});
    const StreamRef e = windowStream(QStringLiteral("e"));
    const auto onA = [&](const StreamActions& action) { return OveltaVidmixStore::worldAction(one, a, action); };
    const auto onOne = [&](const SceneActions& action) { return OveltaVidmixStore::worldAction(one, action); };
    // Some entries depend on earlier ones: moving e needs it added first, and moving the scene at
    // index 2 needs the third scene in the list.
    return {
        WorldActions::Render{VideoRecordingActions::SetViewSize{QSizeF(800, 600)}},
        WorldActions::Render{VideoRecordingActions::SetTargetFrameRate{25}},
        WorldActions::Render{VideoRecordingActions::SetTargetFrameSize{QSizeF(1280, 720)}},
        WorldActions::Recording{SelectMicrophone{QStringLiteral("mic")}},
        WorldActions::Recording{SelectPreviewDevice{QStringLiteral("preview")}},
        WorldActions::Recording{RecordAppAudio{true}},
        WorldActions::Ui{UIActions::SetPresentationShowing{true}},
        WorldActions::Ui{UIActions::SetSceneListShowing{false}},
        WorldActions::Ui{UIActions::SetPropertiesShowing{false}},
        WorldActions::Ui{UIActions::SetRecordingSettingsShowing{true}},
        WorldActions::Ui{UIActions::ToggleDebugMode{}},
        onA(S::ChangeName{QStringLiteral("a2")}),
        onA(S::SetConnected{false}),
        onA(S::ChangeFPS{24}),
        onA(S::ResetScaleAndPositionToIdentity{}),
        onA(S::ResetScaleAndPosition{ResizeParams::resizeWithPercentage(QSizeF(1920, 1080), 0.5)}),
        onA(S::SetScale{QSizeF(2, 3)}),
        onA(S::SetSize{QSizeF(640, 480)}),
        onA(S::AddToOffset{QSizeF(0.1, -0.2)}),
        onA(S::TransportAction{TransportAction::play}),
        onA(S::SetAutoPlay{true}),
        onA(S::SetWindowDescriptor{WindowDescriptor(QStringLiteral("Viewer"), QStringLiteral("Doc"),
                                                    WindowMatchMode::byAppNameExactAndWindowTitlePartial)}),
        onA(S::SetHighlightWhenCapturing{true}),
        onA(S::SetFileToOpenOnAppStream{QUrl(QStringLiteral("file:///tmp/a.txt"))}),
        onA(S::SetAppBundleIDForAppStream{QStringLiteral("org.example.A.desktop")}),
        onA(S::SetAppDescriptionAppStream{ApplicationDescription(nullptr, QStringLiteral("org.example.A.desktop"))}),
        onA(S::SetOpenWhenStartingStream{true}),
        onA(S::SetCloseWhenStartingStream{true}),
        onOne(C::Select{b->id()}),
        onOne(C::DeselectAll{}),
        onOne(C::MoveItemsToNewPosition{{0}, 2}),
        onOne(C::SetDeskOffset{QPointF(10, 20)}),
        onOne(C::AddToDeskOffset{QPointF(-1, 2)}),
        onOne(C::ChangeColor{QColor(Qt::red)}),
        onOne(C::ChangeName{QStringLiteral("One again")}),
        onOne(C::AddStream{e, true}),
        onOne(C::RemoveStream{b->id()}),
        onOne(C::MoveStreamByOne{e->id(), false}),
        WorldActions::Scenes{L::Select{two.id()}},
        WorldActions::Scenes{L::Add{three, false}},
        WorldActions::Scenes{L::ShowSceneOnDesk{two}},
        WorldActions::Scenes{L::ShowDesk{}},
        WorldActions::Scenes{L::MoveItems{{2}, 0}},
        WorldActions::Scenes{L::SceneAction{two, C::ChangeName{QStringLiteral("Two again")}}},
        WorldActions::Scenes{L::Remove{three}},
        WorldActions::Scenes{L::DeselectAll{}},
        WorldActions::Scenes{L::Duplicate{one}},
        WorldActions::Scenes{L::ClearAll{}},
    };
}

// The same actions reach a store on the main thread and, copied onto the main queue, a twin store from another
// thread: both go through the same states. (The sanitizer builds run every case's copies, moves and destruction
// across that hand-over.)
TEST_F(AppStoreFixture, EveryKindOfActionChangesATwinAlikeWhenSentFromAnotherThread) {
    const WorldState start = twoScenes();
    auto direct = makeStore(start);
    // Starts from the same state object as the other store, so both hold the same identifiers and
    // any difference comes from the way the actions were sent.
    auto twin = makeStore(start);
    const std::vector<WorldActions> actions = everyKindOfAction(one, two, a, b);
    for (const WorldActions& action : actions) {
        SCOPED_TRACE(action.description().toStdString());
        // The first store gets an action that has been copied and then moved, so a field lost in
        // either step would show up as a difference from the twin.
        WorldActions copy = action;
        const WorldActions moved(std::move(copy));
        direct->dispatch(moved);
        // The thread owns its copy of the action and is joined at once, which keeps the order of
        // the dispatches. The twin changes only when the clock settles on the next line.
        std::thread([&twin, action] { twin->dispatch(action); }).join();
        clock.settle();

        const auto list = action.scenes();
        // For these two only the number of scenes is compared. After a duplicate the states differ
        // in the new scene's identifiers, and clearing follows on from those differing states.
        if (list && (list->action.isDuplicate() || list->action.isClearAll()))
            EXPECT_EQ(twin->state().scenes.scenes.size(), direct->state().scenes.scenes.size());
        else
            EXPECT_EQ(twin->state(), direct->state());
    }
    // Guards against the twins agreeing merely because no action had any effect.
    EXPECT_NE(direct->state(), start);
}

// ---- The shared slot

TEST_F(AppStoreFixture, TheSharedSlotAndItsMakers) {
    // The slot outlives a single test, so it is emptied first; otherwise the default would not be
    // made here.
    OveltaVidmixStore::setShared(nullptr);
    auto byDefault = OveltaVidmixStore::sharedOrDefault();
    stores.push_back(byDefault);
    EXPECT_EQ(OveltaVidmixStore::shared(), byDefault);
    EXPECT_EQ(byDefault->state(), WorldState());
    EXPECT_EQ(OveltaVidmixStore::sharedOrDefault(), byDefault) << "made only when there is none";

    // Making a shared store replaces whatever the slot held. The earlier store lives on through
    // the fixture's list, and the two have separate undo managers.
    auto made = OveltaVidmixStore::makeShared(twoScenes(), /*listen*/ false);
    stores.push_back(made);
    EXPECT_EQ(OveltaVidmixStore::sharedStore(), made);
    EXPECT_EQ(OveltaVidmixStore::sharedActionHandler()->store(), made);
    EXPECT_NE(made->undoManager(), byDefault->undoManager());

    auto apart = OveltaVidmixStore::makeStore(WorldState());
    stores.push_back(apart);
    EXPECT_EQ(OveltaVidmixStore::shared(), made) << "makeStore leaves the slot alone";
    EXPECT_EQ(OveltaVidmixStore::makeDefaultStore()->state(), WorldState());
}

// ---- Middleware composition

struct Recorder final : Middleware<int, int, int> {
    // Keeps a reference to the trace, which therefore has to outlive the middleware.
    Recorder(std::vector<std::string>& trace, std::string name) : trace(trace), name(std::move(name)) {}
    void receiveContext(GetState getState, Output) override {
        trace.push_back(name + " context " + std::to_string(getState()));
    }
    AfterReducer handle(const int& action, const ActionSource&) override {
        trace.push_back(name + " sees " + std::to_string(action));
        // The returned work refers to this object, so the recorder has to be alive when it runs.
        // In the test below the chain keeps it so.
        return [this] { trace.push_back(name + " after"); };
    }
    std::vector<std::string>& trace;
    std::string name;
};

TEST(ComposedMiddleware, EachPartSeesTheContextAndEveryActionInOrderAndRunsItsAfterWorkInOrder) {
    std::vector<std::string> trace;
    // Nests one composition in another and ends with a middleware that records nothing, so the
    // order must hold across both levels and a silent part must not break it.
    auto chain = composeMiddleware(composeMiddleware(std::make_shared<Recorder>(trace, "first"),
                                                     std::make_shared<Recorder>(trace, "second")),
                                   std::make_shared<IdentityMiddleware<int, int, int>>());
    chain->receiveContext([] { return 7; }, [](const int&, const ActionSource&) {});
    const auto after = chain->handle(3, ActionSource::here());
    // The joined after-work must be callable before it is run, whatever the silent part
    // contributes.
    ASSERT_TRUE(after);
    after();
    // Both recorders see the action before any after-work runs, and the after-work keeps the order
    // first, second instead of unwinding in reverse.
    EXPECT_EQ(trace, (std::vector<std::string>{"first context 7", "second context 7", "first sees 3", "second sees 3",
                                               "first after", "second after"}));
}

} // namespace
} // namespace store_tests
