/*
 * Checks the order of the scene colours and how the position in the cycle wraps. That position is
 * one static index shared by the whole process, so each test sets it before taking a colour.
 */
#include "MBWVideo2/Model/Scene/Scene.h"

#include "SceneTestSupport.h"

namespace {

using mbw::Scene;

TEST(ColourCycle, EightColoursWrapAroundAfterTheSeventh) {
    Scene::setLastAddedSceneColor(0);
    const std::vector<QColor> expected{
        QColor(255, 149, 0),  // orange
        QColor(255, 204, 0),  // yellow
        QColor(40, 205, 65),  // green
        QColor(89, 173, 196), // teal
        QColor(0, 122, 255),  // blue
        QColor(175, 82, 222), // purple
        QColor(255, 45, 85),  // pink
        QColor(255, 149, 0),  // orange again
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Scene::chooseNextColor(), expected[i]) << "call " << i + 1;
    // Eight steps from 0 around seven colours end at 8 % 7 = 1.
    EXPECT_EQ(Scene::lastAddedSceneColor(), 1);
}

TEST(ColourCycle, IndexStaysInsideTheCircle) {
    Scene::setLastAddedSceneColor(6);
    EXPECT_EQ(Scene::chooseNextColor(), Scene::colourCircle()[6]);
    EXPECT_EQ(Scene::lastAddedSceneColor(), 0);
    // The remainder of -1 is negative in C++, so the setter adds the count: (-1 + 7) % 7 = 6.
    Scene::setLastAddedSceneColor(-1);
    EXPECT_EQ(Scene::lastAddedSceneColor(), 6);
    // 15 % 7 = 1, two full rounds further on.
    Scene::setLastAddedSceneColor(15);
    EXPECT_EQ(Scene::lastAddedSceneColor(), 1);
}

TEST(ColourCycle, SetStreamColorToDefaultTakesTheNextColourAndReturnsTheChangedScene) {
    Scene::setLastAddedSceneColor(3);
    Scene scene(QStringLiteral("s"), {});
    const Scene returned = scene.setStreamColorToDefault();
    EXPECT_EQ(scene.color, Scene::colourCircle()[3]);
    // The call changes `scene` in place and returns a copy of it, so both must agree.
    EXPECT_EQ(returned, scene);
    EXPECT_EQ(Scene::lastAddedSceneColor(), 4);
}

} // namespace
