#pragma once
// The program's application-audio parts while this build has no capture client: a switcher that reports that no
// capture driver is installed and switches nothing, a level monitor that runs its timer but meters nothing, and an
// installer sheet that tells the user the driver cannot be installed yet. makeAppAudioParts() hands them out.
//
// Threads: as the interfaces say. The monitor's listeners run on the global queue, one call per timer pass.

#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"

#include "Platform/Dispatch/TimerSource.h"

#include <QPointer>

#include <map>
#include <mutex>

class QMessageBox;

namespace mbw {

class NoDriverAppAudioSwitcher final : public AppAudioCaptureDeviceSwitcher {
public:
    static constexpr const char* kNoDriverText = "Cannot switch the output, there is no audio capture driver installed";

    void setDelegate(AppAudioCaptureDeviceSwitcherDelegate* delegate) override;
    void setAudioTap(AudioTap tap) override;
    void setAudioPreviewDevice(std::shared_ptr<AudioDevice> device) override;
    void setPreviewAudioDevice(std::shared_ptr<AudioDevice> device) override;
    std::shared_ptr<AudioDevice> actualPhysicalPreviewOutputDevice() const override { return nullptr; }
    // Always false with kNoDriverText.
    bool switchOutputToCaptureDevice(MBWError* error) override;
    // Never switched, so there is nothing to put back: false.
    bool switchOutputToPreviousDefaultDevice(bool force) override;
    void setPreviewRunning(bool running) override;
    std::shared_ptr<LevelSource> playthroughSession() const override { return nullptr; }

    std::shared_ptr<AudioDevice> audioPreviewDevice() const;

private:
    mutable std::mutex mutex_;
    AppAudioCaptureDeviceSwitcherDelegate* delegate_ = nullptr;
    AudioTap tap_;
    std::shared_ptr<AudioDevice> previewDevice_;
};

class IdleAudioLevelsMonitor final : public MBWAVFAudioLevelsMonitor {
public:
    // 1/15 s.
    static constexpr double kPeriodSeconds = 1.0 / 15.0;

    // The timer is made on `queue` (the global queue when null) but not started.
    explicit IdleAudioLevelsMonitor(std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    ~IdleAudioLevelsMonitor() override;

    // Nothing can be metered without the capture client: the devices are kept, no session is made.
    void monitor(const std::vector<std::shared_ptr<AudioDevice>>& devices) override;
    void setSessions(std::vector<std::shared_ptr<platform::CaptureSession>> sessions) override;
    void setLevelSources(std::vector<std::shared_ptr<LevelSource>>) override {}
    void start() override;
    void stop() override;
    void addListener(const QString& id, Listener listener) override;

    bool isRunning() const;

private:
    // One timer pass: every listener, with the devices whose levels were set (none).
    void pass();

    std::shared_ptr<platform::TimerSource> timer_;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::vector<std::shared_ptr<AudioDevice>> devices_;
    std::vector<std::shared_ptr<platform::CaptureSession>> sessions_;
    std::map<QString, Listener> listeners_;
};

class NoDriverInstallerSheet final : public MBWNewHALDriverInstallerViewController {
public:
    enum class Mode { install, uninstall, upgrade };

    NoDriverInstallerSheet();
    ~NoDriverInstallerSheet() override;

    void setupForUninstall() override;
    bool isUninstallMode() const override { return mode_ == Mode::uninstall; }
    // A window-modal message over `root`'s window saying that this build cannot do it yet; nothing without root.
    void presentAsSheet(QWidget* root) override;
    // With the driver's device present (put there by some other means), the same message in upgrade mode.
    void checkForDriverUpgradeShowMessageIfNoUpgrade(bool showMessage, QWidget* root) override;

    Mode mode() const { return mode_; }
    QString title() const;
    QString text() const;
    // The message while it is shown; null otherwise.
    QMessageBox* shownMessage() const { return shown_; }

private:
    Mode mode_ = Mode::install;
    QPointer<QMessageBox> shown_;
};

} // namespace mbw
