// The scene editor gone, or its scene gone, while a colour pick, a picker, a fade or a device list republished on
// another thread is still under way.
#include "app/Views/Scene/tests/SceneEditorFixture.h"

#include "app/Views/Helpers/WrappedColorWell.h"
#include "app/Views/Scene/AddInputToSceneButton.h"
#include "app/Views/Scene/ListDropOutline.h"
#include "app/Views/Workspace/WorkspaceSlots.h"
#include "app/Views/Workspace/WorkspaceView.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QAction>
#include <QColorDialog>
#include <QListView>
#include <QMenu>
#include <QTest>

#include <atomic>
#include <thread>

namespace scene_editor_tests {
namespace {

using platform::FakeCaptureDeviceRegistry;

class EditorLifetimes : public SceneEditorFixture {};

TEST_F(EditorLifetimes, PickThenEditorGone) {
    makeEditor();
    const QColor before = selectedScene().color;
    editor->colourWell()->click();
    ASSERT_NE(editor->colourWell()->dialog(), nullptr);
    editor->colourWell()->dialog()->setCurrentColor(QColor(1, 2, 3));
    editor->colourWell()->dialog()->accept();
    // The editor goes after the dialog was accepted but before the main queue is drained. Draining
    // and settling afterwards give a late write its chance to run, so the colour check would catch
    // it.
    editor.reset();
    platform::DispatchQueue::drainMain();
    clock.settle();
    QApplication::processEvents();
    EXPECT_EQ(selectedScene().color, before) << "a pick of a well that is gone is written nowhere";
}

TEST_F(EditorLifetimes, SceneRemovedWhileEditorOpen) {
    makeEditor();
    editor->colourWell()->click();
    scenes->dispatch(SceneListActions::Remove{selectedScene()}, QStringLiteral("Remove"));
    // Reads the selection anew, so this acts on whatever the first removal left selected. The
    // editor stays open throughout, still bound to the scene it was made for.
    scenes->dispatch(SceneListActions::Remove{selectedScene()}, QStringLiteral("Remove"));
    clock.settle();
    // The button, the delete action, a direct add and a colour pick all reach an editor whose
    // scene is gone. Nothing is checked afterwards: the test passes by getting to its end.
    editor->removeButton()->click();
    editor->deleteAction()->trigger();
    editor->addStreamToScene(std::make_shared<WindowStream>(QStringLiteral("x")));
    editor->colourWell()->userPicked(QColor(9, 9, 9));
    // Ten rounds run well past the two named removals, so undo and redo are also called with
    // nothing left to do.
    for (int i = 0; i < 10; ++i)
        store->undoManager()->undo();
    for (int i = 0; i < 10; ++i)
        store->undoManager()->redo();
    for (int i = 0; i < 10; ++i)
        store->undoManager()->undo();
    platform::DispatchQueue::drainMain();
    clock.settle();
    QApplication::processEvents();
}

TEST_F(EditorLifetimes, PickerAnswersAfterEditorGone) {
    // Keeps the picker's handler beyond the editor's life, as a picker window still open would.
    InputPickers::WindowHandler held;
    InputPickers::shared().showWindowPicker = [&held](const QString&, InputPickers::WindowHandler handler) {
        held = std::move(handler);
    };
    makeEditor();
    QMenu* menu = editor->addButton()->entries();
    editor->addButton()->rebuildMenu();
    // actions() returns a copy of the list, so the loop is not disturbed should a triggered action
    // change the menu.
    for (QAction* a : menu->actions())
        if (a->text().startsWith(QStringLiteral("Application window")))
            a->trigger();
    // Also stops the test when no entry matched, since calling an empty handler below would throw.
    ASSERT_TRUE(held);
    editor.reset();
    QApplication::processEvents();
    // Answers without a window once the editor is destroyed; the handler must cope with both.
    held(true, std::nullopt);
}

TEST_F(EditorLifetimes, FactoriesRepublishedWhileButtonsComeAndGo) {
    std::atomic<bool> stop{false};
    // This thread touches only the registry, as Qt widgets belong to the main thread, where the
    // loop below makes and destroys them.
    std::thread plugging([&] {
        for (int i = 0; i < 400 && !stop.load(); ++i) {
            // Even rounds add and odd ones remove, so a removal always follows an addition of the
            // same camera.
            if (i % 2)
                registry->remove(QStringLiteral("cam"));
            else
                registry->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("cam"), QStringLiteral("Cam")));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 40; ++i) {
        makeEditor();
        editor->addButton()->entries()->popup(QPoint(0, 0));
        QApplication::processEvents();
        editor.reset();
        QApplication::processEvents();
    }
    stop = true;
    // The thread uses `stop` and the fixture by reference, so it must have ended before either
    // goes. Draining after the join then runs whatever it left on the main queue.
    plugging.join();
    platform::DispatchQueue::drainMain();
}

TEST_F(EditorLifetimes, FadeOutlivesEditor) {
    makeEditor();
    editor->dropOutline()->setActive(true);
    // Stops partway through the fade, so the editor is destroyed with the animation still running;
    // the next advance carries the clock past its end.
    clock.advance(std::chrono::milliseconds(40));
    editor.reset();
    clock.advance(std::chrono::milliseconds(1000));
}

} // namespace
} // namespace scene_editor_tests

namespace scene_editor_tests {
namespace {

class EditorInWorkspace : public SceneEditorFixture {};

TEST_F(EditorInWorkspace, AClickedRowCanBeDeletedWithTheKeyboard) {
    // The slots are shared by the whole process, so they are copied before the editor is installed
    // and put back once the workspace is gone.
    const WorkspaceSlots saved = WorkspaceSlots::shared();
    installSingleSceneEditor();
    auto workspace = std::make_unique<WorkspaceView>(scenes, settings, uiStateSlice(store), recordingSlice(store));
    workspace->resize(1200, 700);
    workspace->show();
    QApplication::setActiveWindow(workspace.get());
    QApplication::processEvents();
    clock.settle();
    auto* shown = qobject_cast<SingleSceneEditor*>(workspace->singleSceneEditor());
    ASSERT_NE(shown, nullptr);
    QListView* list = shown->inputsList();
    list->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), list);
    const QRect rowB = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowB.center());
    clock.settle();
    // processEvents() alone does not carry out deleteLater() here. Forcing it makes sure that an
    // editor replaced by the click would really be gone, and its focus with it, before the focus
    // is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_EQ(selectedScene().selectedStreamID, b->id());
    // The click selected another input of the same scene: the list it was made in still has the focus.
    ASSERT_EQ(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Delete);
    clock.settle();
    EXPECT_EQ(inputNames(), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("c")}));
    workspace.reset();
    QApplication::processEvents();
    WorkspaceSlots::shared() = saved;
}

} // namespace
} // namespace scene_editor_tests
