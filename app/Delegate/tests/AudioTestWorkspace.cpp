/*
 * Builds a workspace controller through the window controller factory, with its own event data and
 * undo manager, and publishes it as the shared one until it is removed.
 */
#include "app/Delegate/tests/AudioTestWorkspace.h"

#include "app/Views/Workspace/WorkspaceController.h"

namespace audio_test {

QWidget* installWorkspace() {
    auto controller = mbw::GeneralWindowController::makeWindowController<mbw::WorkspaceController>(
        QStringLiteral("Workspace"), new QWidget, std::make_shared<mbw::WindowEventData>(),
        std::make_shared<platform::UndoManager>(), mbw::StyleMask::standard);
    mbw::WorkspaceController::setShared(controller);
    return controller->uselessViewController();
}

// Clears only the shared slot; a controller held elsewhere lives on.
void removeWorkspace() { mbw::WorkspaceController::setShared(nullptr); }

} // namespace audio_test
