// The window menu through the delegate: the presenting flag and the presentation window kept in step both ways,
// the hide command, debug mode, the workspace's first layout and the state inspector window.
#include "app/Delegate/tests/ActionsFixture.h"

#include "app/Model/Store/Debugging/CapturerDebug.h"
#include "app/Views/Helpers/WorldDataView.h"

#include <QGuiApplication>
#include <QScreen>

namespace actions_tests {
namespace {

// Starts every test with a running store of two scenes at different offsets. The two helpers below
// read the sides that have to agree: the real window, and the presentationShowing value in the
// store's state.
class WindowActionsTest : public ActionsFixture {
protected:
    void SetUp() override {
        ActionsFixture::SetUp();
        startStore(scenesAt({{10, 10}, {20, 20}}));
    }

    static void setPresenting(bool presenting) { GeneralUIState::shared()->isPresenting.set(presenting); }
    // The controller is absent after a hide and the window may be null, so both are checked first;
    // either one missing counts as not visible.
    static bool presentationVisible() {
        const auto controller = PresentationWindowController::shared();
        return controller && controller->window() && controller->window()->isVisible();
    }
    bool presentationShowing() const { return store->state().ui.presentationShowing; }
};

// Following starts while the flag is untouched and is settled once, so the first expectation shows
// that following by itself opens no window.
TEST_F(WindowActionsTest, ThePresentingFlagOpensAndClosesThePresentationOnALaterTurn) {
    makeRenderer();
    delegate->followPresentingFlag();
    clock.settle();
    EXPECT_FALSE(presentationVisible());

    setPresenting(true);
    // Never inside the code that changed the flag.
    EXPECT_FALSE(presentationVisible());
    clock.settle();
    EXPECT_TRUE(presentationVisible());
    EXPECT_TRUE(presentationShowing());

    setPresenting(false);
    clock.settle();
    // Hiding through the flag must drop the shared controller as well as close its window, so the
    // next show starts from a new one.
    EXPECT_EQ(PresentationWindowController::shared(), nullptr);
    EXPECT_FALSE(presentationShowing());
    // Showing the presentation is not something to undo.
    EXPECT_FALSE(store->undoManager()->canUndo());
}

// The opposite direction: the window's close event sends false through the controller's visibility
// publisher, and the delegate has to carry that back into the flag.
TEST_F(WindowActionsTest, ClosingThePresentationByHandClearsTheFlag) {
    makeRenderer();
    delegate->followPresentingFlag();
    setPresenting(true);
    clock.settle();
    // An assertion, because the next step dereferences the shared controller and its window.
    ASSERT_TRUE(presentationVisible());

    PresentationWindowController::shared()->window()->close();
    clock.settle();

    EXPECT_FALSE(GeneralUIState::shared()->isPresenting.get());
    EXPECT_FALSE(presentationVisible());
}

TEST_F(WindowActionsTest, ShowingTwiceBringsTheSameWindowForward) {
    makeRenderer();
    delegate->showPresentation();
    // Holding this pointer keeps the first controller alive, so a replacement could not land at
    // the same address and pass the comparison by chance.
    const auto first = PresentationWindowController::shared();
    delegate->showPresentation();
    EXPECT_EQ(PresentationWindowController::shared(), first);
    EXPECT_TRUE(presentationVisible());
    EXPECT_TRUE(presentationShowing());
}

// Every show follows the window shown then; the delegate does not gather one more subscription per show.
TEST_F(WindowActionsTest, ShowingAndHidingKeepsNoSubscriptionPerShow) {
    makeRenderer();
    delegate->showPresentation();
    // Counted after the first show, so whatever one show legitimately holds is part of the
    // baseline. The five rounds then add ten shows and five hides, covering both a show over an
    // open window and a show after a hide.
    const std::size_t held = delegate->subscriptions.size();
    for (int round = 0; round < 5; ++round) {
        delegate->showPresentation();
        delegate->hidePresentation();
        delegate->showPresentation();
    }
    EXPECT_EQ(delegate->subscriptions.size(), held);
    // The window shown last is still followed: closing it by hand clears the flag.
    GeneralUIState::shared()->isPresenting.set(true);
    // This test never calls followPresentingFlag(), so setting the flag merely gives the close
    // something to clear. No settle follows either: the flag has to be cleared within close()
    // itself.
    PresentationWindowController::shared()->close();
    EXPECT_FALSE(GeneralUIState::shared()->isPresenting.get());
}

// makeRenderer() is left out on purpose. The request is not taken back when it cannot be met: the
// flag stays true while the store goes on saying that nothing is showing.
TEST_F(WindowActionsTest, WithoutARendererTheFlagOpensNothingAndStaysSet) {
    delegate->followPresentingFlag();
    setPresenting(true);
    clock.settle();
    EXPECT_EQ(PresentationWindowController::shared(), nullptr);
    EXPECT_TRUE(GeneralUIState::shared()->isPresenting.get());
    EXPECT_FALSE(presentationShowing());
}

TEST_F(WindowActionsTest, HideWithoutAPresentationDispatchesNothing) {
    // The state is set to true by hand with no window open, and settled before the hide. A hide
    // that dispatched false would turn it back, so a value still true at the end shows that it did
    // not.
    store->dispatch(WorldActions::Ui{UIActions::SetPresentationShowing{true}});
    clock.settle();

    delegate->hidePresentation();
    clock.settle();

    EXPECT_TRUE(presentationShowing());
}

TEST_F(WindowActionsTest, DebugModeFlipsEachTimeWithoutAnUndoStep) {
    delegate->toggleDebugMode();
    clock.settle();
    EXPECT_TRUE(store->state().ui.debugMode);
    // Settled between the two calls, so the second toggle starts from the state the first one
    // left: false, true, false.
    delegate->toggleDebugMode();
    clock.settle();
    EXPECT_FALSE(store->state().ui.debugMode);
    EXPECT_FALSE(store->undoManager()->canUndo());
}

// Scenes that all sit at the origin count as not placed. One scene away from it, here at (0, 40),
// is enough to count as placed, although the other is still at (0, 0).
TEST_F(WindowActionsTest, TheWorkspaceIsLaidOutOnlyWhenNoSceneHasBeenPlaced) {
    for (const bool placed : {true, false}) {
        SCOPED_TRACE(placed ? "placed" : "not placed");
        // showWorkspace() reuses a controller it finds, so the slot is emptied to give each round
        // a first show of its own.
        WorkspaceController::setShared(nullptr);
        GeneralUIState::shared()->workspaceSize = QSizeF(1000, 600);
        const std::vector<QPointF> start = placed ? std::vector<QPointF>{{0, 0}, {0, 40}}
                                                  : std::vector<QPointF>{{0, 0}, {0, 0}};
        // Replaces the store made in SetUp(). The capturer factory is built from this store's
        // stream and lifecycle manager, so it has to be made after it.
        startStore(scenesAt(start));
        delegate->capturerFactory = MBWCapturerFactory<WorldState>::create(*store->streamStateAndActions(),
                                                                           store->lifecycleManager(), {});
        // The storyboard reports its own width when it is shown: what is laid out depends on it, but whether a
        // layout runs does not.
        std::atomic<int> started{0};
        // Raised after done() has returned, so once it equals the number started, every attempt
        // begun so far has delivered its result.
        std::atomic<int> reported{0};
        storyboard_layout::setAttemptPacker([&started, &reported](
                                                storyboard_layout::AttemptRequest request,
                                                std::function<void(storyboard_layout::AttemptResult)> done) {
            ++started;
            // The packing itself is still done by the packer asked for here; the wrapper only
            // counts around it.
            storyboard_layout::zudoredAttemptPacker()(
                std::move(request), [&reported, done = std::move(done)](storyboard_layout::AttemptResult result) {
                    done(std::move(result));
                    ++reported;
                });
        });

        delegate->showWorkspace();

        ASSERT_NE(WorkspaceController::shared(), nullptr);
        EXPECT_TRUE(WorkspaceController::shared()->window()->isVisible());
        // With placed scenes both counters stay at 0 and the wait ends at once; otherwise it holds
        // the checks back until the results are in.
        ASSERT_TRUE(waitUntil([&] { return reported.load() == started.load(); }));
        clock.settle();
        if (placed) {
            EXPECT_EQ(started.load(), 0);
            // Compared exactly: showing the workspace must not move scenes that already have a
            // place.
            EXPECT_EQ(deskOffsets(), start);
        } else {
            EXPECT_GT(started.load(), 0) << GeneralUIState::shared()->workspaceSize.width();
        }
    }
}

// One inspection window as data. Pointers to members name the delegate's command and the member
// holding its window, so one test body serves both windows; content collects the views expected
// inside.
struct InspectionCase {
    const char* name;
    void (AppDelegate::*command)();
    QPointer<QWidget> AppDelegate::*window;
    QRect firstFrame;
    std::function<QList<QWidget*>(QWidget*)> content;
};

TEST_F(WindowActionsTest, InspectionWindowsAreMadeOnceAndBroughtBackAfterwards) {
    delegate->capturerFactory = MBWCapturerFactory<WorldState>::create(*store->streamStateAndActions(),
                                                                       store->lifecycleManager(), {});
    // QRect::right() is left + width - 1, hence the + 1 below. On a 1920 by 1080 screen at the
    // origin the inspector is expected at x = 1919 + 1 - 480 = 1440, 480 wide and 1080 high.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const InspectionCase cases[] = {
        // A quarter of the screen wide, as tall as it, at its right edge.
        {"StateInspector", &AppDelegate::showStoreDataViewWindow, &AppDelegate::storeDataViewWindow,
         QRect(screen.right() + 1 - screen.width() / 4, screen.top(), screen.width() / 4, screen.height()),
         [](QWidget* window) {
             // Copied into a list of plain widgets so that both cases can share one function type.
             QList<QWidget*> found;
             for (auto* view : window->findChildren<WorldDataView*>())
                 found << view;
             return found;
         }},
        {"CapturerVisualiser", &AppDelegate::showCapturerVisualizer, &AppDelegate::capVisualizerWindow,
         QRect(0, 0, 700, 400),
         [](QWidget* window) {
             QList<QWidget*> found;
             for (auto* view : window->findChildren<CapturerDebug*>())
                 found << view;
             return found;
         }},
    };
    for (const InspectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        (delegate.get()->*c.command)();
        QWidget* window = (delegate.get()->*c.window).data();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        // The frame, title bar and borders included, is the size asked for.
        EXPECT_EQ(window->frameGeometry().size(), c.firstFrame.size());
        // At the origin asked for, with its frame or its content (a window manager may keep the frame on screen).
        EXPECT_TRUE(window->geometry().topLeft() == c.firstFrame.topLeft() ||
                    window->frameGeometry().topLeft() == c.firstFrame.topLeft())
            << window->geometry().x() << "," << window->geometry().y();
        const QList<QWidget*> content = c.content(window);
        ASSERT_EQ(content.size(), 1);

        window->close();
        (delegate.get()->*c.command)();

        // The member is a QPointer, which would read null had closing destroyed the window; the
        // same address means it was only hidden.
        EXPECT_EQ((delegate.get()->*c.window).data(), window);
        EXPECT_TRUE(window->isVisible());
        // The same view objects, not merely the same number: bringing the window back must not
        // rebuild its content.
        EXPECT_EQ(c.content(window), content);
    }
}

TEST_F(WindowActionsTest, TheStateInspectorTakesAFrameSavedUnderItsName) {
    QWidget model;
    model.setGeometry(40, 50, 333, 444);
    // The key is the frame name prefix followed by "DataMgr". It has to be stored before the first
    // show, which then takes this geometry instead of the right-hand quarter of the screen.
    QSettings().setValue(QStringLiteral("Ovelta Vidmixer DataMgr"), model.saveGeometry());

    delegate->showStoreDataViewWindow();

    EXPECT_EQ(delegate->storeDataViewWindow->geometry(), QRect(40, 50, 333, 444));
}

} // namespace
} // namespace actions_tests
