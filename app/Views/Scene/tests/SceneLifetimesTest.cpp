// The scene list and the selector outlive nothing they started: fades and glides still running when the views go,
// and undo storms while they are shown, under the sanitizers.
#include "ScenesFixture.h"

#include "app/Views/Scene/ListDropOutline.h"
#include "app/Views/Scene/SceneSelector.h"
#include "app/Views/Scene/ScenesListEditor.h"

#include <QListView>
#include <QPushButton>

namespace scene_tests {
namespace {

// These tests assert nothing: they pass when no crash or sanitizer report comes while leftover
// work runs on the clock.
class Lifetimes : public ScenesFixture {};

TEST_F(Lifetimes, OutlineFadeOutlivesList) {
    make(scenesNamed({QStringLiteral("One")}));
    auto editor = std::make_unique<ScenesListEditor>(scenes, ButtonPosition::below, false);
    editor->show();
    editor->dropOutline()->setActive(true);
    // 50 ms leaves the fade under way, so the editor is destroyed in the middle of it; the 500 ms
    // that follow run whatever the fade left on the clock.
    advance(std::chrono::milliseconds(50));
    editor.reset();
    advance(std::chrono::milliseconds(500));
}

TEST_F(Lifetimes, SelectorGlideOutlivesSelector) {
    make(scenesNamed({QStringLiteral("One"), QStringLiteral("Two")}));
    auto window = std::make_unique<QWidget>();
    // The window owns the selector through the parent pointer, so resetting the window deletes
    // both.
    new SceneSelector(scenes, window.get());
    window->resize(600, 80);
    window->show();
    settle();
    store->dispatch(WorldActions::Scenes{SceneListActions::Select{list().scenes[1].id()}});
    settle();
    advance(std::chrono::milliseconds(50));
    window.reset();
    advance(std::chrono::milliseconds(1000));
}

TEST_F(Lifetimes, UndoStorm) {
    make(scenesNamed({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
    auto editor = std::make_unique<ScenesListEditor>(scenes, ButtonPosition::below, false);
    auto window = std::make_unique<QWidget>();
    new SceneSelector(scenes, window.get());
    window->show();
    editor->show();
    settle();
    // Each round adds one scene and removes up to two, so the three starting scenes are gone after
    // the third round (2, 1, 0) and later rounds also try a removal on an empty list.
    for (int i = 0; i < 30; ++i) {
        addNewScene(scenes);
        removeSelectedScene(scenes);
        removeSelectedScene(scenes);
    }
    // 200 exceeds the 90 commands above, so undo and then redo also run past the ends of their
    // stacks.
    for (int i = 0; i < 200; ++i)
        store->undoManager()->undo();
    for (int i = 0; i < 200; ++i)
        store->undoManager()->redo();
    settle();
    advance(std::chrono::milliseconds(1000));
}

} // namespace
} // namespace scene_tests
