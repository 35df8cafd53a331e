// Do-nothing stand-ins for the shell's window classes and application-audio code, which are not in this tree yet:
// the toolbar and button tests make a delegate but never open a window or touch application audio. Remove this
// file once those parts are merged.

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

namespace mbw {

AppAudioParts makeAppAudioParts() { return {}; }

void AppDelegate::setupAppAudio() {}
void AppDelegate::installAppAudio() {}
void AppDelegate::upgradeAppAudio() {}
void AppDelegate::uninstallAppAudio() {}
void AppDelegate::lastSeenDefaultOutputDeviceIsNow(const std::shared_ptr<AudioDevice>&) {}
void AppDelegate::captureDisabledBecauseDriverDevicesAreGone() {}
void AppDelegate::captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(const MBWError&) {}
bool AppDelegate::previewDeviceHasGoneDoYouHaveAReplacement(std::shared_ptr<AudioDevice>&) { return false; }
void AppDelegate::failedToRestartPreviewWhileTryingToRecover(MBWError*) {}
void AppDelegate::playthroughFailedToStart(const MBWError&) {}
void AppDelegate::stateMachineStartingPausePreview(bool&) {}
void AppDelegate::coreAudioHasRestarted() {}
void AppDelegate::coreAudioRestartRecoveredSuccessfully() {}

std::shared_ptr<RenderingPreviewObservable>& WorkspaceSlots::programOutput() {
    static std::shared_ptr<RenderingPreviewObservable> output;
    return output;
}

std::shared_ptr<WorkspaceController> WorkspaceController::shared() { return nullptr; }
void WorkspaceController::showWorkspace(const std::shared_ptr<OveltaVidmixStore>&,
                                        const std::shared_ptr<VideoSettingsSlice>&,
                                        const std::shared_ptr<platform::UndoManager>&,
                                        const std::shared_ptr<GeneralUIState>&,
                                        const std::shared_ptr<MBWCapturerFactory<WorldState>>&) {}

std::shared_ptr<PresentationWindowController> PresentationWindowController::shared() { return nullptr; }
void PresentationWindowController::showPresentation(const std::shared_ptr<RenderingPreviewObservable>&,
                                                    const std::shared_ptr<SceneListSlice>&) {}
void PresentationWindowController::hidePresentation() {}

} // namespace mbw
