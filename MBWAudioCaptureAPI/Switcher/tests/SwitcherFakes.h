#pragma once
// Stand-ins around the switcher: a playthrough engine, the daemon and the login session that record what they are
// asked, and a delegate that records what it is told. Used on the main queue only.

#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"

#include <functional>
#include <string>
#include <vector>

namespace mbw {

class FakePlaythrough final : public MBWAVAudioPlaythrough {
public:
    bool startPlaythrough(MBWError* error) override {
        ++starts;
        if (onStart)
            onStart();
        if (!failWith.isEmpty()) {
            MBWError::create(error, failWith);
            return false;
        }
        running = true;
        return true;
    }
    void stopPlaythrough() override { running = false; }
    void addSourceAudioDevice(const std::shared_ptr<stash::AudioDevice>& device) override { sources.push_back(device); }
    void addSourceAudioDevice(const std::shared_ptr<stash::AudioDevice>& device, bool) override { sources.push_back(device); }
    void addSourceCaptureDevice(const platform::CaptureDevicePtr&) override {}
    void removeAudioDevice(const std::shared_ptr<stash::AudioDevice>&) override {}
    void removeSourceCaptureDevice(const platform::CaptureDevicePtr&) override {}
    void removeAllAudioDevices() override { sources.clear(); }
    bool isPreviewingDevice(const std::shared_ptr<stash::AudioDevice>&) const override { return false; }
    bool isPreviewingCaptureDevice(const platform::CaptureDevicePtr&) const override { return false; }
    bool reconfigureSessionInputs(MBWError*) override { return true; }
    float inputLevelForDeviceID(const QString&) const override { return 0; }
    std::shared_ptr<stash::AudioDevice> userSpecifiedTargetAudioDevice() const override { return target; }
    void setUserSpecifiedTargetAudioDevice(const std::shared_ptr<stash::AudioDevice>& device) override { target = device; }
    bool isPlaythroughRunning() const override { return running; }
    bool calculateInputLevels() const override { return false; }
    void setCalculateInputLevels(bool) override {}
    double volume() const override { return volumeValue; }
    void setVolume(double value) override { volumeValue = value; }
    void setAudioTap(AudioTap value) override { tap = std::move(value); }

    int starts = 0;
    bool running = false;
    QString failWith;
    // Runs as the engine starts, the default output already on the capture sink.
    std::function<void()> onStart;
    std::vector<std::shared_ptr<stash::AudioDevice>> sources;
    std::shared_ptr<stash::AudioDevice> target;
    double volumeValue = 0;
    AudioTap tap;
};

class FakeDaemon final : public AudioDaemonConnection {
public:
    void registerApp(const QString&, pid_t pid, const QString& uid, Done done) override {
        calls.push_back(QStringLiteral("register %1 %2").arg(pid).arg(uid));
        done(std::nullopt);
    }
    void unregisterApp(const QString&, pid_t pid, Done done) override {
        calls.push_back(QStringLiteral("unregister %1").arg(pid));
        done(std::nullopt);
    }
    void daemonVersionNumber(const QString&, VersionDone done) override {
        calls.push_back(QStringLiteral("version"));
        if (version)
            done(true, *version, std::nullopt);
        else
            done(false, 0.2, MBWError(QString::fromUtf8(MBWError::kDomain), 0, QStringLiteral("no daemon %1")));
    }
    std::vector<QString> calls;
    std::optional<double> version = 12.0;
};

class FakeSession final : public platform::LoginSession {
public:
    platform::AnyCancellable observeActivity(Observer observer) override {
        observer_ = std::move(observer);
        return platform::AnyCancellable([this] { observer_ = nullptr; });
    }
    void set(bool active) {
        if (observer_)
            observer_(active);
    }

private:
    Observer observer_;
};

class RecordingDelegate final : public AppAudioCaptureDeviceSwitcherDelegate {
public:
    void lastSeenDefaultOutputDeviceIsNow(const std::shared_ptr<AudioDevice>&) override { events.push_back("lastSeen"); }
    void captureDisabledBecauseDriverDevicesAreGone() override { events.push_back("captureGone"); }
    void captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(const MBWError& error) override {
        events.push_back("couldNotRecover: " + error.localizedDescription().toStdString());
    }
    bool previewDeviceHasGoneDoYouHaveAReplacement(std::shared_ptr<AudioDevice>& replacement) override {
        events.push_back("askReplacement");
        replacement = this->replacement;
        return this->replacement != nullptr;
    }
    void failedToRestartPreviewWhileTryingToRecover(MBWError* error) override {
        events.push_back("failedToRestart: " + (error ? error->localizedDescription().toStdString() : std::string()));
    }
    void playthroughFailedToStart(const MBWError& error) override {
        events.push_back("playthroughFailed: " + error.localizedDescription().toStdString());
    }
    void stateMachineStartingPausePreview(bool& pausePreview) override {
        events.push_back("starting");
        pausePreview = pause;
    }
    void coreAudioHasRestarted() override { events.push_back("restarted"); }
    void coreAudioRestartRecoveredSuccessfully() override { events.push_back("recovered"); }

    std::vector<std::string> events;
    std::shared_ptr<AudioDevice> replacement;
    bool pause = true;
};

} // namespace mbw
