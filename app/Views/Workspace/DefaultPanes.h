#pragma once
// The stand-in panes of WorkspaceSlots::defaults() that tests look into.
//
// Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"

#include <QPushButton>
#include <QWidget>

#include <memory>
#include <vector>

namespace mbw {

// One checkable push button per scene, in list order, titled with the scene's name; the selected scene's button is
// checked. A press selects its scene (no undo step).
class SceneButtons final : public QWidget {
public:
    explicit SceneButtons(std::shared_ptr<SceneListSlice> sceneList, QWidget* parent = nullptr);

    const std::vector<QPushButton*>& buttons() const { return buttons_; }

private:
    void showScenes(const SceneList& list);
    void press(QPushButton* button);

    std::shared_ptr<SceneListSlice> sceneList_;
    std::vector<QPushButton*> buttons_;
};

} // namespace mbw
