#include "MBWAudioCaptureAPI/Device/testing/ScriptedAppAudio.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

namespace mbw {

QString describeDevice(const std::shared_ptr<AudioDevice>& device) {
    return device ? device->deviceUID() : QStringLiteral("null");
}

// ---- Switcher

void ScriptedAppAudioSwitcher::record(const QString& call) {
    // Takes the lock itself, so callers in this class must record before they lock mutex_; the
    // mutex is not recursive and would deadlock.
    std::lock_guard lock(mutex_);
    calls_.append(call);
}

void ScriptedAppAudioSwitcher::failSwitchOnWith(const QString& text) {
    std::lock_guard lock(mutex_);
    // Whether a text is present decides the outcome, not what it says: an empty one makes
    // switch-ons fail as well.
    switchOnFailure_ = text;
}

void ScriptedAppAudioSwitcher::succeedSwitchOn() {
    std::lock_guard lock(mutex_);
    switchOnFailure_.reset();
}

void ScriptedAppAudioSwitcher::setPlaythroughSession(std::shared_ptr<LevelSource> session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
}

void ScriptedAppAudioSwitcher::setActualPhysicalPreviewOutputDevice(std::shared_ptr<AudioDevice> device) {
    std::lock_guard lock(mutex_);
    physicalDevice_ = std::move(device);
}

bool ScriptedAppAudioSwitcher::deliver(const std::optional<platform::AudioBuffer>& buffer) const {
    AudioTap tap;
    {
        std::lock_guard lock(mutex_);
        // The tap is copied under the lock and called without it, so it may call back into the
        // switcher, even to replace itself. A replacement takes effect with the next deliver().
        tap = tap_;
    }
    if (!tap)
        return false;
    // An absent buffer is passed on as it is. The call is synchronous, so the tap has finished
    // when deliver() returns true.
    tap(buffer);
    return true;
}

QStringList ScriptedAppAudioSwitcher::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void ScriptedAppAudioSwitcher::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

AppAudioCaptureDeviceSwitcherDelegate* ScriptedAppAudioSwitcher::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

bool ScriptedAppAudioSwitcher::hasTap() const {
    std::lock_guard lock(mutex_);
    // A tap that was set but is itself empty counts as none, the same test that deliver() makes.
    return bool(tap_);
}

std::shared_ptr<AudioDevice> ScriptedAppAudioSwitcher::audioPreviewDevice() const {
    std::lock_guard lock(mutex_);
    return previewDevice_;
}

void ScriptedAppAudioSwitcher::setDelegate(AppAudioCaptureDeviceSwitcherDelegate* delegate) {
    std::lock_guard lock(mutex_);
    // Neither this nor setAudioTap() adds to the call log; a test sees their effect through
    // delegate() and hasTap(). The delegate is a plain pointer that is not owned.
    delegate_ = delegate;
}

void ScriptedAppAudioSwitcher::setAudioTap(AudioTap tap) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
}

void ScriptedAppAudioSwitcher::setAudioPreviewDevice(std::shared_ptr<AudioDevice> device) {
    // Recorded first, while `device` still holds its value; after the move below there would be no
    // UID left to describe.
    record(QStringLiteral("setAudioPreviewDevice ") + describeDevice(device));
    std::lock_guard lock(mutex_);
    previewDevice_ = std::move(device);
}

void ScriptedAppAudioSwitcher::setPreviewAudioDevice(std::shared_ptr<AudioDevice> device) {
    // Stores into the same field as setAudioPreviewDevice() but does not forward to it, so one
    // call leaves one log line, with the name that was really used.
    record(QStringLiteral("setPreviewAudioDevice ") + describeDevice(device));
    std::lock_guard lock(mutex_);
    previewDevice_ = std::move(device);
}

std::shared_ptr<AudioDevice> ScriptedAppAudioSwitcher::actualPhysicalPreviewOutputDevice() const {
    std::lock_guard lock(mutex_);
    return physicalDevice_;
}

bool ScriptedAppAudioSwitcher::switchOutputToCaptureDevice(MBWError* error) {
    record(QStringLiteral("switchOn"));
    std::lock_guard lock(mutex_);
    // The attempt is in the log even when it fails. A failure leaves switched_ alone, so after one
    // good and one failed switch-on, a plain switch back still returns true.
    if (switchOnFailure_) {
        MBWError::create(error, *switchOnFailure_);
        return false;
    }
    switched_ = true;
    return true;
}

bool ScriptedAppAudioSwitcher::putBackOutputLeftByGoneCopy() {
    record(QStringLiteral("putBackLeftOutput"));
    // Reports that nothing was put back, whatever was scripted, and leaves switched_ untouched.
    return false;
}

bool ScriptedAppAudioSwitcher::switchOutputToPreviousDefaultDevice(bool force) {
    record(force ? QStringLiteral("switchBack force") : QStringLiteral("switchBack"));
    std::lock_guard lock(mutex_);
    // Without force, only the first switch back after a good switch-on succeeds: on, back, back
    // gives true, true, false. With force it returns true even if nothing was switched.
    if (!force && !switched_)
        return false;
    switched_ = false;
    return true;
}

void ScriptedAppAudioSwitcher::setPreviewRunning(bool running) {
    record(running ? QStringLiteral("previewRunning true") : QStringLiteral("previewRunning false"));
}

std::shared_ptr<LevelSource> ScriptedAppAudioSwitcher::playthroughSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

// ---- Level monitor

void ScriptedLevelsMonitor::failMonitorWith(const QString& text) {
    std::lock_guard lock(mutex_);
    // No method takes this back, so it holds for the rest of the monitor's life.
    monitorFailure_ = text;
}

void ScriptedLevelsMonitor::pass() {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        // Goes by the map, so listeners run in order of their ids, not in the order they were
        // added. running_ is not looked at: a pass reaches them before start() and after stop()
        // too. Copying lets a listener call addListener() without a deadlock.
        for (const auto& [id, listener] : listeners_)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener({});
}

QStringList ScriptedLevelsMonitor::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void ScriptedLevelsMonitor::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

QStringList ScriptedLevelsMonitor::listenerIds() const {
    std::lock_guard lock(mutex_);
    QStringList ids;
    for (const auto& [id, listener] : listeners_)
        ids.append(id);
    return ids;
}

bool ScriptedLevelsMonitor::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::vector<std::shared_ptr<platform::CaptureSession>> ScriptedLevelsMonitor::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

void ScriptedLevelsMonitor::monitor(const std::vector<std::shared_ptr<AudioDevice>>& devices) {
    std::lock_guard lock(mutex_);
    // Logged before the throw, so a failing call is seen as well: two devices give "monitor 2".
    // Only the count is kept, not the devices.
    calls_.append(QStringLiteral("monitor %1").arg(devices.size()));
    if (monitorFailure_)
        throw MBWError::errorWithMessage(*monitorFailure_);
}

void ScriptedLevelsMonitor::setSessions(std::vector<std::shared_ptr<platform::CaptureSession>> sessions) {
    std::lock_guard lock(mutex_);
    // The size has to be read before the vector is moved from.
    calls_.append(QStringLiteral("setSessions %1").arg(sessions.size()));
    sessions_ = std::move(sessions);
}

void ScriptedLevelsMonitor::setLevelSources(std::vector<std::shared_ptr<LevelSource>> sources) {
    std::lock_guard lock(mutex_);
    calls_.append(QStringLiteral("setLevelSources %1").arg(sources.size()));
}

void ScriptedLevelsMonitor::start() {
    std::lock_guard lock(mutex_);
    calls_.append(QStringLiteral("start"));
    // Just a flag, no timer behind it. Repeated starts and stops are each logged.
    running_ = true;
}

void ScriptedLevelsMonitor::stop() {
    std::lock_guard lock(mutex_);
    calls_.append(QStringLiteral("stop"));
    running_ = false;
}

void ScriptedLevelsMonitor::addListener(const QString& id, Listener listener) {
    std::lock_guard lock(mutex_);
    // Adding under a known id replaces the listener but logs again: two adds of "meter" leave two
    // log lines and one entry in listenerIds().
    calls_.append(QStringLiteral("addListener ") + id);
    listeners_[id] = std::move(listener);
}

// ---- Sheets

ScriptedInstallerSheet::ScriptedInstallerSheet(std::shared_ptr<ScriptedSheetLog> log, std::size_t index)
    : log_(std::move(log)), index_(index) {}

// entry() finds the log entry by index on each use. A kept pointer or reference would dangle once
// making another sheet lets the vector reallocate.
void ScriptedInstallerSheet::setupForUninstall() { entry().uninstallMode = true; }

bool ScriptedInstallerSheet::isUninstallMode() const { return entry().uninstallMode; }

// Holds only the latest root, while the upgrade checks below are kept one by one.
void ScriptedInstallerSheet::presentAsSheet(QWidget* root) { entry().presentedOver = root; }

void ScriptedInstallerSheet::checkForDriverUpgradeShowMessageIfNoUpgrade(bool showMessage, QWidget* root) {
    entry().upgradeChecks.emplace_back(showMessage, root);
}

ScriptedAppAudio ScriptedAppAudio::make() {
    ScriptedAppAudio audio;
    audio.switcher = std::make_shared<ScriptedAppAudioSwitcher>();
    audio.monitor = std::make_shared<ScriptedLevelsMonitor>();
    audio.sheets = std::make_shared<ScriptedSheetLog>();
    audio.parts.switcher = audio.switcher;
    audio.parts.levelsMonitor = audio.monitor;
    // The lambda shares ownership of the log, so parts can be used after the ScriptedAppAudio
    // itself is gone.
    audio.parts.makeInstallerSheet = [log = audio.sheets]() -> std::unique_ptr<MBWNewHALDriverInstallerViewController> {
        // The entry must exist before the sheet that refers to it: the first call grows the log to
        // 1 and hands out index 0, the second hands out index 1.
        log->sheets.emplace_back();
        return std::make_unique<ScriptedInstallerSheet>(log, log->sheets.size() - 1);
    };
    return audio;
}

} // namespace mbw
