#pragma once
// One input or output channel of an AudioDevice: its controls (input volume, output volume, input mute), its label,
// whether it is metered, and the meter readings. A channel does not know its side: `volume`, `muted`, `canMute`
// and `hasRecordVolumeControl` use the input scope of its element, `outputVolume` the output scope.
//
// Meter fields are written by the level computation on an audio thread and read elsewhere: they are atomics.
// The channel holds its device weakly (the device holds its channels), so no cycle keeps either alive.

#include "MBWStash/Audio/AudioDevice/ChannelLabel.h"

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mbw::stash {

class AudioDevice;

class AudioChannel : public std::enable_shared_from_this<AudioChannel> {
public:
    AudioChannel(const std::shared_ptr<AudioDevice>& device, int index);

    // One channel per channel of the side, indices 0, 1, 2 ..., enabled.
    static std::vector<std::shared_ptr<AudioChannel>> channelsFor(const std::shared_ptr<AudioDevice>& device,
                                                                  bool forRecord);

    int index() const { return index_; }
    void setIndex(int index) { index_ = index; }
    // The hardware element: index + 1 (element 0 is the master).
    std::uint32_t coreAudioChannelIndex() const { return std::uint32_t(index_ + 1); }
    std::shared_ptr<AudioDevice> device() const { return device_.lock(); }

    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    float level() const { return level_.load(); }
    void setLevel(float level) { level_.store(level); }
    float levelInDB() const { return levelInDB_.load(); }
    void setLevelInDB(float db) { levelInDB_.store(db); }
    float peak() const { return peak_.load(); }
    void setPeak(float peak) { peak_.store(peak); }
    float peakInDB() const { return peakInDB_.load(); }
    void setPeakInDB(float db) { peakInDB_.store(db); }
    float proxyVolume() const { return proxyVolume_.load(); }
    void setProxyVolume(float volume) { proxyVolume_.store(volume); }
    float proxyOutputVolume() const { return proxyOutputVolume_.load(); }
    void setProxyOutputVolume(float volume) { proxyOutputVolume_.store(volume); }
    bool levelChanged() const { return levelChanged_.load(); }
    void setLevelChanged(bool changed) { levelChanged_.store(changed); }

    // "Ch 1" for index 0.
    QString name() const;

    float volume();
    void setVolume(float volume);
    float outputVolume();
    void setOutputVolume(float volume);
    bool muted();
    void setMuted(bool muted);
    bool soloed() const { return false; }
    void setSoloed(bool) {}
    bool canMute();
    bool hasRecordVolumeControl();
    bool canSetVolume(bool input);
    bool canSetOutputVolume() { return canSetVolume(false); }
    bool canSetInputVolume() { return canSetVolume(true); }

    // The mono label while the device is mono, else the stored one.
    std::shared_ptr<ChannelLabel> selectedLabel() const;
    // Stores a label that is not the same object as selectedLabel() and posts kAudioChannelLabelChanged (the
    // channel as object) on the main queue.
    void setSelectedLabel(std::shared_ptr<ChannelLabel> label);

    void setLevelNoNotify(float level, float db);
    void setPeakNoNotify(float peak, float db);
    // More than 1 s since the peak was last raised (on the default scheduler's clock); false before any peak.
    bool peakCanDropoff() const;
    void resetPeakTime();
    std::optional<platform::Instant> lastPeakTime() const;

    // Announces "level" once when a change waits, and clears the mark.
    void fireChannelNotification();
    // The key of every announced change ("level").
    platform::Publisher<QString> keyChanges() const { return keyChanged_; }

    // "index", "proxyVolume", "proxyOutputVolume", "enabled" and "selectedLabel" (a keyed label).
    QVariantMap momentoDictionary() const;
    void setMomentoDictionary(const QVariantMap& values);
    QString description() const;

    // Where volume changes register their undo step; none set: no undo step (the program sets it to its window
    // undo manager). Called with the step that puts the previous value back.
    static void setUndoRegistrar(std::function<void(std::function<void()>)> registrar);

private:
    std::weak_ptr<AudioDevice> device_;
    int index_;
    std::atomic<bool> enabled_{true};
    std::atomic<float> level_{0};
    std::atomic<float> levelInDB_{0};
    std::atomic<float> peak_{0};
    std::atomic<float> peakInDB_{0};
    std::atomic<float> proxyVolume_{1};
    std::atomic<float> proxyOutputVolume_{1};
    std::atomic<bool> levelChanged_{false};
    std::atomic<std::int64_t> lastPeakTime_{INT64_MIN}; // nanoseconds on the scheduler clock; INT64_MIN: absent
    mutable std::mutex labelMutex_;
    std::shared_ptr<ChannelLabel> selectedLabel_;
    platform::PassthroughSubject<QString> keyChanged_;
};

} // namespace mbw::stash
