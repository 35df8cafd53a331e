// The pane kept while its input and scene are removed, edited and undone; the pane gone with a colour pick pending.
#include "PropertiesFixture.h"

#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Helpers/WrappedColorWell.h"
#include "app/Views/Properties/PropertyRows.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QColorDialog>
#include <QLineEdit>
#include <QTest>


namespace properties_tests {
namespace {

class Lifetimes : public PropertiesFixture {};

TEST_F(Lifetimes, InputAndSceneRemovedUnderALivePane) {
    makeStore(twoScenes());
    dispatch(scenesAction(SceneListActions::Select{one.id()}));
    dispatch(scenesAction(SceneListActions::SceneAction{current(one), SceneActions::Select{a->id()}}));
    dispatch(uiAction(UIActions::SetRecordingSettingsShowing{true}));
    makePane();
    for (int round = 0; round < 3; ++round) {
        store->actionHandler()->dispatch(
            scenesAction(SceneListActions::SceneAction{current(one), SceneActions::RemoveStream{a->id()}}),
            QStringLiteral("Remove Stream"));
        store->actionHandler()->dispatch(scenesAction(SceneListActions::Remove{current(one)}),
                                         QStringLiteral("Remove Delete Scene"));
        // Edits from whatever rows are still there.
        for (QLineEdit* field : pane->findChildren<QLineEdit*>()) {
            if (field->isVisibleTo(pane.get()))
                QTest::keyClicks(field, QStringLiteral("zz"));
        }
        for (WrappedColorWell* well : pane->findChildren<WrappedColorWell*>())
            well->userPicked(QColor(3, 4, 5));
        for (int i = 0; i < 5; ++i)
            store->undoManager()->undo();
        for (int i = 0; i < 5; ++i)
            store->undoManager()->redo();
        for (int i = 0; i < 5; ++i)
            store->undoManager()->undo();
        settle();
    }
    platform::DispatchQueue::drainMain();
    settle();
}

TEST_F(Lifetimes, PaneGoneWithDialogAndPickPending) {
    makeStore(twoScenes());
    dispatch(scenesAction(SceneListActions::Select{one.id()}));
    makePane();
    auto wells = pane->findChildren<WrappedColorWell*>();
    ASSERT_FALSE(wells.isEmpty());
    wells.front()->click();
    ASSERT_NE(wells.front()->dialog(), nullptr);
    wells.front()->userPicked(QColor(7, 8, 9));
    pane.reset();
    platform::DispatchQueue::drainMain();
    settle();
}

} // namespace
} // namespace properties_tests
