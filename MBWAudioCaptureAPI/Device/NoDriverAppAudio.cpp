/*
 * Fills the application-audio interfaces with parts that work without a capture driver.
 * makeAppAudioParts() creates the switcher and the level monitor at once and supplies a function
 * that creates an installer sheet per call. The switcher stores what it is given and answers false
 * to switching the output on or back. On each timer pass the monitor copies its listeners and
 * calls them with an empty device list. The sheet derives title and text from one mode field, so
 * the mode has to be set before the message is presented.
 */
#include "MBWAudioCaptureAPI/Device/NoDriverAppAudio.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

namespace mbw {

// ---- Switcher

void NoDriverAppAudioSwitcher::setDelegate(AppAudioCaptureDeviceSwitcherDelegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

void NoDriverAppAudioSwitcher::setAudioTap(AudioTap tap) {
    // Nothing is ever captured, so the tap is only kept.
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
}

void NoDriverAppAudioSwitcher::setAudioPreviewDevice(std::shared_ptr<AudioDevice> device) {
    std::lock_guard lock(mutex_);
    previewDevice_ = std::move(device);
}

void NoDriverAppAudioSwitcher::setPreviewAudioDevice(std::shared_ptr<AudioDevice> device) {
    // Forwards without locking: mutex_ is not recursive, and setAudioPreviewDevice() takes it
    // itself.
    setAudioPreviewDevice(std::move(device));
}

std::shared_ptr<AudioDevice> NoDriverAppAudioSwitcher::audioPreviewDevice() const {
    std::lock_guard lock(mutex_);
    return previewDevice_;
}

bool NoDriverAppAudioSwitcher::switchOutputToCaptureDevice(MBWError* error) {
    MBWError::create(error, QString::fromUtf8(kNoDriverText));
    return false;
}

bool NoDriverAppAudioSwitcher::switchOutputToPreviousDefaultDevice(bool) { return false; }

void NoDriverAppAudioSwitcher::setPreviewRunning(bool) {}

// ---- Level monitor

IdleAudioLevelsMonitor::IdleAudioLevelsMonitor(std::shared_ptr<platform::DispatchQueue> queue)
    : timer_(platform::TimerSource::create(queue ? std::move(queue) : platform::DispatchQueue::global())) {
    // The timer holds the monitor weakly through this raw pointer only while it is resumed; cancel() in the
    // destructor waits for a running pass.
    timer_->setEventHandler([this] { pass(); });
}

// The cancel has to come in the body, before any field goes: timer_ is declared ahead of mutex_
// and listeners_, so its own destruction comes after theirs, and a pass uses both.
IdleAudioLevelsMonitor::~IdleAudioLevelsMonitor() { timer_->cancel(); }

void IdleAudioLevelsMonitor::monitor(const std::vector<std::shared_ptr<AudioDevice>>& devices) {
    std::lock_guard lock(mutex_);
    devices_ = devices;
}

void IdleAudioLevelsMonitor::setSessions(std::vector<std::shared_ptr<platform::CaptureSession>> sessions) {
    std::lock_guard lock(mutex_);
    sessions_ = std::move(sessions);
}

void IdleAudioLevelsMonitor::start() {
    std::lock_guard lock(mutex_);
    // A second start() must not schedule again, which would shift the passes, nor resume a timer
    // that is already resumed.
    if (running_)
        return;
    const platform::Duration period = platform::secondsToDuration(kPeriodSeconds);
    // The first pass comes one period after the start, not at once: started at 0, passes fall at
    // 1/15 s, 2/15 s and so on, which makes 15 in the first second.
    timer_->schedule(platform::saturatingAdd(platform::Scheduler::defaultScheduler()->now(), period), period);
    timer_->resume();
    running_ = true;
}

void IdleAudioLevelsMonitor::stop() {
    std::lock_guard lock(mutex_);
    // Only a resumed timer is suspended, so resume and suspend stay paired however often stop() is
    // called or when it comes before any start().
    if (running_)
        timer_->suspend();
    running_ = false;
}

bool IdleAudioLevelsMonitor::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void IdleAudioLevelsMonitor::addListener(const QString& id, Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_[id] = std::move(listener);
}

void IdleAudioLevelsMonitor::pass() {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        // The copy fixes who is called in this pass: a listener replaced meanwhile may still get
        // this one call, and its successor starts with the next pass.
        for (const auto& [id, listener] : listeners_)
            listeners.push_back(listener);
    }
    // No lock while a listener runs: it may add itself again.
    for (const auto& listener : listeners)
        if (listener)
            listener({});
}

// ---- Installer sheet

NoDriverInstallerSheet::NoDriverInstallerSheet() = default;

NoDriverInstallerSheet::~NoDriverInstallerSheet() = default;

void NoDriverInstallerSheet::setupForUninstall() { mode_ = Mode::uninstall; }

QString NoDriverInstallerSheet::title() const {
    switch (mode_) {
    case Mode::install:
        return QCoreApplication::translate("AppAudio", "Audio Driver Installer");
    case Mode::uninstall:
        return QCoreApplication::translate("AppAudio", "Audio Driver Uninstaller");
    case Mode::upgrade:
        return QCoreApplication::translate("AppAudio", "MBW Audio Driver Upgrader");
    }
    // Reached only if mode_ holds none of the enumerators. The switch has no default, so a
    // compiler can warn when a new mode is left out here or in text().
    return {};
}

QString NoDriverInstallerSheet::text() const {
    switch (mode_) {
    case Mode::install:
        return QCoreApplication::translate("AppAudio",
                                           "The application-audio driver cannot be installed from this version yet.");
    case Mode::uninstall:
        return QCoreApplication::translate("AppAudio",
                                           "The application-audio driver cannot be uninstalled from this version yet.");
    case Mode::upgrade:
        return QCoreApplication::translate("AppAudio",
                                           "The application-audio driver cannot be upgraded from this version yet.");
    }
    return {};
}

void NoDriverInstallerSheet::presentAsSheet(QWidget* root) {
    if (!root)
        return;
    // Owned by the window: it outlives this sheet object, which its maker may drop at once.
    auto* box = new QMessageBox(QMessageBox::Information, title(), title(), QMessageBox::Ok, root->window());
    // The title already serves as the box's window title and main text; the full sentence goes
    // below it as the informative text.
    box->setInformativeText(text());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // shown_ is a QPointer, so it turns null by itself once the closed box is deleted. A further
    // call while a box is open makes another one, and shown_ then follows the newer.
    shown_ = box;
    // open() returns at once instead of running an event loop of its own, so the caller goes on
    // while the message is up.
    box->open();
}

void NoDriverInstallerSheet::checkForDriverUpgradeShowMessageIfNoUpgrade(bool, QWidget* root) {
    const auto driver = stash::AudioDevice::mbwAudioCaptureHALDevice();
    // A device that is absent and one that is no longer alive end the same way: no message, and
    // the mode stays as it was.
    if (!driver || !driver->isAlive())
        return;
    // Set before presenting, because title() and text() read it while the box is built. The sheet
    // stays in upgrade mode afterwards, so a later presentAsSheet() shows the upgrade message too.
    mode_ = Mode::upgrade;
    presentAsSheet(root);
}

// ---- The program's parts

AppAudioParts makeAppAudioParts() {
    // The monitor gets no queue here and so runs its timer on the global one. The lambda captures
    // nothing; each sheet belongs to whoever called it.
    return AppAudioParts{
        std::make_shared<NoDriverAppAudioSwitcher>(),
        std::make_shared<IdleAudioLevelsMonitor>(),
        [] { return std::make_unique<NoDriverInstallerSheet>(); },
    };
}

} // namespace mbw
