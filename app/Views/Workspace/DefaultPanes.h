#pragma once
// The stand-in panes of WorkspaceSlots::defaults() that tests look into, and the program output view they share
// with the presentation window.
//
// Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"

#include "MBWVideo2/Model/Scene/RenderingPreview.h"

#include <QPushButton>
#include <QWidget>

#include <memory>
#include <vector>

namespace mbw {

// The program output filling the view; plain black without one.
QWidget* programOutputView(const std::shared_ptr<RenderingPreviewObservable>& output, QWidget* parent = nullptr);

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
