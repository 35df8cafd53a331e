// Which main-menu items the delegate enables, state by state: the selection, a running recording, a renderer that
// cannot run, the workspace window's visibility, and no store at all.
#include "app/Delegate/tests/ActionsFixture.h"

#include "app/Delegate/MainMenu.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QMenuBar>

#include <map>

namespace actions_tests {
namespace {

class MenuValidationTest : public ActionsFixture {
protected:
    // The workspace window, shown: made the way the window classes make every window.
    void showWorkspaceWindow() {
        auto controller = GeneralWindowController::makeWindowController<WorkspaceController>(
            QStringLiteral("Workspace"), new QLabel, std::make_shared<WindowEventData>(), delegate->undoManager,
            StyleMask::standard);
        WorkspaceController::setShared(controller);
        controller->showWindow();
    }

    // tag (or "Start", "Stop") to enabled.
    std::map<std::string, bool> enabledItems() const {
        std::map<std::string, bool> items;
        for (const int tag : {181, 182, 183, 184, 110, 160, 170, 140, 0, 120, 240, 241, 410, 999})
            items[std::to_string(tag)] = delegate->validateMenuItem(tag);
        items["Start"] = delegate->canStartRecording();
        items["Stop"] = delegate->canStopRecording();
        return items;
    }
};

struct StateRow {
    const char* name;
    bool sceneSelected;
    bool streamSelected;
    bool recording;
    bool renderer;
    // 181-184, 110, 160, 170 and 140, Start, Stop
    bool streamItems, item110, item160, item170, start, stop;
};

TEST_F(MenuValidationTest, ItemsFollowTheSelectionTheRecordingAndTheRenderer) {
    const StateRow rows[] = {
        {"NoSceneSelected", false, false, false, true, false, true, true, false, true, false},
        {"SceneWithoutSelectedStream", true, false, false, true, false, false, true, false, true, false},
        {"StreamSelected", true, true, false, true, true, true, true, false, true, false},
        {"Recording", true, true, true, true, true, true, true, false, true, true},
        {"RecordingWithoutSelectedStream", true, false, true, true, false, false, true, false, true, true},
        {"RendererUnavailable", true, true, false, false, true, true, true, false, false, false},
    };
    showWorkspaceWindow();
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto stream = windowStream(QStringLiteral("a"));
        Scene scene(QStringLiteral("One"), {stream});
        if (!row.streamSelected)
            scene.selectedStreamID.reset();
        SceneList list;
        list.addScene(scene, row.sceneSelected);
        if (!row.sceneSelected)
            list.selectedSceneID.reset();
        WorldState state(list);
        state.renderSettings = VideoRecordingState(QSizeF(0, 0), 30, QSizeF(160, 90));
        startStore(state);
        delegate->offscreenRenderer.reset();
        if (row.renderer)
            makeRenderer();
        if (row.recording) {
            delegate->startRecording();
            ASSERT_TRUE(GeneralUIState::shared()->isRecording.get());
        }

        std::map<std::string, bool> expected;
        for (const char* tag : {"181", "182", "183", "184"})
            expected[tag] = row.streamItems;
        expected["110"] = row.item110;
        expected["160"] = row.item160;
        expected["170"] = expected["140"] = row.item170;
        for (const char* tag : {"0", "120", "240", "241", "410", "999"})
            expected[tag] = true;
        expected["Start"] = row.start;
        expected["Stop"] = row.stop;
        EXPECT_EQ(enabledItems(), expected);

        if (row.recording) {
            delegate->stopRecording();
            ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
        }
    }
}

TEST_F(MenuValidationTest, TheWorkspaceItemFollowsTheWorkspaceWindowsVisibility) {
    startStore(scenesAt({{0, 0}}));
    EXPECT_FALSE(delegate->validateMenuItem(160));
    showWorkspaceWindow();
    EXPECT_TRUE(delegate->validateMenuItem(160));
    WorkspaceController::shared()->window()->close();
    EXPECT_FALSE(delegate->validateMenuItem(160));
}

// A window shown or hidden asks the menu again; a widget drawn inside a graphics view (each storyboard tile's
// caption) is no window of the application's, and asks nothing: with a thousand tiles, a thousand validations of
// every item, each copying the whole state, held the start for minutes.
TEST_F(MenuValidationTest, OnlyRealWindowsShownAskTheMenuAgain) {
    startStore(scenesAt({{0, 0}}));
    QMenuBar* menu = makeMainMenu(*delegate);
    delegate->setMainMenu(menu);
    followMenuState(menu, *delegate);
    QAction* undo = findMenuItemNamed(menu, MainMenuItem::undo);
    ASSERT_NE(undo, nullptr);
    const QString marker = QStringLiteral("not validated");
    undo->setText(marker);

    QGraphicsScene canvas;
    auto* caption = new QLabel(QStringLiteral("Caption"));
    canvas.addWidget(caption);
    caption->hide();
    caption->show();
    EXPECT_EQ(undo->text(), marker) << "a caption inside a graphics view revalidated the menu";

    QWidget window;
    window.show();
    EXPECT_NE(undo->text(), marker) << "a window shown did not revalidate the menu";
    delete menu;
}

TEST_F(MenuValidationTest, WithoutAStoreTheItemsThatNeedItAreOff) {
    for (const int tag : {181, 182, 183, 184, 110, 170, 140})
        EXPECT_FALSE(delegate->validateMenuItem(tag)) << tag;
    for (const int tag : {0, 120, 130, 210, 240, 241, 242, 300})
        EXPECT_TRUE(delegate->validateMenuItem(tag)) << tag;
    EXPECT_FALSE(delegate->canStartRecording());
    EXPECT_FALSE(delegate->canStopRecording());
}

} // namespace
} // namespace actions_tests
