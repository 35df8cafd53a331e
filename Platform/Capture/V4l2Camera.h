#pragma once
// Cameras through V4L2: formats and frame intervals from the driver, the frame-rate cap through the streaming
// parameters, and mmap streaming on a capture thread of the input's own ("capture.v4l2"), each frame converted
// to BGRA by libv4lconvert (the camera streams in its own active format).
//
// Every call to the device goes through V4l2Io, so the format choice and the streaming loop run in tests against
// a scripted device.

#include "Platform/Capture/CaptureSession.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// The calls made on one opened video node.
class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    // -1 with errno set on failure; a signal never fails it (EINTR is retried).
    virtual int ioctl(unsigned long request, void* argument) = 0;
    // Maps a driver buffer read-write; null with errno set on failure.
    virtual void* map(std::size_t length, std::int64_t offset) = 0;
    virtual void unmap(void* address, std::size_t length) = 0;
    // Waits up to `timeout` for a filled buffer: 1 ready, 0 timed out, -1 with errno set (ENODEV: gone).
    virtual int waitForFrame(std::chrono::milliseconds timeout) = 0;
    // The file descriptor, for the converter's own look at the device; -1 when there is none.
    virtual int fd() const = 0;

    // Opens a node for streaming (read-write, non-blocking); null with errno set.
    static std::unique_ptr<V4l2Io> open(const QString& path);
};

namespace v4l2 {

// Every picture format of the device (formats the driver emulates left out), for each of its frame sizes (a
// stepwise or continuous size range gives its smallest and its largest size), with its frame intervals as
// ranges: a discrete interval is a range of one duration.
std::vector<CaptureDeviceFormat> enumerateFormats(V4l2Io& io);
// The frame intervals of one format and size, in the driver's order.
std::vector<FrameRateRange> frameIntervals(V4l2Io& io, std::uint32_t pixelFormat, int width, int height);
// The format the device is set to now, with its intervals; absent when the driver does not say.
std::optional<CaptureDeviceFormat> activeFormat(V4l2Io& io);
// The frame duration the device is set to now; absent when it cannot tell.
std::optional<MediaTime> frameDuration(V4l2Io& io);
// Sets the frame duration (the driver rounds it to what it supports) and gives the one it took; absent with
// `error` filled when the device cannot set it or refuses.
std::optional<MediaTime> setFrameDuration(V4l2Io& io, MediaTime duration, CaptureError* error);
// The error for a failed call's errno: ENODEV and ENXIO are DeviceGone, EBUSY DeviceBusy, EACCES and EPERM
// OpenFailed, ENOENT DeviceNotFound, anything else `otherwise`.
CaptureError errorFor(int error, const QString& what, CaptureErrorCode otherwise = CaptureErrorCode::StreamFailed);

} // namespace v4l2

// The input for one camera node.
class V4l2CaptureInput final : public CaptureDeviceInput, public std::enable_shared_from_this<V4l2CaptureInput> {
public:
    // Buffers the driver is asked for when streaming starts.
    static constexpr unsigned kBufferCount = 4;
    // How often the capture thread looks whether it is to stop while no frame comes.
    static constexpr std::chrono::milliseconds kPollInterval{100};

    // Opens the device's node (device->path()); null with `error` filled when it cannot be opened.
    static std::shared_ptr<V4l2CaptureInput> open(const CaptureDevicePtr& device, CaptureError* error);
    // An input over a device already opened (tests pass a scripted one).
    static std::shared_ptr<V4l2CaptureInput> make(CaptureDevicePtr device, std::shared_ptr<V4l2Io> io);
    ~V4l2CaptureInput() override;

    std::vector<CaptureDeviceFormat> formats() const override;
    std::optional<CaptureDeviceFormat> activeFormat() const override;
    MediaTime activeMinFrameDuration() const override;
    std::optional<MediaTime> setActiveMinFrameDuration(MediaTime duration, CaptureError* error) override;
    std::unique_ptr<CaptureStream> startStream(CaptureStreamSink sink, CaptureError* error) override;

    V4l2CaptureInput(CaptureDevicePtr device, std::shared_ptr<V4l2Io> io);

private:
    struct Converter;
    class Stream;

    std::shared_ptr<V4l2Io> io_;
    std::vector<CaptureDeviceFormat> formats_;
    std::optional<CaptureDeviceFormat> active_;
    mutable std::mutex mutex_;
    MediaTime minFrameDuration_;
    std::shared_ptr<Converter> converter_;
};

} // namespace platform
