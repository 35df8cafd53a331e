/*
 * Keeps one registration for each process identifier and gives the recorded output device back
 * when the last registered process has ended. A repeating timer polls the watched processes and
 * also carries out a pending SIGTERM. Each removal starts a delayed check that ends the daemon if
 * the registry is empty by then. Both ways out meet in exitProcess, which lets only the first
 * through. The state has no lock, so calls belong on the main queue.
 */
#include "MBWAudioDaemon/Service/MBWAudioDaemon.h"

#include "HelperCommon/DaemonProtocol.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include <vector>

namespace mbw::daemon {

using stash::AudioDevice;

namespace {

QByteArray describe(const std::shared_ptr<AudioDevice>& device) {
    return device ? device->deviceDescriptionAndID().toUtf8() : QByteArray("(null)");
}

} // namespace

// The first check comes one interval after construction, not at once.
MBWAudioDaemon::MBWAudioDaemon(std::function<void(int)> exitProcess) : exitProcess_(std::move(exitProcess)) {
    MBW_ASSERT_MAIN_QUEUE();
    MBW_APP_LOG(3, "Initialising %p Version: %2lf", static_cast<const void*>(this), daemonVersionNumber());
    const auto main = platform::DispatchQueue::main();
    processCheckTimer_ = platform::TimerSource::create(main);
    processCheckTimer_->setEventHandler([this] { checkForDeadProcesses(); });
    processCheckTimer_->schedule(platform::saturatingAdd(main->scheduler()->now(), kProcessCheckInterval),
                                 kProcessCheckInterval);
    processCheckTimer_->resume();
}

// Both callbacks capture this, so they are cancelled before the object goes away.
MBWAudioDaemon::~MBWAudioDaemon() {
    processCheckTimer_->cancel();
    if (terminationCheck_)
        terminationCheck_->cancel();
}

double MBWAudioDaemon::daemonVersionNumber() { return MBWAudioDaemonProtocol::MBWAudioDaemonVersionNumber; }

// An ignored capture device leaves an earlier registration of the same process as it was.
void MBWAudioDaemon::registerApp(pid_t pid, std::unique_ptr<WatchedProcess> process, const QString& deviceUID,
                                 bool /*subscribed*/) {
    MBW_ASSERT_MAIN_QUEUE();
    // Never give the output back to a capture device. Judged by the UID, so that it holds too while the audio
    // server is not (yet) reachable and the device is unknown.
    if (AudioDevice::applicationAudioCaptureDeviceIDs().contains(deviceUID))
        return;
    const auto device = AudioDevice::deviceForCoreAudioUID(deviceUID);
    // Assignment also drops the process handle of an earlier registration. A pending exit check is
    // not cancelled here; it counts the registry when it runs and so finds this entry.
    deviceUIDsForThisUser_[pid] = Registration{deviceUID, std::move(process)};
    MBW_APP_LOG(3, "Registered audio device <%s> for PID: %d", describe(device).constData(), int(pid));
}

void MBWAudioDaemon::unregisterApp(pid_t pid) {
    MBW_ASSERT_MAIN_QUEUE();
    deviceUIDsForThisUser_.erase(pid);
    MBW_APP_LOG(3, "Unregistered audio device for PID: %d", int(pid));
    scheduleTerminationCheck();
}

std::optional<QString> MBWAudioDaemon::deviceUIDForPID(pid_t pid) const {
    const auto found = deviceUIDsForThisUser_.find(pid);
    if (found == deviceUIDsForThisUser_.end())
        return std::nullopt;
    return found->second.deviceUID;
}

std::size_t MBWAudioDaemon::numberOfProcesses() const { return deviceUIDsForThisUser_.size(); }

std::map<pid_t, QString> MBWAudioDaemon::registrations() const {
    std::map<pid_t, QString> result;
    for (const auto& [pid, registration] : deviceUIDsForThisUser_)
        result.emplace(pid, registration.deviceUID);
    return result;
}

// Only sets a flag; the next timer tick, at most about one interval away, does the work.
void MBWAudioDaemon::sigTermReceived() {
    MBW_ASSERT_MAIN_QUEUE();
    sigTermCalled_ = true;
}

// A new removal replaces the pending check, so the delay restarts. With removals at 0 and 10
// seconds, the check runs at 25 seconds, not at 15.
void MBWAudioDaemon::scheduleTerminationCheck() {
    if (exited_)
        return;
    if (terminationCheck_)
        terminationCheck_->cancel();
    terminationCheck_ = platform::WorkItem::create([this] { checkIfDaemonShouldTerminate(); });
    platform::DispatchQueue::main()->asyncAfter(kTerminationDelay, terminationCheck_);
}

void MBWAudioDaemon::checkIfDaemonShouldTerminate() {
    MBW_ASSERT_MAIN_QUEUE();
    MBW_APP_LOG(3, "Checking for termination: %ld processes remaining", long(numberOfProcesses()));
    if (numberOfProcesses() == 0) {
        MBW_APP_LOG(3, "No more registered PIDs; terminating");
        exitProcess(0);
    }
}

void MBWAudioDaemon::checkForDeadProcesses() {
    MBW_ASSERT_MAIN_QUEUE();
    if (exited_)
        return;
    // Handled before the search for ended processes, since that search removes registrations whose
    // devices the restore needs.
    if (sigTermCalled_) {
        switchAudioDeviceBackDueToSIGTERM();
        exitProcess(0);
        return;
    }
    // A snapshot: restoring unregisters.
    std::vector<pid_t> ended;
    for (const auto& [pid, registration] : deviceUIDsForThisUser_) {
        switch (registration.process->state()) {
        case ProcessState::running:
            break;
        case ProcessState::terminated:
            ended.push_back(pid);
            break;
        case ProcessState::unknown:
            // Not a sign of death: looked at again at the next tick.
            MBW_APP_LOG(2, "Could not check PID %d; trying again at the next check", int(pid));
            break;
        }
    }
    for (const pid_t pid : ended) {
        MBW_APP_LOG(3, "Found dead process: PID %d", int(pid));
        switchAudioDeviceBackForProcess(pid);
    }
}

// The UID is copied out before unregisterApp erases the entry. The output changes only when no
// registration remains. If A and B have both ended, removing A leaves one entry and the output
// alone; removing B leaves none, and B's device becomes the default.
void MBWAudioDaemon::switchAudioDeviceBackForProcess(pid_t pid) {
    const auto uid = deviceUIDForPID(pid);
    if (!uid)
        return;
    auto device = AudioDevice::deviceForCoreAudioUID(*uid);
    // A device that is unknown or no longer alive is replaced by a fallback output, which may
    // itself be null; then the output stays as it is.
    if (!device || !device->isAlive())
        device = AudioDevice::firstNonAirplayAppleOutputDevice();
    unregisterApp(pid);
    if (numberOfProcesses() == 0 && device) {
        device->makeDefaultOutputDevice();
        MBW_APP_LOG(3, "Switched back to <%s>", describe(device).constData());
    }
}

void MBWAudioDaemon::switchAudioDeviceBackDueToSIGTERM() {
    MBW_APP_LOG(3, "SIGTERM was sent to us. We're putting the audio back to what it was, and terminating ASAP");
    // Goes by ascending process identifier and stops at the first device still alive. Unlike the
    // restore for an ended process, it has no fallback device.
    for (const auto& [pid, registration] : deviceUIDsForThisUser_) {
        const auto device = AudioDevice::deviceForCoreAudioUID(registration.deviceUID);
        if (device && device->isAlive()) {
            MBW_APP_LOG(3, "[due to SIGTERM]: Switching back to: %s", describe(device).constData());
            device->makeDefaultOutputDevice();
            return;
        }
    }
}

void MBWAudioDaemon::exitProcess(int status) {
    if (exited_)
        return;
    // Set before the callback runs, so a nested or later call returns early and no new exit check
    // is scheduled.
    exited_ = true;
    processCheckTimer_->cancel();
    if (terminationCheck_)
        terminationCheck_->cancel();
    exitProcess_(status);
}

} // namespace mbw::daemon
