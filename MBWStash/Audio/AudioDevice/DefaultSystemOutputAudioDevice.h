#pragma once
// "Default Output": the device that stands for whatever is the system's default output at each call. It holds no
// reference to that device and no listener: every forwarded call asks for the default output anew. One per
// process, kept in the registry under its own UID. It is always alive and never marked dead, so its holders and
// the registry keep the one object whether or not the system has a default output at the moment.

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

namespace mbw::stash {

class DefaultSystemOutputAudioDevice final : public AudioDevice {
public:
    static std::shared_ptr<DefaultSystemOutputAudioDevice> create(QString name);
    static QString defaultSystemOutputAudioDeviceUniqueID();

    QString customDeviceName() const;
    void setCustomDeviceName(QString name);

    // Its own.
    QString deviceName() const override { return customDeviceName(); }
    QString deviceUID() const override { return defaultSystemOutputAudioDeviceUniqueID(); }
    bool isEqual(const std::shared_ptr<AudioDevice>& other) const override;
    void setDelegate(std::weak_ptr<AudioDeviceNotificationDelegate>) override {}
    void setMono(bool) override {}
    bool isAlive() const override { return true; }
    bool isProxyDefaultOutput() const override { return true; }
    QString deviceDescriptionAndID() const override;
    bool makeDefaultOutputDevice(MBWError* error = nullptr) override;

    // Forwarded to the current default output (fallbacks when there is none).
    platform::AudioDeviceId deviceID() const override;
    std::shared_ptr<AudioDeviceNotificationDelegate> delegate() const override;
    float volume() override;
    void setVolume(float volume) override;
    float inputVolume() override;
    void setInputVolume(float volume) override;
    bool hasMasterOutputVolume() const override;
    bool hasMasterInputVolume() const override;
    bool mono() const override;
    float averageInputVolumeAcrossAllChannels() override;
    double nominalSampleRate() const override;
    std::uint32_t deviceMaxVariableBufferSizeInFrames() const override;
    std::optional<QString> currentRecordingDatasource() const override;
    void setCurrentRecordingDatasource(const QString& name) override;
    std::optional<QString> currentPlaybackDatasource() const override;
    void setCurrentPlaybackDatasource(const QString& name) override;
    std::vector<std::shared_ptr<AudioChannel>> recordChannels() override;
    std::uint32_t recordingChannelCount() override;
    std::vector<std::shared_ptr<AudioChannel>> playbackChannels() override;
    std::uint32_t playbackChannelCount() override;
    std::uint32_t safetyOffset() const override;
    std::uint32_t bufferSizeInFrames() const override;
    QVariantMap momentoDictionary() override;
    void setMomentoDictionary(const QVariantMap& values) override;

    explicit DefaultSystemOutputAudioDevice(QString name);

private:
    static std::shared_ptr<AudioDevice> current() { return AudioDevice::defaultOutputDevice(); }

    mutable std::mutex nameMutex_;
    QString customDeviceName_;
};

} // namespace mbw::stash
