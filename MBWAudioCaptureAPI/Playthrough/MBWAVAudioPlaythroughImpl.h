#pragma once
// The playthrough engine on the audio server (libpulse). Each running playthrough has its own connection and
// threaded main loop ("audio.playthrough"); per source a record stream (a sink's monitor, or a source) and a
// playback stream to the target sink, float32 at 48 kHz, interleaved, in the source's channel layout. Both streams
// are bound to their device by name and may not be moved: when the target goes away its stream ends, rather than
// being moved to the default output, which while application audio is captured is the capture sink itself (a
// loop). The record side keeps feeding the tap and the levels.
//
// Record buffers are written to the playback stream on the main-loop thread, as much as it takes: the two sinks'
// clocks differ, so what does not fit is dropped and counted, and the playback stream's underruns are counted.

#include "MBWAudioCaptureAPI/LevelMonitoring/ChannelLevelMeter.h"
#include "MBWAudioCaptureAPI/LevelMonitoring/MeterTable.h"
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythrough.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace mbw {

class MBWAVAudioPlaythroughImpl final : public MBWAVAudioPlaythrough, public LevelSource {
public:
    struct Options {
        // The audio server; empty: the session's (PULSE_SERVER, or the default).
        std::string server;
        // How long connecting and starting the streams may take.
        std::chrono::milliseconds startTimeout{5000};
    };

    struct Statistics {
        std::int64_t playedFrames = 0;
        std::int64_t droppedFrames = 0;       // captured but no room in the playback stream
        std::int64_t underruns = 0;           // the playback stream ran dry
        std::int64_t endedPlaybackStreams = 0; // ended by the server (the target went away)
        std::int64_t deliveredBuffers = 0;    // handed to the sample queue
    };

    static constexpr int kSampleRate = 48000;
    static constexpr const char* kSampleQueueLabel = "com.mossbrookware.samples";

    MBWAVAudioPlaythroughImpl();
    explicit MBWAVAudioPlaythroughImpl(Options options);
    ~MBWAVAudioPlaythroughImpl() override;
    MBWAVAudioPlaythroughImpl(const MBWAVAudioPlaythroughImpl&) = delete;
    MBWAVAudioPlaythroughImpl& operator=(const MBWAVAudioPlaythroughImpl&) = delete;

    bool startPlaythrough(MBWError* error) override;
    void stopPlaythrough() override;
    void addSourceAudioDevice(const std::shared_ptr<stash::AudioDevice>& device) override;
    void addSourceAudioDevice(const std::shared_ptr<stash::AudioDevice>& device, bool autoReconfigure) override;
    void addSourceCaptureDevice(const platform::CaptureDevicePtr& device) override;
    void removeAudioDevice(const std::shared_ptr<stash::AudioDevice>& device) override;
    void removeSourceCaptureDevice(const platform::CaptureDevicePtr& device) override;
    void removeAllAudioDevices() override;
    bool isPreviewingDevice(const std::shared_ptr<stash::AudioDevice>& device) const override;
    bool isPreviewingCaptureDevice(const platform::CaptureDevicePtr& device) const override;
    bool reconfigureSessionInputs(MBWError* error) override;
    float inputLevelForDeviceID(const QString& uid) const override;
    std::shared_ptr<stash::AudioDevice> userSpecifiedTargetAudioDevice() const override;
    void setUserSpecifiedTargetAudioDevice(const std::shared_ptr<stash::AudioDevice>& device) override;
    bool isPlaythroughRunning() const override;
    bool calculateInputLevels() const override;
    void setCalculateInputLevels(bool calculate) override;
    double volume() const override;
    void setVolume(double volume) override;
    void setAudioTap(AudioTap tap) override;

    // A meter per record stream while running, fed with every buffer (for the input level monitor).
    std::vector<MeteredInput> meteredInputs() const override;

    // Whether captured buffers go to the sample queue (a tap or levels were asked for).
    bool haveAudioDataOutput() const;
    Statistics statistics() const;
    const std::shared_ptr<platform::DispatchQueue>& sampleQueue() const { return sampleQueue_; }

    // 0 to 100 from a buffer's mean square: 0 for a hole, silence, or a buffer that yields no finite level.
    static float inputLevelForBuffer(const std::optional<platform::AudioBuffer>& buffer, const MeterTableWrapper& table);

    struct Connection;
    struct Delivery;

private:
    using Source = std::variant<std::shared_ptr<stash::AudioDevice>, platform::CaptureDevicePtr>;

    void addSourceDevice(const Source& source, bool autoReconfigure);
    void removeSourceDevice(const Source& source);
    std::vector<Source> sourcesCopy() const;
    bool checkNotPlayingBackToAnySourceDevice(MBWError* error) const;
    // With `mutex_` held.
    bool reconfigureLocked(MBWError* error);
    void stopLocked();
    void updateDataOutputLocked();
    // Waits for the work queued on the sample queue so far (not when called from it).
    void waitForQueuedBuffers();

    const Options options_;
    const std::shared_ptr<platform::DispatchQueue> sampleQueue_;
    // Shared with the work queued on the sample queue, which may outlive a stop.
    const std::shared_ptr<Delivery> delivery_;

    // Guards the sources.
    mutable std::mutex serializer_;
    std::vector<Source> sourceDevices_;

    // The object's own lock: the target, the levels flag, the volume and the connection.
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<stash::AudioDevice> target_;
    bool calculateInputLevels_ = false;
    bool tapAtStart_ = false;
    double volume_ = 0.0;
    std::unique_ptr<Connection> connection_;
    std::atomic<bool> running_{false};
};

} // namespace mbw
