// The scene selector in the presentation's strip and the scene list, as real windows on the test X server. With
// VIDMIXER_SCREENSHOTS set to a folder, the strip and the list are saved there ("scene-strip.png",
// "scene-list.png").
#include "app/Views/Workspace/tests/WindowTestSupport.h"

#include "app/Views/Helpers/DropDelegates.h"
#include "app/Views/Scene/AddInputToSceneButton.h"
#include "app/Views/Scene/ScenesListEditor.h"
#include "app/Views/Scene/SceneSelector.h"
#include "app/Views/Scene/SingleSceneEditor.h"
#include "app/Views/Workspace/WorkspaceView.h"

#include <QFontMetrics>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace scene_screen_tests {
namespace {

using namespace mbw;
using namespace std::chrono_literals;

class ScenesOnScreen : public window_tests::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        installScenesList();
    }
    void TearDown() override {
        listWindow.reset();
        WindowTest::TearDown();
        DropHandlers::shared() = DropHandlers::recording();
    }

    // Scenes as a show has them, "Interview" selected.
    WorldState show() {
        SceneList list;
        for (const char* name : {"Opening", "Interview", "Q&A", "Screen share", "Closing credits"})
            list.addScene(Scene(QString::fromUtf8(name), {std::make_shared<WindowStream>(QStringLiteral("w"))}), false);
        list.selectedSceneID = list.scenes[1].id();
        return WorldState(list);
    }

    static void save(QWidget* window, const char* name) {
        if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty())
            window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
    }

    std::unique_ptr<QWidget> listWindow;
};

TEST_F(ScenesOnScreen, TheStripMarksTheSelectedSceneAndFollowsTheSelection) {
    makeStore(show());
    PresentationWindowController::showPresentation(nullptr, sceneListSlice(store));
    ASSERT_NE(PresentationControl::shared(), nullptr);
    QWidget* strip = PresentationControl::shared()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(strip, window_tests::kWindowManagerWait));
    auto* selector = strip->findChild<SceneSelector*>();
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->sceneButtons().size(), 5u);
    window_tests::settleEvents();
    clock.advance(1s);
    window_tests::settleEvents();

    // Every button whole inside the strip, and the bar under the selected one, inside the strip too.
    for (QPushButton* button : selector->sceneButtons()) {
        EXPECT_TRUE(strip->rect().contains(button->mapTo(strip, button->rect().bottomRight())))
            << button->text().toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    }
    QPushButton* interview = selector->sceneButtons()[1];
    ASSERT_TRUE(selector->barRect().has_value());
    const QRectF bar = *selector->barRect();
    EXPECT_NEAR(bar.center().x(), QRectF(interview->geometry()).center().x(), 0.5);
    EXPECT_NEAR(bar.width(), interview->width() * 0.8, 0.01);
    EXPECT_TRUE(QRectF(selector->rect()).contains(bar));
    QImage shot = selector->grab().toImage();
    EXPECT_EQ(shot.pixelColor(bar.center().toPoint()), SceneSelector::barColour());
    save(strip, "scene-strip.png");

    // Selected from elsewhere: the bar moves under that scene's button.
    dispatch(window_tests::scenesAction(SceneListActions::Select{store->state().scenes.scenes[3].id()}));
    window_tests::settleEvents();
    clock.advance(1s);
    window_tests::settleEvents();
    QPushButton* share = selector->sceneButtons()[3];
    EXPECT_NEAR(selector->barRect()->center().x(), QRectF(share->geometry()).center().x(), 0.5);
    EXPECT_TRUE(share->isDefault());
    EXPECT_FALSE(interview->isDefault());
}

TEST_F(ScenesOnScreen, TheSceneList) {
    makeStore(show());
    listWindow = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(listWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WorkspaceSlots::shared().scenesListEditor(sceneListSlice(store), listWindow.get()));
    listWindow->resize(220, 360);
    listWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(listWindow.get(), window_tests::kWindowManagerWait));
    window_tests::settleEvents();
    auto* editor = listWindow->findChild<ScenesListEditor*>();
    ASSERT_NE(editor, nullptr);
    // Every name readable in full at the workspace's width, the selected one marked.
    QListView* list = editor->list();
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        EXPECT_LE(list->sizeHintForIndex(index).width(), list->viewport()->width()) << row;
    }
    ASSERT_EQ(list->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedIndexes().front().data().toString(), QStringLiteral("Interview"));
    save(listWindow.get(), "scene-list.png");
}

// The workspace as it opens, its side panes at their narrowest, and with a larger font: the add-input button under
// the scene editor is as wide as its title, and the pane holds it whole.
TEST_F(ScenesOnScreen, TheAddInputButtonShowsItsWholeTitleAtTheWorkspacesNarrowest) {
    installSingleSceneEditor();
    makeStore(show());
    WorkspaceController::showWorkspace(store, nullptr, store->undoManager(), GeneralUIState::shared(), nullptr);
    ASSERT_NE(WorkspaceController::shared(), nullptr);
    QWidget* window = WorkspaceController::shared()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_tests::kWindowManagerWait));
    auto* view = dynamic_cast<WorkspaceView*>(WorkspaceController::shared()->window()->centralWidget());
    ASSERT_NE(view, nullptr);

    for (const qreal scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * scale);
        window->setFont(font);
        // As narrow as the side panes may be.
        view->setSizes({0, 100000, 0});
        window_tests::settleEvents();
        QWidget* pane = view->sceneListPane();
        auto* button = pane->findChild<AddInputToSceneButton*>();
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        EXPECT_EQ(button->text(), QStringLiteral("Add media / device... "));
        const int title = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_GT(button->width(), title);
        const QRect at(button->mapTo(pane, QPoint()), button->size());
        EXPECT_GE(at.left(), 0);
        EXPECT_LE(at.right(), pane->width() - 1) << "the button reaches past the pane's " << pane->width();
        if (scale == 1.0)
            save(pane, "scene-editor-footer.png");
    }
}

} // namespace
} // namespace scene_screen_tests
