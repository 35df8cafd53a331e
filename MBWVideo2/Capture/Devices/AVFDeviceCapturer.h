#pragma once
// What the camera and microphone capturers share: a session on the device of one device-backed input, kept in
// step with the store. The capturer follows the store's states, always holds the latest version of its input,
// tears the session down when the input is marked disconnected, and builds it again on its own when the input
// is marked connected again (so a replugged device shows without reselecting its scene), or on request
// (tryReconnectingSourceDevice).
//
// Made by VideoDeviceCapturer::make and AudioDeviceCapturer::make over the store's state publisher; the state
// type is the application's, and the capturer only asks it latestOf(stream). Its store subscription holds it
// weakly: dropping the last owner releases it, which tears the session down and finishes its publishers.
// Owners still call capturerBeingDestroyed() first, as the capturer factory does.
//
// Threads: made, reconnected and destroyed on the main thread; store states reach setStream() on the main queue.
// Samples arrive on sampleBufferQueue() ("com.mossbrookware.klaxon.avfcap", one per capturer).

#include "MBWVideo2/Capture/Devices/AVFAbstractPublishableCapturer.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"

#include "Platform/Reactive/CancellableSet.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

namespace detail {

// The capturer's input, shared with the mapping step of its store subscription, which runs on the store's
// thread and must not hold the capturer. Thread-safe.
class CurrentDeviceStream {
public:
    explicit CurrentDeviceStream(std::shared_ptr<BaseStreamImpl> stream) : stream_(std::move(stream)) {}
    std::shared_ptr<BaseStreamImpl> get() const {
        std::lock_guard lock(mutex_);
        return stream_;
    }
    void set(std::shared_ptr<BaseStreamImpl> stream) {
        std::lock_guard lock(mutex_);
        stream_ = std::move(stream);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<BaseStreamImpl> stream_;
};

// The store's states as the latest versions of the capturer's input (null while the state does not hold it).
template <StreamStateTruth State>
platform::Publisher<std::shared_ptr<BaseStreamImpl>> latestVersions(const platform::Publisher<State>& provider,
                                                                    std::shared_ptr<CurrentDeviceStream> current) {
    return provider.map([current = std::move(current)](const State& state) -> std::shared_ptr<BaseStreamImpl> {
        const std::shared_ptr<BaseStreamImpl> stream = current->get();
        return stream ? std::shared_ptr<BaseStreamImpl>(state.latestOf(*stream)) : nullptr;
    });
}

} // namespace detail

class AVFDeviceCapturer : public AVFAbstractPublishableCapturer, public ReconnectableCapturer {
public:
    static constexpr const char* kQueueLabel = "com.mossbrookware.klaxon.avfcap";
    using DeviceStream = StreamFromAVCaptureDevice<AVCaptureDevice>;

    ~AVFDeviceCapturer() override;

    // The input served: the one the capturer was made for, replaced by every newer version the store publishes.
    std::shared_ptr<BaseStreamImpl> stream() const;
    // The input's connected flag as setStream() last saw it; true at first.
    bool connected() const { return connected_; }
    // The input made by the last successful reconnection; null before. Never cleared.
    std::shared_ptr<platform::CaptureDeviceInput> deviceInput() const;
    // Why the last reconnection failed (no device, the device could not be opened, busy); absent after a
    // successful one.
    std::optional<platform::CaptureError> lastError() const;

    // The input as a device-backed stream (never null for a made capturer), a camera or a microphone.
    DeviceStream* asStreamFromAVCaptureDevice() const;
    std::shared_ptr<AVFVideoCaptureDeviceStream> asVideoStream() const;
    std::shared_ptr<AVFAudioCaptureDeviceStream> asAudioStream() const;

    // A newer version of the input. Connected -> disconnected (or disconnected again): the session is torn down.
    // Disconnected -> connected: the input looks its device up again, and a rebuild of the session is queued on
    // the main queue. Main thread.
    virtual void setStream(std::shared_ptr<BaseStreamImpl> newStream);

    // Builds a fresh session (the old one torn down first) on the input's current device. True when it runs.
    // A destroyed capturer does nothing and answers false.
    virtual bool reconnectAVFDeviceAsInputToSession();
    // The input looks its device up again, then reconnectAVFDeviceAsInputToSession().
    bool regetDeviceAndSetupStream();
    // reconnectAVFDeviceAsInputToSession(), result dropped (the device monitor's call).
    void tryReconnectingSourceDevice() override;

    // Stops following the store, finishes the publishers and tears the session down. Nothing rebuilds it
    // afterwards.
    void capturerBeingDestroyed() override;

protected:
    AVFDeviceCapturer(std::shared_ptr<detail::CurrentDeviceStream> stream,
                      std::shared_ptr<platform::DispatchQueue> queue);

    // Whether `stream` is backed by a capture device; logs the refusal when it is not.
    static bool acceptsStream(const std::shared_ptr<BaseStreamImpl>& stream);

    // The rest of construction, with the capturer owned by `self`: follows `latestVersions` (delivered on the
    // main queue) and opens the device.
    void start(const std::shared_ptr<AVFDeviceCapturer>& self,
               const platform::Publisher<std::shared_ptr<BaseStreamImpl>>& latestVersions);

    QString captureDescription() const override;
    bool isDestroyed() const { return destroyed_; }

private:
    std::shared_ptr<detail::CurrentDeviceStream> stream_;
    std::weak_ptr<AVFDeviceCapturer> self_;
    // Written on the main thread; read by reconnections, which the device monitor may make elsewhere.
    std::atomic<bool> connected_{true};
    std::atomic<bool> destroyed_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<platform::CaptureDeviceInput> deviceInput_;
    std::optional<platform::CaptureError> lastError_;
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
