/*
 * Turns ready-made scenes into a run of actions on the caller's scene-list slice, keeping no state
 * of its own. Sets that replace the scenes dispatch ClearAll before the first Add, so the new
 * scenes meet an emptied list; the connected-screens set skips that step. Each scene is one
 * separate Add, wrapped unselected and tagged with the operation it came from. The work of both
 * screen sets ends in a shared loop over the displays other than the main one.
 */
#include "app/Model/Store/StoreDefaults.h"

#include "MBWShared2/Screens/Screens.h"
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <source_location>

namespace mbw {

namespace {

// The action's source names the operation that dispatched it.
ActionSource from(const char* operation, std::source_location where = std::source_location::current()) {
    // The default argument is evaluated where from() is called, so the recorded line is that of
    // the dispatch, not of this helper.
    return ActionSource{where.file_name(), operation, static_cast<int>(where.line()), std::nullopt};
}

constexpr const char* kReset = "resetAndClearAllScenes(scene:)";
constexpr const char* kNewUser = "newUserDefaults(scene:canvasSize:)";
constexpr const char* kRebuild = "rebuildZorvansDefaultScenes(scene:canvasSize:)";
constexpr const char* kAddScreens = "addAllConnectedScreens(scene:canvasSize:)";

// Added unselected: the list selects a scene it adds only while none is selected.
SceneListActions add(const Scene& scene) { return SceneListActions::Add{scene, false}; }

// The scenes of the screens other than the main display, in the list's order, named after each screen. Without a
// main display every screen counts as other.
void addOtherScreens(const std::shared_ptr<SceneListSlice>& scene, const QSizeF& canvasSize, const char* operation) {
    // Works on its own copy of the layout, so the loop does not depend on what the dispatches
    // below set off.
    const platform::ScreenLayout layout = ScreenListSnapshot::layout();
    for (const platform::Screen& screen : layout.screens) {
        // With displays 1, 2 and 3 and main display 1, scenes are added for 2 and 3. Matching is
        // by display id, not by position in the list.
        if (layout.mainDisplayID && screen.displayID == *layout.mainDisplayID)
            continue;
        scene->dispatch(add(Scene::sceneWithScreenAndDeviceInput(screen, screen.displayName, canvasSize)),
                        from(operation));
    }
}

void clearAll(const std::shared_ptr<SceneListSlice>& scene, const QString& undoName, const char* operation) {
    scene->dispatch(SceneListActions::ClearAll{}, undoName, from(operation));
}

} // namespace

void StoreDefaults::resetAndClearAllScenes(const std::shared_ptr<SceneListSlice>& scene) {
    MBW_ASSERT_MAIN_QUEUE();
    clearAll(scene, QStringLiteral("Clear all Scenes"), kReset);
}

void StoreDefaults::newUserDefaults(const std::shared_ptr<SceneListSlice>& scene, const QSizeF& canvasSize) {
    MBW_ASSERT_MAIN_QUEUE();
    // Goes through the public reset, so the clearing step carries that operation's undo name and
    // source; only the Adds below are tagged kNewUser.
    resetAndClearAllScenes(scene);

    // All six are built before the first is dispatched. A builder that yields no scene leaves an
    // empty entry, which the loop passes over; the titles are fixed, so the others keep their
    // numbers.
    const std::optional<Scene> firstRun[] = {
        Scene::sceneWithBackground(QStringLiteral("Scene 1 - Intro"), QStringLiteral("Blackboard.jpg"), canvasSize),
        Scene::sceneWithBackgroundAndFirstDeviceInput(QStringLiteral("Scene 2 - Camera"),
                                                      QStringLiteral("Blackboard.jpg"), canvasSize),
        Scene::sceneWithBackgroundAndFirstDeviceInput(QStringLiteral("Scene 3 - Camera"),
                                                      QStringLiteral("Color-Gradient.jpg"), canvasSize),
        Scene::sceneWithBackground(QStringLiteral("Scene 4 - Empty"), QStringLiteral("Textile.jpg"), canvasSize),
        Scene::sceneWith(QStringLiteral("Scene 5 - Placeholder 1"), canvasSize),
        Scene::sceneWith(QStringLiteral("Scene 6 - Placeholder 2"), canvasSize),
    };
    for (const auto& made : firstRun)
        if (made)
            scene->dispatch(add(*made), from(kNewUser));
}

void StoreDefaults::rebuildZorvansDefaultScenes(const std::shared_ptr<SceneListSlice>& scene,
                                                const QSizeF& canvasSize) {
    MBW_ASSERT_MAIN_QUEUE();
    // One reading of the screens for the whole set.
    const ScreenListSnapshot screens;
    clearAll(scene, QStringLiteral("Reset to Defaults"), kRebuild);
    scene->dispatch(add(Scene::sceneWithMainScreenAndMainDeviceInput(QStringLiteral("Main Screen"), canvasSize)),
                    from(kRebuild));
    scene->dispatch(add(Scene::sceneWithUnicorn(QStringLiteral("The Unicorn"))), from(kRebuild));
    // Without a first device there is no "Main Camera" scene, and the set simply goes on.
    if (const auto camera = Scene::sceneWithFirstDeviceInput(QStringLiteral("Main Camera"), canvasSize))
        scene->dispatch(add(*camera), from(kRebuild));

    // Starts at 2 and rises after each use, so two further devices become "Camera 2" and "Camera
    // 3".
    int number = 2;
    for (const auto& device : AVCaptureDeviceExtensions::discoverOtherDevices())
        scene->dispatch(add(Scene::sceneWithDeviceInput(device, QStringLiteral("Camera %1").arg(number++), canvasSize)),
                        from(kRebuild));

    addOtherScreens(scene, canvasSize, kRebuild);
}

void StoreDefaults::addAllConnectedScreens(const std::shared_ptr<SceneListSlice>& scene, const QSizeF& canvasSize) {
    MBW_ASSERT_MAIN_QUEUE();
    const ScreenListSnapshot screens;
    // Nothing is cleared here, so this first Add carries the undo name.
    scene->dispatch(add(Scene::sceneWithMainScreenAndMainDeviceInput(QStringLiteral("Main Screen"), canvasSize)),
                    QStringLiteral("Add connected Screens"), from(kAddScreens));
    addOtherScreens(scene, canvasSize, kAddScreens);
}

} // namespace mbw
