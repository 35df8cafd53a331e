// Until the delegate's application-audio code is in the tree: the switcher's calls, answered by doing nothing.
// Built into the actions tests only while app/Delegate/AppDelegateAppAudio.cpp does not exist.
#include "app/Delegate/AppDelegate.h"

namespace mbw {

void AppDelegate::lastSeenDefaultOutputDeviceIsNow(const std::shared_ptr<AudioDevice>&) {}
void AppDelegate::captureDisabledBecauseDriverDevicesAreGone() {}
void AppDelegate::captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(const MBWError&) {}
bool AppDelegate::previewDeviceHasGoneDoYouHaveAReplacement(std::shared_ptr<AudioDevice>&) {
    return false;
}
void AppDelegate::failedToRestartPreviewWhileTryingToRecover(MBWError*) {}
void AppDelegate::playthroughFailedToStart(const MBWError&) {}
void AppDelegate::stateMachineStartingPausePreview(bool&) {}
void AppDelegate::coreAudioHasRestarted() {}
void AppDelegate::coreAudioRestartRecoveredSuccessfully() {}

} // namespace mbw
