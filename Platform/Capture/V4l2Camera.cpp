/*
 * Drives one V4L2 camera node, from listing its formats to delivering BGRA frames stamped with a
 * time and duration. The helpers in `v4l2` turn driver answers into formats and durations, and an
 * input caches these when it is constructed. Starting a stream negotiates memory-mapped buffers,
 * queues them, turns streaming on and starts a capture thread. That thread waits, dequeues,
 * converts, requeues and then hands the frame to the sink. Streams of one input share its device
 * handle, its converter and its frame duration, the last two guarded by mutexes.
 */
#include "Platform/Capture/V4l2Camera.h"

#include "Platform/Media/HostClock.h"
#include "Platform/Media/PixelBufferPool.h"

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

namespace platform {

// --- the system's calls

namespace {

// Owns the descriptor: it is closed when the last holder of this object lets go, so whatever uses
// the device has to keep a reference to it.
class SystemV4l2Io final : public V4l2Io {
public:
    explicit SystemV4l2Io(int fd) : fd_(fd) {}
    ~SystemV4l2Io() override { ::close(fd_); }

    int ioctl(unsigned long request, void* argument) override {
        int result;
        do {
            // A signal can interrupt the call before it has done its work, so only EINTR repeats
            // it; other failures reach the caller with errno intact.
            result = ::ioctl(fd_, request, argument);
        } while (result == -1 && errno == EINTR);
        return result;
    }
    void* map(std::size_t length, std::int64_t offset) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, off_t(offset));
        // mmap reports failure as MAP_FAILED, which is not null, so it is translated here to let
        // callers test the pointer simply.
        return address == MAP_FAILED ? nullptr : address;
    }
    void unmap(void* address, std::size_t length) override { ::munmap(address, length); }
    int waitForFrame(std::chrono::milliseconds timeout) override {
        pollfd entry{fd_, POLLIN, 0};
        int result;
        do {
            // An interrupted wait starts again with the full timeout, so signals can stretch the
            // total beyond what was asked.
            result = ::poll(&entry, 1, int(timeout.count()));
        } while (result == -1 && errno == EINTR);
        // poll also returns a positive count when only error bits are set. Without this check the
        // capture thread would take that for a ready frame. If POLLIN is set as well, the frame is
        // still collected first and the error shows up on a later wait.
        if (result > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(entry.revents & POLLIN)) {
            errno = ENODEV;
            return -1;
        }
        return result > 0 ? 1 : result;
    }
    int fd() const override { return fd_; }

private:
    int fd_;
};

// Seconds per frame as a media time: 1/30 stays 1/30. A zero on either side means the driver gave
// no usable interval, and the default MediaTime returned for it is what callers filter out with
// isNumeric().
MediaTime durationFromFraction(const v4l2_fract& fraction) {
    if (fraction.denominator == 0 || fraction.numerator == 0)
        return MediaTime();
    if (fraction.denominator <= std::uint32_t(std::numeric_limits<std::int32_t>::max()))
        return MediaTime::make(fraction.numerator, std::int32_t(fraction.denominator));
    // The timescale is a signed 32-bit number, so a larger denominator goes through floating point
    // onto a scale of a billion. 100,000,000/3,000,000,000 becomes about 33,333,333/1,000,000,000.
    // The result is approximate.
    return MediaTime::makeWithSeconds(double(fraction.numerator) / double(fraction.denominator), 1'000'000'000);
}

// The reverse direction, for the driver's unsigned 32-bit fraction: 1001/30000 passes through
// unchanged. A duration without a positive timescale is replaced by 1/30.
v4l2_fract fractionFromDuration(MediaTime duration) {
    const MediaTime exact = duration.timescale() > 0 ? duration : MediaTime::make(1, 30);
    std::int64_t numerator = exact.value();
    std::int64_t denominator = exact.timescale();
    // A value beyond 32 bits: the same duration in microseconds.
    if (numerator <= 0 || numerator > std::numeric_limits<std::uint32_t>::max()) {
        // For example, 5,000,000,000/1,000,000,000 does not fit and becomes 5,000,000/1,000,000,
        // still five seconds. The floor of 1 keeps a tiny duration from rounding to a zero
        // numerator.
        numerator = std::max<std::int64_t>(1, std::llround(duration.seconds() * 1e6));
        denominator = 1'000'000;
    }
    return v4l2_fract{std::uint32_t(numerator), std::uint32_t(denominator)};
}

} // namespace

std::unique_ptr<V4l2Io> V4l2Io::open(const QString& path) {
    // Non-blocking mode makes a dequeue without a filled buffer return EAGAIN instead of hanging
    // the capture thread, which could then not notice a stop. O_CLOEXEC keeps the camera from
    // staying open in programs this process starts.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<SystemV4l2Io>(fd);
}

// --- formats and intervals

namespace v4l2 {

// The errno wins over the caller's fallback: EBUSY while asking for buffers gives DeviceBusy
// although the fallback there is StreamFailed. The message joins what was being done and the
// system's text, separated by a colon.
CaptureError errorFor(int error, const QString& what, CaptureErrorCode otherwise) {
    CaptureErrorCode code = otherwise;
    switch (error) {
    case ENODEV:
    case ENXIO: code = CaptureErrorCode::DeviceGone; break;
    case EBUSY: code = CaptureErrorCode::DeviceBusy; break;
    case EACCES:
    case EPERM: code = CaptureErrorCode::OpenFailed; break;
    case ENOENT: code = CaptureErrorCode::DeviceNotFound; break;
    default: break;
    }
    return CaptureError{code, what + QStringLiteral(": ") + QString::fromUtf8(std::strerror(error))};
}

std::vector<FrameRateRange> frameIntervals(V4l2Io& io, std::uint32_t pixelFormat, int width, int height) {
    std::vector<FrameRateRange> ranges;
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixelFormat;
    interval.width = std::uint32_t(width);
    interval.height = std::uint32_t(height);
    // The driver ends the list by failing the call for the first index it does not have. A driver
    // that cannot list intervals fails at index 0, which gives an empty list rather than an error.
    for (interval.index = 0; io.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // A discrete 1/30 becomes the range from 1/30 to 1/30 with no step. An unusable
            // fraction is skipped and the listing goes on.
            const MediaTime duration = durationFromFraction(interval.discrete);
            if (duration.isNumeric())
                ranges.push_back({duration, duration, MediaTime()});
            continue;
        }
        // Stepwise and continuous ranges come as one answer.
        const MediaTime fastest = durationFromFraction(interval.stepwise.min);
        // These are durations, not rates, so the driver's minimum is the fastest rate: 1/60 to 1/5
        // means 60 down to 5 frames per second.
        const MediaTime slowest = durationFromFraction(interval.stepwise.max);
        if (!fastest.isNumeric() || !slowest.isNumeric() || slowest < fastest)
            break;
        // Only a stepwise answer carries a meaningful step; for a continuous one it stays
        // non-numeric.
        const MediaTime step = interval.type == V4L2_FRMIVAL_TYPE_STEPWISE
                                   ? durationFromFraction(interval.stepwise.step)
                                   : MediaTime();
        ranges.push_back({fastest, slowest, step});
        break;
    }
    return ranges;
}

std::vector<CaptureDeviceFormat> enumerateFormats(V4l2Io& io) {
    std::vector<CaptureDeviceFormat> formats;
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (description.index = 0; io.ioctl(VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        // Emulated formats are converted in software from a native one that is listed too, so
        // keeping them would offer the same picture twice.
        if (description.flags & V4L2_FMT_FLAG_EMULATED)
            continue;
        const std::uint32_t pixelFormat = description.pixelformat;
        // Drops sizes a PixelBuffer cannot hold. The comparison is made on the unsigned values,
        // before the casts to int, so a huge size cannot turn negative and slip through.
        auto add = [&](std::uint32_t width, std::uint32_t height) {
            if (width == 0 || height == 0 || width > std::uint32_t(PixelBuffer::kMaxSide) ||
                height > std::uint32_t(PixelBuffer::kMaxSide))
                return;
            formats.push_back({int(width), int(height), pixelFormat,
                               frameIntervals(io, pixelFormat, int(width), int(height))});
        };
        v4l2_frmsizeenum size{};
        size.pixel_format = pixelFormat;
        for (size.index = 0; io.ioctl(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add(size.discrete.width, size.discrete.height);
                continue;
            }
            add(size.stepwise.min_width, size.stepwise.min_height);
            // A range from 640x480 to 1920x1080 gives two formats; one whose ends coincide gives a
            // single format instead of a duplicate.
            if (size.stepwise.max_width != size.stepwise.min_width ||
                size.stepwise.max_height != size.stepwise.min_height)
                add(size.stepwise.max_width, size.stepwise.max_height);
            // A stepwise or continuous answer describes the whole range at index 0, so there is
            // nothing further to ask for.
            break;
        }
    }
    return formats;
}

std::optional<CaptureDeviceFormat> activeFormat(V4l2Io& io) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.ioctl(VIDIOC_G_FMT, &format) != 0 || format.fmt.pix.width == 0 || format.fmt.pix.height == 0)
        return std::nullopt;
    // An oversized active format is clamped here, whereas enumeration leaves it out. The intervals
    // are then asked for at the clamped size.
    const auto width = int(std::min<std::uint32_t>(format.fmt.pix.width, PixelBuffer::kMaxSide));
    const auto height = int(std::min<std::uint32_t>(format.fmt.pix.height, PixelBuffer::kMaxSide));
    return CaptureDeviceFormat{width, height, format.fmt.pix.pixelformat,
                               frameIntervals(io, format.fmt.pix.pixelformat, width, height)};
}

std::optional<MediaTime> frameDuration(V4l2Io& io) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.ioctl(VIDIOC_G_PARM, &parameters) != 0)
        return std::nullopt;
    const MediaTime duration = durationFromFraction(parameters.parm.capture.timeperframe);
    if (!duration.isNumeric())
        return std::nullopt;
    return duration;
}

std::optional<MediaTime> setFrameDuration(V4l2Io& io, MediaTime duration, CaptureError* error) {
    auto fail = [&](CaptureError failure) -> std::optional<MediaTime> {
        if (error)
            *error = std::move(failure);
        return std::nullopt;
    };
    // Checked before the device is touched, because fractionFromDuration would turn an unusable
    // duration into a valid-looking one.
    if (!duration.isNumeric() || duration <= MediaTime::zero())
        return fail({CaptureErrorCode::ConfigurationRefused, QStringLiteral("no frame duration")});
    // The current parameters are read first, both to learn whether the interval can be set and so
    // that the write changes only the interval and hands the other fields back as they were.
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.ioctl(VIDIOC_G_PARM, &parameters) != 0)
        return fail(errorFor(errno, QStringLiteral("reading the frame rate"), CaptureErrorCode::ConfigurationRefused));
    if (!(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        return fail({CaptureErrorCode::ConfigurationRefused, QStringLiteral("the driver has no frame rate setting")});
    parameters.parm.capture.timeperframe = fractionFromDuration(duration);
    if (io.ioctl(VIDIOC_S_PARM, &parameters) != 0)
        return fail(errorFor(errno, QStringLiteral("setting the frame rate"), CaptureErrorCode::ConfigurationRefused));
    // The driver writes the interval it chose into the same structure. Asked for 1/24, a camera
    // that offers only 1/25 answers 1/25, and that is what the caller gets.
    const MediaTime taken = durationFromFraction(parameters.parm.capture.timeperframe);
    // A driver that answers without a duration took the one asked for.
    return taken.isNumeric() ? taken : duration;
}

} // namespace v4l2

// --- conversion

// libv4lconvert over the input's V4l2Io, so that its look at the device goes through the same calls.
struct V4l2CaptureInput::Converter {
    // The library keeps `this` as its private pointer and hands it back to each callback, so the
    // object must stay at one address; that is why copying is deleted below.
    explicit Converter(std::shared_ptr<V4l2Io> io) : io(std::move(io)) {
        operations.init = nullptr;
        // The descriptor belongs to V4l2Io, so the library's close does nothing.
        operations.close = [](void*) {};
        operations.ioctl = [](void* self, int, unsigned long request, void* argument) {
            return static_cast<Converter*>(self)->io->ioctl(request, argument);
        };
        // Frames come from mapped buffers, so reading and writing through the library are refused.
        operations.read = [](void*, int, void*, size_t) -> ssize_t {
            errno = EINVAL;
            return -1;
        };
        operations.write = [](void*, int, const void*, size_t) -> ssize_t {
            errno = EINVAL;
            return -1;
        };
        // `this->io` is needed here: the parameter of the same name has already been moved from
        // and is null. If creation fails, `data` stays null and only the 32-bit path in toBgra
        // still works.
        data = v4lconvert_create_with_dev_ops(this->io->fd(), this, &operations);
    }
    ~Converter() {
        if (data)
            v4lconvert_destroy(data);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one captured buffer into `target` (BGRA). False when the frame cannot be converted (a corrupt
    // compressed frame, a format the library does not know).
    bool toBgra(const v4l2_format& source, const std::uint8_t* bytes, std::size_t length, PixelBuffer& target) {
        const int width = target.width();
        const int height = target.height();
        const std::uint32_t pixelFormat = source.fmt.pix.pixelformat;
        // These formats already have the target's byte order, so rows are copied without the
        // library and without its lock. The fourth byte may be padding or the camera's own alpha,
        // so it is overwritten with opaque.
        if (pixelFormat == V4L2_PIX_FMT_BGR32 || pixelFormat == V4L2_PIX_FMT_XBGR32 ||
            pixelFormat == V4L2_PIX_FMT_ABGR32) {
            const std::size_t stride = source.fmt.pix.bytesperline ? source.fmt.pix.bytesperline : width * 4u;
            // The last row needs only its pixels, not its padding. At 640x480 with 2688 bytes per
            // line, 2688 * 479 + 2560 = 1,290,112 bytes are enough. A shorter buffer is rejected
            // before a row could be read past its end.
            if (length < stride * std::size_t(height - 1) + std::size_t(width) * 4u)
                return false;
            for (int y = 0; y < height; ++y) {
                std::uint8_t* row = target.scanLine(y);
                std::memcpy(row, bytes + stride * std::size_t(y), std::size_t(width) * 4u);
                for (int x = 0; x < width; ++x)
                    row[x * 4 + 3] = 0xff;
            }
            return true;
        }
        // The library handle and `scratch` are shared by the streams of one input, so one frame is
        // converted at a time.
        std::lock_guard lock(mutex);
        if (!data)
            return false;
        v4l2_format destination = source;
        // The library writes tightly packed 24-bit rows: 640x480 takes 1920 bytes per line and
        // 921,600 in all. The scratch buffer keeps its memory between frames of the same size.
        destination.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        destination.fmt.pix.bytesperline = std::uint32_t(width) * 3u;
        destination.fmt.pix.sizeimage = std::uint32_t(width) * 3u * std::uint32_t(height);
        destination.fmt.pix.field = V4L2_FIELD_NONE;
        scratch.resize(destination.fmt.pix.sizeimage);
        // The library takes a non-const pointer to the source format, so it gets a copy and the
        // stream's own format stays as negotiated.
        v4l2_format sourceCopy = source;
        const int written = v4lconvert_convert(data, &sourceCopy, &destination, const_cast<std::uint8_t*>(bytes),
                                               int(length), scratch.data(), int(scratch.size()));
        // Covers both the library's -1 and a picture that came out incomplete, so a partly filled
        // frame is not delivered.
        if (written < int(scratch.size()))
            return false;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = scratch.data() + std::size_t(y) * std::size_t(width) * 3u;
            std::uint8_t* out = target.scanLine(y);
            // Widens each pixel from three bytes to four and makes it opaque; the colour order is
            // the same on both sides.
            for (int x = 0; x < width; ++x) {
                out[x * 4 + 0] = in[x * 3 + 0];
                out[x * 4 + 1] = in[x * 3 + 1];
                out[x * 4 + 2] = in[x * 3 + 2];
                out[x * 4 + 3] = 0xff;
            }
        }
        return true;
    }

    std::shared_ptr<V4l2Io> io;
    libv4l_dev_ops operations{};
    std::mutex mutex;
    v4lconvert_data* data = nullptr;
    std::vector<std::uint8_t> scratch;
};

// --- streaming

class V4l2CaptureInput::Stream final : public CaptureStream {
public:
    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
    };

    // Holding the input keeps its converter and device alive for as long as the stream exists,
    // even if the caller drops the input.
    Stream(std::shared_ptr<V4l2CaptureInput> input, CaptureStreamSink sink)
        : input_(std::move(input)), io_(input_->io_), sink_(std::move(sink)) {}

    ~Stream() override { stop(); }

    // Asks for buffers, maps and queues them, and turns streaming on. False with `error` filled otherwise,
    // everything undone.
    bool begin(CaptureError* error) {
        // `code` is a copy of errno taken at the call, so the cleanup calls in release() cannot
        // change which error is reported.
        auto fail = [&](int code, const char* what) {
            if (error)
                *error = v4l2::errorFor(code, QString::fromUtf8(what));
            release();
            return false;
        };
        format_ = v4l2_format{};
        format_.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io_->ioctl(VIDIOC_G_FMT, &format_) != 0)
            return fail(errno, "reading the picture format");
        // No buffer has been requested yet, so this exit has nothing to release.
        if (!PixelBuffer::isValidSize(int(format_.fmt.pix.width), int(format_.fmt.pix.height))) {
            if (error)
                *error = {CaptureErrorCode::NoUsableFormat, QStringLiteral("the camera reports no picture size")};
            return false;
        }
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (io_->ioctl(VIDIOC_REQBUFS, &request) != 0)
            return fail(errno, "asking for buffers");
        // Set before the count is checked, so that release() also ends a request that was granted
        // no buffers.
        requested_ = true;
        if (request.count == 0)
            return fail(ENOMEM, "asking for buffers");
        // The driver may grant a different number than kBufferCount and writes it back into
        // `request.count`, so that value bounds the loop.
        for (std::uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (io_->ioctl(VIDIOC_QUERYBUF, &buffer) != 0)
                return fail(errno, "looking up a buffer");
            void* address = io_->map(buffer.length, buffer.m.offset);
            if (!address)
                return fail(errno, "mapping a buffer");
            // Recorded before queueing, so a failed queue call still has this buffer unmapped by
            // release().
            mappings_.push_back({address, buffer.length});
            if (io_->ioctl(VIDIOC_QBUF, &buffer) != 0)
                return fail(errno, "queueing a buffer");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io_->ioctl(VIDIOC_STREAMON, &type) != 0)
            return fail(errno, "starting the stream");
        streaming_ = true;
        // The pool has to exist before the thread starts, because convert() uses it for the first
        // frame.
        pool_ = std::make_unique<PixelBufferPool>(int(format_.fmt.pix.width), int(format_.fmt.pix.height));
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() override {
        stopping_.store(true);
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach(); // not done by the session; kept safe for any other owner
            else
                thread_.join();
        }
        // Buffers are unmapped only after the thread has been joined, as it may still be
        // converting from one. With no frames arriving, the thread notices the flag within about
        // kPollInterval, 100 ms.
        release();
    }

private:
    // Undoes begin() in reverse: streaming off, buffers unmapped, then the request dropped with a
    // count of zero, which a driver may refuse while buffers are still mapped. The flags and the
    // emptied list make a second call harmless, as happens when begin() fails and the destructor
    // runs afterwards.
    void release() {
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            io_->ioctl(VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        for (const Mapping& mapping : mappings_)
            io_->unmap(mapping.address, mapping.length);
        mappings_.clear();
        if (requested_) {
            v4l2_requestbuffers none{};
            none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            none.memory = V4L2_MEMORY_MMAP;
            io_->ioctl(VIDIOC_REQBUFS, &none);
            requested_ = false;
        }
    }

    void fail(int code, const char* what) {
        if (sink_.failed)
            sink_.failed(v4l2::errorFor(code, QString::fromUtf8(what)));
    }

    // Runs on the capture thread until stop() sets the flag or a device call fails. A failure is
    // reported once through the sink and ends the loop; the buffers stay in place until stop().
    void run() {
        pthread_setname_np(pthread_self(), "capture.v4l2");
        while (!stopping_.load()) {
            const int ready = io_->waitForFrame(kPollInterval);
            if (ready < 0)
                return fail(errno, "waiting for a frame");
            if (ready == 0)
                continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (io_->ioctl(VIDIOC_DQBUF, &buffer) != 0) {
                // Readiness was only a hint: the buffer may not be there after all, so the loop
                // waits again instead of failing.
                if (errno == EAGAIN)
                    continue;
                return fail(errno, "taking a frame");
            }
            VideoFrame frame;
            // A buffer the driver marks as damaged is not converted, but it is still queued again
            // below. Otherwise the driver would run out of buffers after a few bad frames.
            if (buffer.index < mappings_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR))
                frame = convert(buffer);
            // The buffer goes back before the sink runs. The frame has its own pixels by now, so a
            // slow handler does not hold on to a driver buffer.
            if (io_->ioctl(VIDIOC_QBUF, &buffer) != 0)
                return fail(errno, "giving a buffer back");
            // The flag is looked at again because a stop may have come during the conversion; that
            // frame is dropped.
            if (!frame.isNull() && !stopping_.load())
                sink_.sample(std::move(frame));
        }
    }

    VideoFrame convert(const v4l2_buffer& buffer) {
        const Mapping& mapping = mappings_[buffer.index];
        // A driver that leaves `bytesused` at zero is taken to have filled the whole buffer. A
        // count larger than the mapping is cut to it, so the converter does not read beyond it.
        const std::size_t used = buffer.bytesused ? std::min<std::size_t>(buffer.bytesused, mapping.length)
                                                  : mapping.length;
        std::shared_ptr<PixelBuffer> pixels = pool_->create();
        if (!input_->converter_->toBgra(format_, static_cast<const std::uint8_t*>(mapping.address), used, *pixels))
            return VideoFrame();
        // The current time is the fallback. A non-zero monotonic stamp from the driver replaces
        // it, as it lies closer to the capture and leaves out the conversion time: 12 s and
        // 345,678 us give 12,345,678,000 ns.
        std::int64_t nanoseconds = HostClock::nanoseconds();
        if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
            (buffer.timestamp.tv_sec != 0 || buffer.timestamp.tv_usec != 0))
            nanoseconds = std::int64_t(buffer.timestamp.tv_sec) * 1'000'000'000 +
                          std::int64_t(buffer.timestamp.tv_usec) * 1'000;
        return VideoFrame(std::move(pixels), HostClock::timeFromNanoseconds(nanoseconds),
                          input_->activeMinFrameDuration());
    }

    std::shared_ptr<V4l2CaptureInput> input_;
    std::shared_ptr<V4l2Io> io_;
    CaptureStreamSink sink_;
    v4l2_format format_{};
    std::vector<Mapping> mappings_;
    bool requested_ = false;
    bool streaming_ = false;
    std::unique_ptr<PixelBufferPool> pool_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// --- input

V4l2CaptureInput::V4l2CaptureInput(CaptureDevicePtr device, std::shared_ptr<V4l2Io> io)
    : CaptureDeviceInput(std::move(device)), io_(std::move(io)) {
    // The formats and the active format are read once here and not changed afterwards, which is
    // why their getters need no lock.
    formats_ = v4l2::enumerateFormats(*io_);
    active_ = v4l2::activeFormat(*io_);
    // If the driver gives no duration, the member keeps its default value, and frames carry that
    // until a duration is set.
    if (const auto duration = v4l2::frameDuration(*io_))
        minFrameDuration_ = *duration;
    converter_ = std::make_shared<Converter>(io_);
}

V4l2CaptureInput::~V4l2CaptureInput() = default;

std::shared_ptr<V4l2CaptureInput> V4l2CaptureInput::make(CaptureDevicePtr device, std::shared_ptr<V4l2Io> io) {
    // Shared ownership is required: startStream() calls shared_from_this(), which throws for an
    // input not held by a shared_ptr.
    return std::make_shared<V4l2CaptureInput>(std::move(device), std::move(io));
}

std::shared_ptr<V4l2CaptureInput> V4l2CaptureInput::open(const CaptureDevicePtr& device, CaptureError* error) {
    if (!device) {
        if (error)
            *error = {CaptureErrorCode::DeviceNotFound, QStringLiteral("no device")};
        return nullptr;
    }
    std::unique_ptr<V4l2Io> io = V4l2Io::open(device->path());
    if (!io) {
        if (error)
            *error = v4l2::errorFor(errno, QStringLiteral("opening ") + device->path(), CaptureErrorCode::OpenFailed);
        return nullptr;
    }
    return make(device, std::shared_ptr<V4l2Io>(std::move(io)));
}

std::vector<CaptureDeviceFormat> V4l2CaptureInput::formats() const {
    return formats_;
}

std::optional<CaptureDeviceFormat> V4l2CaptureInput::activeFormat() const {
    return active_;
}

// Called by the capture thread for each converted frame while other threads may set the value,
// hence the lock.
MediaTime V4l2CaptureInput::activeMinFrameDuration() const {
    std::lock_guard lock(mutex_);
    return minFrameDuration_;
}

std::optional<MediaTime> V4l2CaptureInput::setActiveMinFrameDuration(MediaTime duration, CaptureError* error) {
    // Held across the device calls, so two setters cannot leave a stored value that differs from
    // what the driver took last. A frame being finished meanwhile waits for them. On failure the
    // old duration stays.
    std::lock_guard lock(mutex_);
    const std::optional<MediaTime> taken = v4l2::setFrameDuration(*io_, duration, error);
    if (taken)
        minFrameDuration_ = *taken;
    return taken;
}

std::unique_ptr<CaptureStream> V4l2CaptureInput::startStream(CaptureStreamSink sink, CaptureError* error) {
    auto stream = std::make_unique<Stream>(shared_from_this(), std::move(sink));
    // On failure the stream is destroyed on return; begin() has already cleaned up and `error` is
    // filled.
    if (!stream->begin(error))
        return nullptr;
    return stream;
}

} // namespace platform
