#pragma once
// The input level monitor: fifteen times a second it reads the per-channel average power and peak-hold levels of
// every stream it meters, turns them into 0-to-100 meter values, stores them on the matching input channels of the
// audio device model (without change notices) and tells its listeners which devices got levels.
//
// It meters three kinds of stream: capture sessions handed in (their latest buffer's levels), level sources handed
// in (the playthrough engine's record streams), and record-only sessions of its own made by monitor(devices:).
//
// Threads: the tick runs on the monitor's queue (the global queue unless one is given) under the monitor's lock, a
// recursive one, and calls the listeners there, so a listener may add or remove listeners. start() and stop()
// come from the main thread.

#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"
#include "MBWAudioCaptureAPI/LevelMonitoring/ChannelLevelMeter.h"
#include "MBWAudioCaptureAPI/LevelMonitoring/MeterTable.h"

#include "Platform/Dispatch/TimerSource.h"

#include "Platform/Dispatch/Scheduler.h"

#include <map>
#include <mutex>

namespace mbw {

class MBWAVFAudioLevelsMonitorImpl final : public MBWAVFAudioLevelsMonitor {
public:
    static constexpr double kPeriodSeconds = 1.0 / 15.0;
    // More input channels than this on a device is taken as a broken device.
    static constexpr std::size_t kMaxChannels = 256;

    explicit MBWAVFAudioLevelsMonitorImpl(std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    ~MBWAVFAudioLevelsMonitorImpl() override;

    // One record-only session per device, replacing the monitor's own. A device without a capture source ends the
    // call quietly; a device whose input cannot be made, or whose session does not start, throws an MBWError naming
    // it. Either way what was made is dropped and the own sessions stay as they were.
    void monitor(const std::vector<std::shared_ptr<AudioDevice>>& devices) override;
    void setSessions(std::vector<std::shared_ptr<platform::CaptureSession>> sessions) override;
    void setLevelSources(std::vector<std::shared_ptr<LevelSource>> sources) override;
    void start() override;
    void stop() override;
    // Forgets listeners, sessions and sources, and stops.
    void cleanUp();
    void addListener(const QString& id, Listener listener) override;
    // `done` is called under the lock, also for an unknown id.
    void removeListener(const QString& id, const std::function<void()>& done);

    bool isRunning() const;
    std::size_t listenerCount() const;
    std::size_t ownSessionCount() const;

    // One tick, as the timer runs it.
    void updateLevels();

private:
    struct OwnSession;
    // Stores the readings on the device's channels; whether the device got levels.
    bool updateDevice(const QString& uid, const std::vector<ChannelLevelMeter::Reading>& readings,
                      std::vector<std::shared_ptr<AudioDevice>>& changed, bool debugDue);
    void notify(const std::vector<std::shared_ptr<AudioDevice>>& changed, bool debugDue);

    std::shared_ptr<platform::DispatchQueue> levelsQueue_;
    std::shared_ptr<platform::TimerSource> timer_;
    MeterTableWrapper meterTable_;
    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<platform::CaptureSession>> sessions_;
    std::vector<std::shared_ptr<LevelSource>> levelSources_;
    std::vector<std::shared_ptr<OwnSession>> independentSessions_;
    std::map<QString, Listener> listeners_;
    platform::Instant lastDebugLevelTime_;
    bool running_ = false;
};

} // namespace mbw
