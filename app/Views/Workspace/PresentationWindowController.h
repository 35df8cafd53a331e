#pragma once
// The presentation window shows the program output, filling the window; while it is open a title-less strip of
// scene buttons (PresentationControl), with the recording's notice under them while there is one, sits centred
// 8 points above it and follows it (its frame, and the strip's own size). At most one of each. While the
// window covers a screen (full screen, or as large), the window manager keeps it above other programs' windows.
//
//   PresentationWindowController::showPresentation(renderer->renderingPreview(), sceneListSlice);
//   PresentationWindowController::hidePresentation();   // closes both, drops both
//
// Main thread only.

#include "app/Views/Workspace/GeneralWindowController.h"

#include "app/Model/Store/OveltaVidmixStore.h"

#include "MBWVideo2/Model/Scene/RenderingPreview.h"

#include <QRect>

#include <memory>

namespace mbw {

class PresentationWindowController final : public GeneralWindowController {
    Q_OBJECT

public:
    // Null while no presentation window exists.
    static std::shared_ptr<PresentationWindowController> shared();

    // Makes the window and its strip when there is none, else brings the window to the front.
    static void showPresentation(const std::shared_ptr<RenderingPreviewObservable>& previewer,
                                 const std::shared_ptr<SceneListSlice>& sceneList);
    // Closes the window and the strip, whether or not the window is visible (minimised included), and drops both.
    // Nothing when there is no presentation.
    static void hidePresentation();

    // The presentation window full screen on the screen it is on, or out of full screen back to its frame before,
    // and to the front (out of the task bar too). While it fills the screen the window manager keeps it above
    // other programs' windows. Nothing while no presentation window is shown.
    static void toggleFullScreen();
    // Whether there is a presentation window shown (minimised too) that toggleFullScreen() acts on.
    static bool canToggleFullScreen();
    // Whether that window is full screen now; false without one.
    static bool isFullScreen();
};

class PresentationControl final : public GeneralWindowController {
    Q_OBJECT

public:
    // Null while no strip exists.
    static std::shared_ptr<PresentationControl> shared();
    static void setShared(std::shared_ptr<PresentationControl> controller);

    static void showControlStrip(const std::shared_ptr<SceneListSlice>& sceneList, QWidget* presentationWindow);
    // Follows the window's frame from now on (its current frame at once).
    virtual void followPresentationWindow(QWidget* presentationWindow);
    // Moves the strip so that its horizontal centre is the frame's and its bottom edge 8 points above the frame's
    // top edge (frames in screen coordinates, y down, window frames included), then as little as needed to keep it
    // whole within the usable area of the screen holding most of the frame; nothing when within 1 point.
    void placeAbove(const QRect& presentationFrame);
    // The same for a frame in fractions; a frame that gives no number (NaN, infinite) leaves the strip alone.
    void placeAbove(const QRectF& presentationFrame);

    // The frame observation (separate from the base's subscriptions).
    platform::CancellableSet followSubscriptions;
};

} // namespace mbw
