#include "MBWVideo2/Model/Scene/Scene.h"

namespace mbw {

namespace {
// Main thread only, like the recipes that take colours.
int& colourIndex() {
    static int index = 0;
    return index;
}
} // namespace

const std::vector<QColor>& Scene::colourCircle() {
    // The system palette's orange, yellow, green, teal, blue, purple and pink.
    static const std::vector<QColor> colours{
        QColor(255, 149, 0), QColor(255, 204, 0), QColor(40, 205, 65),  QColor(89, 173, 196),
        QColor(0, 122, 255), QColor(175, 82, 222), QColor(255, 45, 85),
    };
    return colours;
}

int Scene::lastAddedSceneColor() {
    return colourIndex();
}

void Scene::setLastAddedSceneColor(int index) {
    const int count = int(colourCircle().size());
    colourIndex() = ((index % count) + count) % count;
}

QColor Scene::chooseNextColor() {
    const QColor colour = colourCircle()[std::size_t(colourIndex())];
    setLastAddedSceneColor(colourIndex() + 1);
    return colour;
}

Scene Scene::setStreamColorToDefault() {
    color = chooseNextColor();
    return *this;
}

} // namespace mbw
