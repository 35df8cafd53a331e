#pragma once
// Stand-ins of the application-audio parts for tests: each records what it was asked, in order, and does what the
// test scripted. The switcher hands buffers to its tap on whatever thread the test calls deliver() from; the
// monitor runs a pass of its listeners on the thread that calls pass(). Thread-safe.
//
//   auto audio = ScriptedAppAudio::make();
//   audio.switcher->failSwitchOnWith("busy");
//   AppDelegate delegate(audio.parts);

#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>

namespace mbw {

// Meters nothing; stands for the playthrough's record streams.
class ScriptedLevelSource final : public LevelSource {
public:
    std::vector<MeteredInput> meteredInputs() const override { return {}; }
};

class ScriptedAppAudioSwitcher final : public AppAudioCaptureDeviceSwitcher {
public:
    // ---- scripting
    // The next switch-ons fail with this text (until succeedSwitchOn()).
    void failSwitchOnWith(const QString& text);
    void succeedSwitchOn();
    void setPlaythroughSession(std::shared_ptr<LevelSource> session);
    void setActualPhysicalPreviewOutputDevice(std::shared_ptr<AudioDevice> device);
    // Calls the tap, as the playthrough engine's sample queue would. Returns false when no tap is set.
    bool deliver(const std::optional<platform::AudioBuffer>& buffer) const;

    // ---- what happened
    // "setAudioPreviewDevice <uid>", "setPreviewAudioDevice <uid>" (uid "null" for none), "switchOn",
    // "switchBack force"/"switchBack", "putBackLeftOutput", "previewRunning true"/"previewRunning false".
    QStringList calls() const;
    void clearCalls();
    AppAudioCaptureDeviceSwitcherDelegate* delegate() const;
    bool hasTap() const;
    std::shared_ptr<AudioDevice> audioPreviewDevice() const;

    // ---- AppAudioCaptureDeviceSwitcher
    void setDelegate(AppAudioCaptureDeviceSwitcherDelegate* delegate) override;
    void setAudioTap(AudioTap tap) override;
    void setAudioPreviewDevice(std::shared_ptr<AudioDevice> device) override;
    void setPreviewAudioDevice(std::shared_ptr<AudioDevice> device) override;
    std::shared_ptr<AudioDevice> actualPhysicalPreviewOutputDevice() const override;
    bool switchOutputToCaptureDevice(MBWError* error) override;
    bool switchOutputToPreviousDefaultDevice(bool force) override;
    bool putBackOutputLeftByGoneCopy() override;
    void setPreviewRunning(bool running) override;
    std::shared_ptr<LevelSource> playthroughSession() const override;

private:
    void record(const QString& call);

    mutable std::mutex mutex_;
    QStringList calls_;
    AppAudioCaptureDeviceSwitcherDelegate* delegate_ = nullptr;
    AudioTap tap_;
    std::shared_ptr<AudioDevice> previewDevice_;
    std::shared_ptr<AudioDevice> physicalDevice_;
    std::shared_ptr<LevelSource> session_;
    std::optional<QString> switchOnFailure_;
    bool switched_ = false;
};

class ScriptedLevelsMonitor final : public MBWAVFAudioLevelsMonitor {
public:
    // ---- scripting
    // The next monitor() calls throw an MBWError with this text.
    void failMonitorWith(const QString& text);
    // One timer pass on the calling thread: every listener with no devices.
    void pass();

    // ---- what happened
    // "monitor <n>", "setSessions <n>", "start", "stop", "addListener <id>".
    QStringList calls() const;
    void clearCalls();
    QStringList listenerIds() const;
    bool isRunning() const;
    std::vector<std::shared_ptr<platform::CaptureSession>> sessions() const;

    // ---- MBWAVFAudioLevelsMonitor
    void monitor(const std::vector<std::shared_ptr<AudioDevice>>& devices) override;
    void setSessions(std::vector<std::shared_ptr<platform::CaptureSession>> sessions) override;
    void setLevelSources(std::vector<std::shared_ptr<LevelSource>> sources) override;
    void start() override;
    void stop() override;
    void addListener(const QString& id, Listener listener) override;

private:
    mutable std::mutex mutex_;
    QStringList calls_;
    std::optional<QString> monitorFailure_;
    bool running_ = false;
    std::vector<std::shared_ptr<platform::CaptureSession>> sessions_;
    std::map<QString, Listener> listeners_;
};

// What the sheets made by one maker were asked to do, in order.
struct ScriptedSheetLog {
    struct Sheet {
        bool uninstallMode = false;
        QWidget* presentedOver = nullptr;
        // (showMessage, root) of each upgrade check.
        std::vector<std::pair<bool, QWidget*>> upgradeChecks;
    };
    std::vector<Sheet> sheets;
};

class ScriptedInstallerSheet final : public MBWNewHALDriverInstallerViewController {
public:
    ScriptedInstallerSheet(std::shared_ptr<ScriptedSheetLog> log, std::size_t index);

    void setupForUninstall() override;
    bool isUninstallMode() const override;
    void presentAsSheet(QWidget* root) override;
    void checkForDriverUpgradeShowMessageIfNoUpgrade(bool showMessage, QWidget* root) override;

private:
    ScriptedSheetLog::Sheet& entry() const { return log_->sheets.at(index_); }

    std::shared_ptr<ScriptedSheetLog> log_;
    std::size_t index_;
};

// A set of stand-ins, with the parts to hand to the application.
struct ScriptedAppAudio {
    std::shared_ptr<ScriptedAppAudioSwitcher> switcher;
    std::shared_ptr<ScriptedLevelsMonitor> monitor;
    std::shared_ptr<ScriptedSheetLog> sheets;
    AppAudioParts parts;

    static ScriptedAppAudio make();
};

// "null" for none, else the device's UID.
QString describeDevice(const std::shared_ptr<AudioDevice>& device);

} // namespace mbw
