#pragma once
// A whole display as a capture session's input: a timer on the grab queue takes one picture of the display per
// minimum frame duration (ScreenSource::grab, the pointer drawn unless turned off) and hands it to the session as
// a frame stamped with the host time of the grab. A firing that comes while the previous grab is still waiting
// for the queue is merged into it (the timer's coalescing), so grabs never pile up behind a busy queue; the
// session's video output then keeps only the newest frame that waits for its handler.
//
// Threads: any. Grabs run on the queue given at creation, timed by that queue's scheduler (a virtual one in
// tests). Stopping a stream waits for a grab running on another thread.

#include "Platform/Capture/CaptureSession.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/WindowCapture/ScreenSource.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ScreenCaptureInput final : public CaptureDeviceInput, public std::enable_shared_from_this<ScreenCaptureInput> {
public:
    // The minimum frame duration until one is set.
    static constexpr MediaTime kDefaultMinFrameDuration = MediaTime::make(1, 60);
    // How often a display that went away is looked for again.
    static constexpr MediaTime kAwayRetryPeriod = MediaTime::make(1, 1);

    // An input for the display; null when `source` (null: ScreenSource::current()) knows no such display. Grabs
    // run on `queue` (null: a serial queue of the input's own).
    static std::shared_ptr<ScreenCaptureInput> make(std::uint32_t displayID, std::shared_ptr<DispatchQueue> queue = nullptr,
                                                    std::shared_ptr<ScreenSource> source = nullptr);
    ~ScreenCaptureInput() override;

    std::uint32_t displayID() const { return displayID_; }

    // Whether the pointer is drawn into the frames; true until set. Applies from the next grab.
    bool capturesCursor() const;
    void setCapturesCursor(bool captures);

    // One format: the display's size as it was when the input was made, any rate.
    std::vector<CaptureDeviceFormat> formats() const override;
    std::optional<CaptureDeviceFormat> activeFormat() const override;
    MediaTime activeMinFrameDuration() const override;
    // Any positive duration is taken as it is, also while streaming (from the next grab on); others are refused.
    std::optional<MediaTime> setActiveMinFrameDuration(MediaTime duration, CaptureError* error) override;

    // DeviceNotFound when the display is gone. A display that goes away while streaming interrupts the stream
    // (the sink's interrupted(true)); it is then looked for once per kAwayRetryPeriod, and when it is back the
    // interruption ends (interrupted(false)) and grabs go on at the minimum frame duration. A grab that fails
    // while the display is there loses that frame only. The stream never ends by itself.
    std::unique_ptr<CaptureStream> startStream(CaptureStreamSink sink, CaptureError* error) override;

    class Stream;

private:
    ScreenCaptureInput(std::uint32_t displayID, QSize size, std::shared_ptr<DispatchQueue> queue,
                       std::shared_ptr<ScreenSource> source);

    const std::uint32_t displayID_;
    const QSize size_;
    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<ScreenSource> source_;
    mutable std::mutex mutex_;
    MediaTime minFrameDuration_ = kDefaultMinFrameDuration;
    bool capturesCursor_ = true;
    std::vector<std::weak_ptr<Stream>> streams_;
};

} // namespace platform
