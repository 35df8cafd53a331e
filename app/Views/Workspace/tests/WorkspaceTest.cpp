// The workspace window on the X server over a real store: one window for the process, panes that follow the
// interface flags and the selection, the storyboard's size and context menu, and closing it.
#include "WindowTestSupport.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Model/Store/GeneralUIState.h"
#include "app/Views/Properties/Properties.h"
#include "app/Views/Transport/WorkspaceToolbar.h"
#include "app/Views/Workspace/WorkspaceView.h"

#include "MBWVideo2/Model/Scene/RenderingPreview.h"
#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Streams/AppStream.h"

#include "testing/SolidFrames.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QToolBar>

#include <vector>

namespace window_tests {
namespace {

// Each test starts from a store with scenes "One" (input a selected) and "Two", with "One"
// selected, but without a window: a test calls showWorkspace() itself, after it has set up
// whatever the window must find when it is made, such as a delegate, a menu, another store or a
// program output.
class Workspace : public WindowTest {
protected:
    void SetUp() override {
        // The base class goes first: it points the settings and user defaults at the temporary
        // folder, which must be in place before a store is made.
        WindowTest::SetUp();
        makeStore(twoScenes());
    }

    void TearDown() override {
        // The delegates are locals of the test bodies and are already destroyed when this runs,
        // also when a failed ASSERT has left a test early. The registration is dropped before the
        // base class takes the windows down, so that no step there meets a destroyed delegate.
        setSharedApplicationDelegate(nullptr);
        WindowTest::TearDown();
    }

    // Hands the current `store` to the shared controller, so a test that wants other scenes must
    // call makeStore first. The ASSERTs leave only this helper and not the calling test, which
    // goes on after a failure here.
    void showWorkspace() {
        WorkspaceController::showWorkspace(store, nullptr, store->undoManager(), GeneralUIState::shared(), nullptr);
        ASSERT_NE(WorkspaceController::shared(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), kWindowManagerWait));
    }

    // Needs a shared controller: valid after showWorkspace() and until setShared(nullptr), since
    // nothing here checks for null.
    KeyAndMainWindow* window() const { return WorkspaceController::shared()->window(); }
    // Null when the central widget is of another type; the tests that call methods on the result
    // do not check it.
    WorkspaceView* view() const { return dynamic_cast<WorkspaceView*>(window()->centralWidget()); }

    QString labelText(const QString& name) const {
        const auto* label = window()->findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }

    // Waits for the window manager to give the window that width.
    void resizeTo(int width) {
        window()->resize(width, window()->height());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window()->width() == width; }, kWindowManagerWait)) << width;
        settleEvents();
    }
};

TEST_F(Workspace, OneWindowForTheProcess) {
    showWorkspace();
    const auto controller = WorkspaceController::shared();
    KeyAndMainWindow* made = window();
    QWidget* content = controller->uselessViewController();
    // view() may be null after a failed cast, so two null pointers would compare equal below; this
    // check gives that comparison its meaning.
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content, view());
    EXPECT_EQ(made->windowTitle(), QStringLiteral("Storyboard Workspace"));
    EXPECT_EQ(controller->windowWillReturnUndoManager(), store->undoManager());

    // Without an application delegate closing only closes; the next show brings the same window and content.
    made->close();
    EXPECT_FALSE(made->isVisible());
    // The controller was kept through the close, so this call goes through the path for an
    // existing window. The pointers taken before the close show that nothing was made anew.
    showWorkspace();
    EXPECT_EQ(WorkspaceController::shared(), controller);
    EXPECT_EQ(window(), made);
    EXPECT_EQ(controller->uselessViewController(), content);
    EXPECT_TRUE(made->isVisible());
}

TEST_F(Workspace, CarriesTheWorkspaceToolbar) {
    showWorkspace();
    const auto* toolbar = window()->findChild<QToolBar*>(QStringLiteral("WorkspaceTools"));
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(toolbar->isVisible());
    // The toolbar outlives the window.
    WorkspaceController::setShared(nullptr);
    // Deletions that were put off until the event loop runs happen here, so the check below comes
    // after the window's own cleanup.
    settleEvents();
    EXPECT_EQ(workspaceToolbar(), toolbar);
}

TEST_F(Workspace, ClosingWithAnotherKindOfDelegateOnlyCloses) {
    QObject notAnAppDelegate;
    setSharedApplicationDelegate(&notAnAppDelegate);
    // The registered object is a plain QObject, and current() answers null for it. Closing then
    // has to behave as it does with no delegate at all.
    ASSERT_EQ(AppDelegate::current(), nullptr);
    showWorkspace();
    window()->close();
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(Workspace, CarriesTheApplicationsMainMenu) {
    AppDelegate delegate;
    // Made without a parent. A QMainWindow normally owns and deletes its menu bar, so the window
    // has to let go of this one before it is destroyed; the test deletes it at the end.
    auto* menu = new QMenuBar;
    menu->addMenu(QStringLiteral("File"));
    delegate.setMainMenu(menu);
    setSharedApplicationDelegate(&delegate);
    showWorkspace();
    EXPECT_EQ(window()->menuBar(), menu);
    // The menu outlives the window.
    WorkspaceController::setShared(nullptr);
    settleEvents();
    EXPECT_EQ(delegate.mainMenu(), menu);
    // Unregistered before the menu is deleted, so that nothing can reach the deleted menu through
    // the shared delegate.
    setSharedApplicationDelegate(nullptr);
    delete menu;
}

TEST_F(Workspace, ClosingWithTheApplicationDelegateQuits) {
    AppDelegate delegate;
    setSharedApplicationDelegate(&delegate);
    showWorkspace();
    // Qt's own quit after the last window closes would also end the loop with code 0. It is
    // switched off so that a 0 can come only from an explicit quit, and put back right after the
    // loop because the setting belongs to the whole process.
    const bool quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The close arrives inside the event loop; the delegate's quit ends it. Should nothing quit, the guard does, with
    // another code. The guard goes with the test: left running, it would end a later test's event loop.
    QTimer::singleShot(0, window(), [this] { window()->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(kWindowManagerWait);
    const int code = QCoreApplication::exec();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
    // 0 is the code of an ordinary quit; 7 would mean that the guard ended the loop after
    // kWindowManagerWait.
    EXPECT_EQ(code, 0);
    // Nothing closed it: the application is on its way out, and nothing opens the window again.
    EXPECT_TRUE(window()->isVisible());
    setSharedApplicationDelegate(nullptr);
}

TEST_F(Workspace, SidePanesFollowTheInterfaceFlags) {
    showWorkspace();
    struct Case {
        bool sceneList, properties, recordingSettings;
        bool leftPane, rightPane;
    };
    // The left pane follows sceneList alone, while the right one shows when properties or
    // recordingSettings is set. In the third row only recordingSettings is true, so the left pane
    // is hidden and the right one is visible.
    for (const Case& row : std::vector<Case>{
             {true, true, true, true, true},
             {false, false, false, false, false},
             {false, false, true, false, true}, // the recording settings live in the properties pane
             {false, true, false, false, true},
             {true, false, false, true, false},
         }) {
        SCOPED_TRACE(testing::Message() << row.sceneList << row.properties << row.recordingSettings);
        // Each row sets all three flags, so its result does not depend on the row before it.
        dispatch(uiAction(UIActions::SetSceneListShowing{row.sceneList}));
        dispatch(uiAction(UIActions::SetPropertiesShowing{row.properties}));
        dispatch(uiAction(UIActions::SetRecordingSettingsShowing{row.recordingSettings}));
        EXPECT_EQ(view()->sceneListPane()->isVisible(), row.leftPane);
        EXPECT_EQ(view()->propertiesPane()->isVisible(), row.rightPane);
        EXPECT_TRUE(view()->storyboardPane()->isVisible());
    }
}

TEST_F(Workspace, SidePanesKeepTheirMinimumWidthsAndTheStoryboardTakesTheRest) {
    showWorkspace();
    // They start at their minimum widths.
    EXPECT_EQ(view()->sceneListPane()->width(), WorkspaceView::kSceneListMinimumWidth);
    EXPECT_EQ(view()->propertiesPane()->width(), WorkspaceView::kPropertiesMinimumWidth);
    // Not resizeTo(): the window may rightly refuse to become 300 wide, and that helper would then
    // wait for its whole limit and fail. A fixed wait lets whatever width results settle.
    window()->resize(300, window()->height()); // far less than the panes need
    QTest::qWait(200);
    EXPECT_GE(view()->sceneListPane()->width(), WorkspaceView::kSceneListMinimumWidth);
    EXPECT_GE(view()->propertiesPane()->width(), WorkspaceView::kPropertiesMinimumWidth);

    resizeTo(1000);
    const int left = view()->sceneListPane()->width();
    const int right = view()->propertiesPane()->width();
    const int middle = view()->storyboardPane()->width();
    resizeTo(1300);
    // Of the 300 pixels gained between 1000 and 1300, the side panes take none and the storyboard
    // takes them all.
    EXPECT_EQ(view()->sceneListPane()->width(), left);
    EXPECT_EQ(view()->propertiesPane()->width(), right);
    EXPECT_EQ(view()->storyboardPane()->width(), middle + 300);

    EXPECT_GE(view()->toolbarRow()->height(), WorkspaceView::kToolbarRowMinimumHeight);
}

// The real properties of an application input, taller than a short window: with the scroll bar showing, the name
// fields and the "Choose" and "Open" buttons still fit the width the pane shows, at its narrowest and wider.
TEST_F(Workspace, ThePropertiesFitThePaneWhenItsScrollBarShows) {
    // Comes before showWorkspace(), so that the window is built with the real properties.
    installProperties();
    auto app = std::make_shared<AppStream>(
        QStringLiteral("An application input with a long name"),
        ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(folder.filePath("notes.txt"))),
                               QStringLiteral("viewer.desktop")),
        WindowDescriptor(QStringLiteral("Viewer"), QStringLiteral("notes"),
                         WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    Scene scene(QStringLiteral("With an application"), {app});
    // Selects the application input, so that its fields are the ones the properties pane shows.
    scene.selectedStreamID = app->id();
    SceneList list;
    list.addScene(scene, true);
    // Replaces the store made in SetUp. It has to happen before showWorkspace(), which passes on
    // the store of that moment.
    makeStore(WorldState(list));
    showWorkspace();
    const auto* scroll = window()->findChild<QScrollArea*>(QStringLiteral("propertiesScroll"));
    ASSERT_NE(scroll, nullptr);
    window()->resize(1000, 420);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->isVisible(); }, kWindowManagerWait))
        << "the scroll bar of the properties showing";
    for (const int paneWidth : {WorkspaceView::kPropertiesMinimumWidth, WorkspaceView::kPropertiesMinimumWidth + 60}) {
        SCOPED_TRACE(paneWidth);
        // A splitter scales the sizes it is given to the room it has, so the pane need not get
        // exactly paneWidth. The checks below therefore use the width measured afterwards.
        view()->setSizes({WorkspaceView::kSceneListMinimumWidth, 1000, paneWidth});
        settleEvents();
        // The viewport leaves out the scroll bar, so this is the width that is really left for the
        // fields and buttons.
        const int shown = scroll->viewport()->width();
        QList<QWidget*> parts;
        for (QLineEdit* field : scroll->widget()->findChildren<QLineEdit*>())
            parts << field;
        for (QPushButton* button : scroll->widget()->findChildren<QPushButton*>())
            parts << button;
        ASSERT_FALSE(parts.isEmpty());
        for (QWidget* part : parts) {
            // Skips parts that are hidden within the properties. Parts that are merely scrolled
            // out of sight still count, as isVisibleTo does not look at the scroll position.
            if (!part->isVisibleTo(scroll->widget()))
                continue;
            // In viewport coordinates, where only the horizontal extent matters. QRect::right() is
            // the last pixel inside: a part at 10 that is 290 wide ends at 299, which just fits a
            // viewport of 300.
            const QRect at(part->mapTo(scroll->viewport(), QPoint()), part->size());
            EXPECT_GE(at.left(), 0) << part->metaObject()->className() << " " << part->objectName().toStdString();
            EXPECT_LE(at.right(), shown - 1) << part->metaObject()->className() << " \""
                                             << (qobject_cast<QPushButton*>(part)
                                                     ? qobject_cast<QPushButton*>(part)->text().toStdString()
                                                     : part->objectName().toStdString())
                                             << "\" reaches past the " << shown << " the pane shows";
        }
    }
    // Pictures are written only when the variable names a folder; the result of saving is not
    // checked, so it cannot fail the test.
    if (const QByteArray shots = qgetenv("VIDMIXER_SCREENSHOTS"); !shots.isEmpty()) {
        view()->setSizes({WorkspaceView::kSceneListMinimumWidth, 1000, WorkspaceView::kPropertiesMinimumWidth});
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settleEvents();
        view()->propertiesPane()->grab().save(QString::fromLocal8Bit(shots) +
                                              QStringLiteral("/properties-scrolling.png"));
    }
}

TEST_F(Workspace, TheStoryboardReportsItsSize) {
    showWorkspace();
    resizeTo(1100);
    // The panes follow the window once its layout has run, which a loaded machine may hold back past the resize.
    const auto reported = [] { return GeneralUIState::shared()->workspaceSize; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return reported() == QSizeF(view()->storyboardArea()->size()); },
                                kWindowManagerWait))
        << reported().width() << " against " << view()->storyboardArea()->width();
    // Taken only after the report has caught up with the layout at 1100; an older value would make
    // the difference below wrong.
    const QSizeF before = reported();
    resizeTo(1250);
    // The side panes keep their widths, so the 150 pixels between 1100 and 1250 all reach the
    // storyboard.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reported().width() == before.width() + 150; }, kWindowManagerWait))
        << reported().width() << " after " << before.width();
}

TEST_F(Workspace, SelectionPanesFollowTheSelectedSceneAndStream) {
    showWorkspace();
    EXPECT_EQ(labelText(QStringLiteral("sceneName")), QStringLiteral("Scene: One"));
    EXPECT_EQ(labelText(QStringLiteral("streamName")), QStringLiteral("Input: a"));
    // Kept to compare by address: a change that does not touch the selection must not rebuild the
    // editor, which would lose whatever state its widgets hold.
    const QWidget* editor = view()->singleSceneEditor();

    // Something else changes: the same panes.
    dispatch(uiAction(UIActions::ToggleDebugMode{}));
    EXPECT_EQ(view()->singleSceneEditor(), editor);

    dispatch(scenesAction(SceneListActions::Select{two.id()}));
    // Lets the replaced panes be deleted first; until then a search by name could still find the
    // old label.
    settleEvents();
    EXPECT_EQ(labelText(QStringLiteral("sceneName")), QStringLiteral("Scene: Two"));
    EXPECT_EQ(labelText(QStringLiteral("streamName")), QStringLiteral("Input: c"));
    // Exactly one label means the old pane is gone and not just covered by the new one.
    EXPECT_EQ(window()->findChildren<QLabel*>(QStringLiteral("sceneName")).size(), 1);

    // No scene selected: the empty scene.
    dispatch(scenesAction(SceneListActions::DeselectAll{}));
    settleEvents();
    EXPECT_EQ(labelText(QStringLiteral("sceneName")), QStringLiteral("No scene selected"));
    EXPECT_EQ(labelText(QStringLiteral("streamName")), QStringLiteral("No input selected"));
}

TEST_F(Workspace, TheContextMenu) {
    const auto scenes = sceneListSlice(store);
    // The menu needs only the slice of the store, so no window is shown in this test.
    std::unique_ptr<QMenu> menu(workspaceContextMenu(scenes));
    std::vector<QString> items;
    for (const QAction* action : menu->actions())
        items.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (std::vector<QString>{QStringLiteral("Deselect All Scenes"), QStringLiteral("-"),
                                           QStringLiteral("Layout Workspace"), QStringLiteral("-"),
                                           QStringLiteral("Clear all Scenes")}));

    struct Case {
        bool selected;
        bool deselectEnabled;
    };
    // The selection goes on, off and on again, so that the menu made earlier is seen to change
    // both ways. The last row also leaves a scene selected, which keeps "Deselect All Scenes"
    // enabled for the triggers after the loop: a disabled action ignores trigger().
    for (const Case& row : std::vector<Case>{{true, true}, {false, false}, {true, true}}) {
        SCOPED_TRACE(row.selected);
        dispatch(row.selected ? scenesAction(SceneListActions::Select{one.id()})
                              : scenesAction(SceneListActions::DeselectAll{}));
        std::unique_ptr<QMenu> fresh(workspaceContextMenu(scenes));
        EXPECT_EQ(fresh->actions().front()->isEnabled(), row.deselectEnabled);
        // Separators are actions too, so "Layout Workspace" is at index 2 and "Clear all Scenes"
        // at index 4. Both stay enabled without a selection.
        EXPECT_TRUE(fresh->actions()[2]->isEnabled());
        EXPECT_TRUE(fresh->actions()[4]->isEnabled());
        // A menu made earlier is right again when it opens.
        Q_EMIT menu->aboutToShow();
        EXPECT_EQ(menu->actions().front()->isEnabled(), row.deselectEnabled);
    }

    // Without an application delegate the items do nothing.
    const WorldState before = store->state();
    for (QAction* action : menu->actions())
        action->trigger();
    // Runs whatever the items may have put off, so that a late change of the state would still be
    // caught by the comparison.
    clock.settle();
    EXPECT_EQ(store->state(), before);
}

TEST_F(Workspace, TheStoryboardShowsTheProgramOutput) {
    WorkspaceSlots::programOutput() = std::make_shared<RenderingPreviewObservable>();
    // The frame arrives before the window exists, so the storyboard must show the latest frame of
    // the output it finds and not wait for a new one.
    WorkspaceSlots::programOutput()->rendererProducedAnotherFrame(testing_support::solidFrame(Qt::green, 320, 180));
    showWorkspace();
    if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty()) {
        QTest::qWait(200);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(folder) +
                                                             QStringLiteral("/workspace.png"));
    }
    resizeTo(1200);
    QTest::qWait(50);
    const QImage picture = view()->storyboardArea()->grab().toImage();
    // The centre lies within the picture even if its shape leaves margins at the sides or above
    // and below.
    EXPECT_EQ(picture.pixelColor(picture.rect().center()), QColor(Qt::green));

    // Without a renderer: black.
    WorkspaceController::setShared(nullptr);
    // The old window is let go before the output is cleared, so the window shown next is built
    // without any output.
    WorkspaceSlots::programOutput() = nullptr;
    showWorkspace();
    const QImage empty = view()->storyboardArea()->grab().toImage();
    EXPECT_EQ(empty.pixelColor(empty.rect().center()), QColor(Qt::black));
}

} // namespace
} // namespace window_tests
