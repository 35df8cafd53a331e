/*
 * Answers V4L2 requests from memory, so capture code can run its whole streaming sequence without
 * a device. The expected path is REQBUFS to allocate, QUERYBUF and map to reach a buffer, QBUF to
 * hand it over, then waitForFrame and DQBUF to get it back filled. A frame comes out only when a
 * queued buffer meets a pushed frame or free running. One mutex guards the private state and one
 * condition variable wakes the waiting thread. The public tables are plain fields that ioctl reads
 * under that mutex but a test writes without it, so fill them before another thread starts
 * calling.
 */
#pragma once
// A V4L2 camera that answers from tables: its formats, sizes and intervals, its streaming parameters, and mmap
// streaming of YUYV frames the test pushes (or endless frames, for stress), with errors on request at each step.
// Thread-safe: the capture thread and the test thread call it at once.

#include "Platform/Capture/V4l2Camera.h"

#include <linux/videodev2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace testing_support {

class ScriptedV4l2 final : public platform::V4l2Io {
public:
    // The tables: ENUM_FMT answers; per pixel format the ENUM_FRAMESIZES answers; per (format, width, height) the
    // ENUM_FRAMEINTERVALS answers. Index n answers entry n; past the end, EINVAL.
    std::vector<v4l2_fmtdesc> formats;
    // A pixel format without an entry here ends its size enumeration at index 0 with EINVAL, just
    // as an empty list does.
    std::map<std::uint32_t, std::vector<v4l2_frmsizeenum>> sizes;
    // The key is matched exactly: a size that merely lies inside a sizeRange finds no intervals
    // unless it has its own entry.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::vector<v4l2_frmivalenum>> intervals;

    // The active format and the streaming parameters.
    std::uint32_t width = 8;
    std::uint32_t height = 4;
    // The only format TRY_FMT and S_FMT accept. DQBUF fills buffers in YUYV order whatever is set
    // here.
    std::uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
    // Governs only the capability flag in the answer: S_PARM stores and reports an interval either
    // way.
    bool hasTimePerFrame = true;
    // S_PARM takes the first of these at or after the asked duration (in seconds), else the slowest; empty:
    // exactly what is asked.
    std::vector<v4l2_fract> settable;

    // Errors: errno to answer a request with (0: none).
    std::map<unsigned long, int> failures;

    // /dev/null supplies a real, open descriptor for fd() to return; no request ever goes through
    // it.
    ScriptedV4l2() : fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)) {}
    ~ScriptedV4l2() override { ::close(fd_); }

    // The index stays 0 in entries made here; ioctl writes the asked one into its answer.
    static v4l2_fmtdesc format(std::uint32_t pixelFormat, std::uint32_t flags = 0) {
        v4l2_fmtdesc description{};
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        description.pixelformat = pixelFormat;
        description.flags = flags;
        return description;
    }
    static v4l2_frmsizeenum size(std::uint32_t width, std::uint32_t height) {
        v4l2_frmsizeenum answer{};
        answer.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        answer.discrete = {width, height};
        return answer;
    }
    static v4l2_frmsizeenum sizeRange(std::uint32_t minWidth, std::uint32_t minHeight, std::uint32_t maxWidth,
                                      std::uint32_t maxHeight) {
        v4l2_frmsizeenum answer{};
        answer.type = V4L2_FRMSIZE_TYPE_STEPWISE;
        // The V4L2 struct lists all width members before the height ones, so the arguments are
        // reordered: minimum, maximum and step 8 for each.
        answer.stepwise = {minWidth, maxWidth, 8, minHeight, maxHeight, 8};
        return answer;
    }
    static v4l2_frmivalenum interval(std::uint32_t numerator, std::uint32_t denominator) {
        v4l2_frmivalenum answer{};
        answer.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        answer.discrete = {numerator, denominator};
        return answer;
    }
    // Intervals are durations, so the fastest rate is the minimum: from 60 to 5 frames a second is
    // {1, 60} to {1, 5}. A step with denominator 0 selects a continuous range, whose step member
    // is then 1/1.
    static v4l2_frmivalenum intervalRange(v4l2_fract fastest, v4l2_fract slowest, v4l2_fract step = {0, 0}) {
        v4l2_frmivalenum answer{};
        answer.type = step.denominator ? V4L2_FRMIVAL_TYPE_STEPWISE : V4L2_FRMIVAL_TYPE_CONTINUOUS;
        answer.stepwise = {fastest, slowest, step.denominator ? step : v4l2_fract{1, 1}};
        return answer;
    }

    // One YUYV frame of one colour into the next queued buffer, taken at `nanoseconds` on the monotonic clock.
    void pushFrame(std::uint8_t y, std::uint8_t u, std::uint8_t v, std::int64_t nanoseconds) {
        std::lock_guard lock(mutex_);
        // Frames are kept in order without a limit, and one leaves with each successful DQBUF.
        // Neither STREAMOFF nor REQBUFS drops them, so a test may push before streaming starts.
        pending_.push_back({y, u, v, nanoseconds});
        changed_.notify_all();
    }
    // Frames without end, as fast as the capture thread takes them.
    void runFreely() {
        std::lock_guard lock(mutex_);
        // Stays on for the object's life. Frames pushed as well still go out first.
        freeRunning_ = true;
        changed_.notify_all();
    }
    // The next wait or DQBUF fails with `error` (an unplug: ENODEV).
    void failStreaming(int error) {
        std::lock_guard lock(mutex_);
        // Stays set, so later waits and DQBUFs fail too, until this is called with 0.
        streamingError_ = error;
        changed_.notify_all();
    }

    // Counts attempts, including those that were answered with an error.
    int calls(unsigned long request) const {
        std::lock_guard lock(mutex_);
        const auto found = calls_.find(request);
        return found == calls_.end() ? 0 : found->second;
    }
    // Counts distinct addresses: mapping one buffer twice counts once, and one unmap removes it.
    int mappedBuffers() const {
        std::lock_guard lock(mutex_);
        return int(mapped_.size());
    }
    bool streaming() const {
        std::lock_guard lock(mutex_);
        return streaming_;
    }
    v4l2_fract timePerFrame() const {
        std::lock_guard lock(mutex_);
        return timePerFrame_;
    }
    // The count of the last successful REQBUFS, hence 0 after a request for 0 buffers.
    std::size_t allocatedBuffers() const {
        std::lock_guard lock(mutex_);
        return buffers_.size();
    }

    // Follows the system call's convention: 0 on success, -1 with errno set on failure. The lock
    // is held throughout, so no case may wait.
    int ioctl(unsigned long request, void* argument) override {
        std::lock_guard lock(mutex_);
        ++calls_[request];
        // Checked before the request touches anything, so a refused S_PARM or REQBUFS leaves the
        // earlier state as it was. An entry lasts until the test removes it or sets it to 0.
        if (const auto failure = failures.find(request); failure != failures.end() && failure->second != 0)
            return fail(failure->second);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* capability = static_cast<v4l2_capability*>(argument);
            *capability = {};
            std::strcpy(reinterpret_cast<char*>(capability->driver), "scripted");
            std::strcpy(reinterpret_cast<char*>(capability->card), "Scripted Camera");
            capability->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in; without it that
            // field is not to be read.
            capability->capabilities = capability->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* description = static_cast<v4l2_fmtdesc*>(argument);
            if (description->index >= formats.size())
                return fail(EINVAL);
            // Saved first because copying the table entry overwrites the caller's struct, index
            // included.
            const std::uint32_t index = description->index;
            *description = formats[index];
            description->index = index;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* answer = static_cast<v4l2_frmsizeenum*>(argument);
            const auto found = sizes.find(answer->pixel_format);
            if (found == sizes.end() || answer->index >= found->second.size())
                return fail(EINVAL);
            // The whole question is copied, since the answer lands in the same struct and must
            // still carry the index and format asked for.
            const v4l2_frmsizeenum asked = *answer;
            *answer = found->second[asked.index];
            answer->index = asked.index;
            answer->pixel_format = asked.pixel_format;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* answer = static_cast<v4l2_frmivalenum*>(argument);
            const auto found = intervals.find({answer->pixel_format, answer->width, answer->height});
            if (found == intervals.end() || answer->index >= found->second.size())
                return fail(EINVAL);
            const v4l2_frmivalenum asked = *answer;
            *answer = found->second[asked.index];
            answer->index = asked.index;
            answer->pixel_format = asked.pixel_format;
            answer->width = asked.width;
            answer->height = asked.height;
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            format->fmt.pix = {};
            format->fmt.pix.width = width;
            format->fmt.pix.height = height;
            format->fmt.pix.pixelformat = pixelFormat;
            format->fmt.pix.field = V4L2_FIELD_NONE;
            // YUYV takes two bytes a pixel: the default 8 by 4 picture has lines of 16 bytes and
            // an image of 64, the same size REQBUFS gives each buffer.
            format->fmt.pix.bytesperline = width * 2;
            format->fmt.pix.sizeimage = width * height * 2;
            format->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
            return 0;
        }
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            // Only the pixel format is compared. The asked size is left in the struct and not
            // stored, so G_FMT goes on reporting the width and height fields.
            if (format->fmt.pix.pixelformat != pixelFormat)
                return fail(EINVAL);
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* parameters = static_cast<v4l2_streamparm*>(argument);
            // Setting must read the asked interval before the struct is cleared below. Both
            // requests then share the answer, so a setter reads back what was really chosen.
            if (request == VIDIOC_S_PARM)
                timePerFrame_ = take(parameters->parm.capture.timeperframe);
            parameters->parm.capture = {};
            parameters->parm.capture.capability = hasTimePerFrame ? V4L2_CAP_TIMEPERFRAME : 0;
            parameters->parm.capture.timeperframe = timePerFrame_;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* request = static_cast<v4l2_requestbuffers*>(argument);
            // Frees the earlier buffers, which ends the life of addresses map gave out for them. A
            // count of 0 leaves none.
            buffers_.assign(request->count, std::vector<std::uint8_t>(width * height * 2));
            queued_.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (buffer->index >= buffers_.size())
                return fail(EINVAL);
            buffer->length = std::uint32_t(buffers_[buffer->index].size());
            // The offset is a token, not a position in memory: buffer 2 gets 8192, and map shifts
            // it back to 2.
            buffer->m.offset = buffer->index << 12;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (buffer->index >= buffers_.size())
                return fail(EINVAL);
            queued_.push_back(buffer->index);
            // A frame may already be pending with no buffer to go into, so queueing one can end a
            // wait.
            changed_.notify_all();
            return 0;
        }
        case VIDIOC_DQBUF: {
            if (streamingError_)
                return fail(streamingError_);
            // Answers as a non-blocking descriptor does. The condition mirrors the one in
            // waitForFrame, so the two must change together.
            if (queued_.empty() || (pending_.empty() && !freeRunning_))
                return fail(EAGAIN);
            // With nothing pushed, free running makes up a mid-grey frame with timestamp 0.
            const Frame frame = pending_.empty() ? Frame{128, 128, 128, 0} : pending_.front();
            if (!pending_.empty())
                pending_.pop_front();
            const std::uint32_t index = queued_.front();
            queued_.pop_front();
            std::vector<std::uint8_t>& bytes = buffers_[index];
            // Four bytes hold two pixels, Y U Y V, which share one colour pair. The bound leaves a
            // trailing incomplete group untouched and copes with an empty buffer.
            for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
                bytes[i] = frame.y;
                bytes[i + 1] = frame.u;
                bytes[i + 2] = frame.y;
                bytes[i + 3] = frame.v;
            }
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            buffer->index = index;
            buffer->bytesused = std::uint32_t(bytes.size());
            buffer->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            buffer->timestamp.tv_sec = time_t(frame.nanoseconds / 1'000'000'000);
            // A timeval holds microseconds, so the rest is cut off: 2'345'678'901 ns becomes 2 s
            // and 345'678 us.
            buffer->timestamp.tv_usec = suseconds_t(frame.nanoseconds % 1'000'000'000 / 1000);
            return 0;
        }
        case VIDIOC_STREAMON:
            streaming_ = true;
            return 0;
        case VIDIOC_STREAMOFF:
            streaming_ = false;
            // Stopping takes back all queued buffers, as V4L2 does; they must be queued again
            // before frames flow after a restart.
            queued_.clear();
            return 0;
        default:
            return fail(EINVAL);
        }
    }

    // Hands out the buffer's own memory, so what DQBUF writes is visible there at once. The length
    // must equal the one QUERYBUF gave; failure is nullptr with errno set.
    void* map(std::size_t length, std::int64_t offset) override {
        std::lock_guard lock(mutex_);
        const std::size_t index = std::size_t(offset >> 12);
        if (index >= buffers_.size() || buffers_[index].size() != length) {
            errno = EINVAL;
            return nullptr;
        }
        mapped_.insert(buffers_[index].data());
        return buffers_[index].data();
    }
    // Only forgets the address; the memory stays with buffers_.
    void unmap(void* address, std::size_t) override {
        std::lock_guard lock(mutex_);
        mapped_.erase(address);
    }
    int waitForFrame(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        // The wait releases the mutex, which lets the test push frames meanwhile. The condition is
        // tested before sleeping too, so a frame already there returns at once.
        const bool ready = changed_.wait_for(lock, timeout, [&] {
            return streamingError_ != 0 || (!queued_.empty() && (freeRunning_ || !pending_.empty()));
        });
        // An error wins over a frame that is ready. Otherwise the result is 1 for a frame and 0
        // for a timeout.
        if (streamingError_) {
            errno = streamingError_;
            return -1;
        }
        return ready ? 1 : 0;
    }
    int fd() const override { return fd_; }

private:
    struct Frame {
        std::uint8_t y, u, v;
        std::int64_t nanoseconds;
    };
    static int fail(int error) {
        errno = error;
        return -1;
    }
    // Goes through settable in list order, so it must run from the shortest duration to the
    // longest. With 1/30, 1/15 and 1/5, asking for 1/20 gives 1/15, and asking for 1/2 gives the
    // last, 1/5.
    v4l2_fract take(v4l2_fract asked) const {
        // A zero denominator is handed back as it is, before it could be divided by.
        if (settable.empty() || asked.denominator == 0)
            return asked;
        const double wanted = double(asked.numerator) / double(asked.denominator);
        for (const v4l2_fract& option : settable)
            if (double(option.numerator) / double(option.denominator) >= wanted - 1e-12)
                return option;
        return settable.back();
    }

    int fd_;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<unsigned long, int> calls_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    // Indexes into buffers_, oldest first: the order in which DQBUF fills them.
    std::deque<std::uint32_t> queued_;
    std::deque<Frame> pending_;
    std::set<void*> mapped_;
    bool freeRunning_ = false;
    bool streaming_ = false;
    int streamingError_ = 0;
    // Reported until the first S_PARM that succeeds.
    v4l2_fract timePerFrame_{1, 30};
};

} // namespace testing_support
