#pragma once
// The ready-made scene sets: clearing every scene, the first-run set, the screens-and-cameras set, and a scene per
// connected screen. Each operation dispatches on the scene-list slice; only its first dispatch carries an undo name
// ("Clear all Scenes", "Reset to Defaults", "Add connected Screens"), the rest go plainly, so the store's rule for
// undo decides how they group. Scenes come from the scene model's builders (Scene::sceneWith...), which read the
// screens, the capture devices and the background pictures afresh at each call.
//
//   StoreDefaults::addAllConnectedScreens(sceneListSlice(store), QSizeF(1920, 1080));
//
// Main thread, like every dispatch into the store.

#include "app/Model/Store/OveltaVidmixStore.h"

#include <QSizeF>

#include <memory>

namespace mbw {

class StoreDefaults {
public:
    StoreDefaults() = delete;

    // Removes every scene.
    static void resetAndClearAllScenes(const std::shared_ptr<SceneListSlice>& scene);
    // Replaces the scenes by the six first-run scenes; the first ends up selected.
    static void newUserDefaults(const std::shared_ptr<SceneListSlice>& scene, const QSizeF& canvasSize);
    // Replaces the scenes by the main screen, the unicorn picture, the built-in camera, every other camera
    // ("Camera 2", "Camera 3" ... whether or not there is a built-in one) and every other screen.
    static void rebuildZorvansDefaultScenes(const std::shared_ptr<SceneListSlice>& scene, const QSizeF& canvasSize);
    // Adds "Main Screen" and one scene per other screen, keeping the scenes there are. "Other" means every screen
    // but the main display (the one carrying the global origin), so the main display is never shown twice and no
    // other display is left out, wherever the key window is.
    static void addAllConnectedScreens(const std::shared_ptr<SceneListSlice>& scene, const QSizeF& canvasSize);
};

} // namespace mbw
