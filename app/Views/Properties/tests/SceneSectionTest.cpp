// The scene section over the application's store: name edits and colour picks reach the store at once and add no
// undo step; a pick goes to the scene selected in the store, and nowhere without one; undo and redo show again.

#include "PropertiesFixture.h"

#include "app/Views/Helpers/WrappedColorWell.h"
#include "app/Views/Properties/PropertyRows.h"
#include "app/Views/Properties/SceneSection.h"

#include <QLineEdit>
#include <QTest>

namespace properties_tests {
namespace {

class SceneSectionTest : public PropertiesFixture {
protected:
    // The store with scene "One" selected, and the section over it.
    void make(bool selectOne = true) {
        WorldState state = twoScenes();
        one.color = QColor(Qt::red);
        state.scenes.scenes.front().color = one.color;
        if (selectOne)
            state.scenes.setSelectedScene(state.scenes.scenes.front());
        makeStore(state);
        scene = sceneSlice(scenes, one);
        section = std::make_unique<SceneSection>(scene);
        section->show();
        settle();
    }

    QLineEdit* nameField() const { return section->findChild<StringProperty*>()->field(); }
    WrappedColorWell* well() const { return section->findChild<ColourProperty*>()->well(); }

    void pick(const QColor& colour) {
        well()->userPicked(colour);
        settle();
    }

    std::unique_ptr<SceneSection> section;
};

TEST_F(SceneSectionTest, NameEditsChangeTheSceneAtOnceWithoutUndoSteps) {
    make();
    const std::size_t steps = store->undoManager()->undoCount();
    nameField()->setFocus();
    nameField()->end(false);
    QTest::keyClicks(nameField(), QStringLiteral("!?"));
    settle();
    EXPECT_EQ(current(one).name, QStringLiteral("One!?"));
    EXPECT_EQ(nameField()->text(), QStringLiteral("One!?"));
    EXPECT_EQ(store->undoManager()->undoCount(), steps);

    nameField()->clear();
    QTest::keyClicks(nameField(), QStringLiteral("<i>x</i>"));
    settle();
    EXPECT_EQ(current(one).name, QStringLiteral("<i>x</i>"));
    EXPECT_EQ(current(two).name, QStringLiteral("Two"));
    EXPECT_EQ(store->undoManager()->undoCount(), steps);
}

TEST_F(SceneSectionTest, APickChangesTheSelectedScenesColourOnceWithoutUndoSteps) {
    make();
    const std::size_t steps = store->undoManager()->undoCount();
    int published = 0;
    auto token = store->statePublisher().sink([&](const WorldState&) { ++published; });
    published = 0;

    pick(QColor(Qt::blue));
    EXPECT_EQ(current(one).color, QColor(Qt::blue));
    EXPECT_EQ(current(two).color, two.color);
    EXPECT_EQ(current(one).name, QStringLiteral("One"));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(store->undoManager()->undoCount(), steps);
    EXPECT_EQ(well()->color(), QColor(Qt::blue));

    // The colour the scene has: nothing sent.
    pick(QColor(Qt::blue));
    EXPECT_EQ(published, 1);
}

TEST_F(SceneSectionTest, APickWithoutASelectedSceneSendsNothing) {
    make(false);
    int published = 0;
    auto token = store->statePublisher().sink([&](const WorldState&) { ++published; });
    published = 0;
    pick(QColor(Qt::green));
    EXPECT_EQ(published, 0);
    EXPECT_EQ(current(one).color, QColor(Qt::red));
}

TEST_F(SceneSectionTest, APickGoesToTheSceneSelectedInTheStore) {
    make();
    // The store's selection moves on while this section still shows "One".
    dispatch(scenesAction(SceneListActions::Select{two.id()}));
    pick(QColor(Qt::yellow));
    EXPECT_EQ(current(two).color, QColor(Qt::yellow));
    EXPECT_EQ(current(one).color, QColor(Qt::red));
}

TEST_F(SceneSectionTest, UndoAndRedoShowTheRestoredValues) {
    make();
    dispatch(OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{QStringLiteral("Renamed")}),
             QStringLiteral("Rename"));
    dispatch(OveltaVidmixStore::worldAction(one, SceneActions::ChangeColor{QColor(Qt::cyan)}),
             QStringLiteral("Recolour"));
    EXPECT_EQ(nameField()->text(), QStringLiteral("Renamed"));
    EXPECT_EQ(well()->color(), QColor(Qt::cyan));

    store->undoManager()->undo();
    store->undoManager()->undo();
    settle();
    EXPECT_EQ(nameField()->text(), QStringLiteral("One"));
    EXPECT_EQ(well()->color(), QColor(Qt::red));
    store->undoManager()->redo();
    settle();
    EXPECT_EQ(nameField()->text(), QStringLiteral("Renamed"));

    // A pick after undo writes the picked colour, and is itself no undo step.
    const std::size_t steps = store->undoManager()->undoCount();
    pick(QColor(Qt::darkBlue));
    EXPECT_EQ(current(one).color, QColor(Qt::darkBlue));
    EXPECT_EQ(current(one).name, QStringLiteral("Renamed"));
    EXPECT_EQ(store->undoManager()->undoCount(), steps);
}

} // namespace
} // namespace properties_tests
