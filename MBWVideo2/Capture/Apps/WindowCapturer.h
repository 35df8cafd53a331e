#pragma once
// The live picture of one window stream. The stream names no window: its descriptor is matched again on every
// attempt against the windows its source offers, so the picture comes back when the window is closed and opened
// again or its title changes. A repeating timer on the capturer's own serial queue makes the attempts, at the
// stream's frame rate while a window is found and once a second while none is; each found window's picture is
// published as a frame.
//
// The capturer follows newer values of its stream (frame rate, descriptor) from the store's states. Its work ends
// in capturerBeingDestroyed(), never in the destructor: the timer stops, the state subscription ends and the frame
// publisher finishes.
//
// Threads: attempts, grabs and frame deliveries run on queue(); the state subscription delivers on the store's
// thread; every accessor may be called from any thread.

#include "MBWVideo2/Capture/Apps/WindowSource.h"
#include "MBWVideo2/Capture/Core/AbstractPublishableCapturer.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/TimerSource.h"

#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

class WindowCapturer : public AbstractPublishableCapturer<platform::VideoFrame, AVFCGImagePublishableCapturer>,
                       public std::enable_shared_from_this<WindowCapturer> {
public:
    // Each new value of the captured stream, null when the state no longer holds it.
    using StreamPublisher = platform::Publisher<std::shared_ptr<BaseStreamImpl>>;

    struct Options {
        // Where windows are found and grabbed: the desktop when null.
        std::shared_ptr<WindowSource> source;
        // The capture queue: a serial queue of the capturer's own when null. Its scheduler times the attempts.
        std::shared_ptr<platform::DispatchQueue> queue;
    };

    // The stream's latest value in each state the provider publishes.
    template <StreamStateTruth State>
    static StreamPublisher latestStreams(const platform::Publisher<State>& provider,
                                         std::shared_ptr<BaseStreamImpl> stream) {
        return provider.map(
            [stream](const State& state) { return std::shared_ptr<BaseStreamImpl>(state.latestOf(*stream)); });
    }

    // A running capturer: its timer is started and its first attempt queued.
    static std::shared_ptr<WindowCapturer> create(StreamPublisher latest, std::shared_ptr<WindowStream> stream,
                                                  Options options = {});
    template <StreamStateTruth State>
    static std::shared_ptr<WindowCapturer> create(const platform::Publisher<State>& provider,
                                                  std::shared_ptr<WindowStream> stream, Options options = {}) {
        StreamPublisher latest = latestStreams(provider, stream); // before the stream is moved
        return create(std::move(latest), std::move(stream), std::move(options));
    }

    // Seconds between attempts at `framesPerSecond`: a rate below 1, not a number or infinite counts as 1 frame
    // per second, a fractional one as its whole part (the rule cameras are capped by).
    static double capturePeriodForRate(double framesPerSecond);

    // publisherForStream() (the base's): the captured pictures, delivered on queue(); finishes when the capturer
    // is destroyed.

    // Stops the timer and the state subscription, finishes the publisher and ends every subscription.
    void capturerBeingDestroyed() override;

    // The newest value of the stream the capturer serves.
    std::shared_ptr<WindowStream> stream() const;
    // The window found at the last attempt; absent while none is found.
    std::optional<platform::WindowInfo> currentWindow() const;
    // Whether the last attempt published a picture of the current window.
    bool hasImage() const;
    // Whether the last attempt found a window it could grab (a new capturer counts as connected).
    bool connected() const;
    // Seconds between attempts as things stand: the stream's rate while connected, 1 s otherwise.
    double targetRenderPeriod() const;
    // Seconds between attempts of the running timer; 0 before it started.
    double currentRenderPeriod() const;
    // 1 for the first window capturer of the process, then counting up; shown in debug lines.
    int capturerNumber() const { return number_; }
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    bool isTornDown() const;

protected:
    WindowCapturer(std::shared_ptr<WindowStream> stream, Options options);
    // Follows the stream's new values and starts the timer. The makers call it once, right after construction.
    void start(StreamPublisher latest);
    const std::shared_ptr<WindowSource>& source() const { return source_; }
    // Writes a debug line under `context`, prefixed with "[<capturer number>]:".
    void setDebugLine(const QString& context, const QString& line) const;

private:
    void adoptStream(const std::shared_ptr<BaseStreamImpl>& value);
    void updateDescriptorLine(const WindowDescriptor& descriptor) const;
    // Restarts the timer when the wanted period changed; an attempt follows at once when `attemptNow`. Queue.
    void resetRenderTimer(bool attemptNow);
    // Queue.
    void captureAnotherImage();

    const int number_;
    const std::shared_ptr<WindowSource> source_;
    const std::shared_ptr<platform::DispatchQueue> queue_;

    mutable std::mutex mutex_;
    std::shared_ptr<WindowStream> stream_;
    WindowDescriptor descriptor_;
    // Counts descriptor changes, so that an attempt started under an older descriptor records nothing.
    std::uint64_t descriptorGeneration_ = 0;
    std::optional<platform::WindowInfo> currentWindow_;
    bool hasImage_ = false;
    bool connected_ = true;
    double renderFPS_ = 0.0;
    double currentRenderPeriod_ = 0.0;
    bool tornDown_ = false;
    std::shared_ptr<platform::TimerSource> timer_;
    platform::AnyCancellable listener_;
};

} // namespace mbw
