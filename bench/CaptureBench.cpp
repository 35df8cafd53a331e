// Camera capture: a 1080p YUYV camera that always has a frame ready, streamed through a capture session and
// converted to BGRA on its capture thread. A camera at 30 frames per second leaves 33 ms per frame; the figure is
// the time one frame takes from the driver's buffer to the output's handler. And the levels of a 20 ms stereo
// microphone buffer.
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Capture/V4l2Camera.h"

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

using namespace platform;

namespace {

// A camera whose every queued buffer is at once a filled frame.
class EndlessCamera final : public V4l2Io {
public:
    static constexpr std::uint32_t kWidth = 1920;
    static constexpr std::uint32_t kHeight = 1080;

    // Opened only so that fd() has a real descriptor to give; requests are answered in ioctl()
    // below and do not reach it.
    EndlessCamera() : fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)) {}
    ~EndlessCamera() override { ::close(fd_); }

    // Answers as the system call does: 0, or -1 with errno set. The lock covers the buffers and
    // the queue for the whole request.
    int ioctl(unsigned long request, void* argument) override {
        std::lock_guard lock(mutex_);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* capability = static_cast<v4l2_capability*>(argument);
            *capability = {};
            capability->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            capability->capabilities = capability->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            format->fmt.pix = {};
            format->fmt.pix.width = kWidth;
            format->fmt.pix.height = kHeight;
            format->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
            format->fmt.pix.field = V4L2_FIELD_NONE;
            // YUYV takes two bytes per pixel: 3840 per line, 4,147,200 per frame. The buffers'
            // size, their reported length and bytesused repeat this figure and must change with
            // it.
            format->fmt.pix.bytesperline = kWidth * 2;
            format->fmt.pix.sizeimage = kWidth * kHeight * 2;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* buffers = static_cast<v4l2_requestbuffers*>(argument);
            // Grants as many buffers as asked for, and replaces the former ones, so pointers map()
            // gave before are no longer valid. With luma and chroma all 0x80, the picture is a
            // uniform mid grey.
            buffers_.assign(buffers->count, std::vector<std::uint8_t>(kWidth * kHeight * 2, 0x80));
            queued_.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            buffer->length = kWidth * kHeight * 2;
            // The offset carries the index to map(), which shifts it back: buffer 3 gets 12288,
            // and 12288 >> 12 is 3.
            buffer->m.offset = buffer->index << 12;
            return 0;
        }
        case VIDIOC_QBUF:
            // A buffer given back is at once the next frame, behind those already queued; its
            // bytes are not written again, so filling costs the figure nothing.
            queued_.push_back(static_cast<v4l2_buffer*>(argument)->index);
            return 0;
        case VIDIOC_DQBUF: {
            if (queued_.empty()) {
                // Reached when the caller holds every buffer: the answer of a non-blocking driver
                // with no frame ready.
                errno = EAGAIN;
                return -1;
            }
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            buffer->index = queued_.front();
            buffer->bytesused = kWidth * kHeight * 2;
            buffer->flags = 0;
            queued_.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
            return 0;
        default:
            errno = EINVAL;
            return -1;
        }
    }
    void* map(std::size_t, std::int64_t offset) override {
        std::lock_guard lock(mutex_);
        return buffers_[std::size_t(offset >> 12)].data();
    }
    // The memory belongs to buffers_, so there is nothing to release.
    void unmap(void*, std::size_t) override {}
    // Reports a frame without waiting, so the capture thread is never paced by the camera.
    int waitForFrame(std::chrono::milliseconds) override { return 1; }
    int fd() const override { return fd_; }

private:
    int fd_;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> queued_;
};

void Camera1080pYuyvToBgraPerFrame(benchmark::State& state) {
    CaptureDeviceDescription description;
    description.uniqueID = "v4l2:node:bench";
    description.mediaTypes = {CaptureDeviceMediaType::Video};
    auto session = CaptureSession::create();
    session->addInput(V4l2CaptureInput::make(CaptureDevice::make(description), std::make_shared<EndlessCamera>()));
    auto output = CaptureDataOutput::make(CaptureDataOutput::Media::Video);
    // Dropped frames would not reach the handler, and the time between two arrivals would then
    // cover more than one frame.
    output->setAlwaysDiscardsLateVideoFrames(false);
    session->addOutput(output);
    std::mutex mutex;
    std::condition_variable arrived;
    std::int64_t frames = 0;
    output->setSampleHandler(
        [&](const CaptureSample&) {
            std::lock_guard lock(mutex);
            ++frames;
            arrived.notify_all();
        },
        DispatchQueue::makeSerial("bench.frames"));
    session->startRunning();
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        // Counts from the frames seen so far, so each iteration needs a new arrival: at 41 it
        // waits for 42, and if 44 are in by the next iteration, for 45.
        const std::int64_t next = frames + 1;
        arrived.wait(lock, [&] { return frames >= next; });
    }
    session->stopRunning();
    // The handler refers to the mutex, the condition and the count, which are destroyed before the
    // output and the session, so it is taken off first.
    output->setSampleHandler(nullptr, nullptr);
}
// The work is done on other threads while this one sleeps, so its own CPU time would say little.
BENCHMARK(Camera1080pYuyvToBgraPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void MicrophoneLevels20msStereo(benchmark::State& state) {
    // 960 samples for each of two channels: 960 / 48000 is 20 ms.
    std::vector<float> samples(960 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i % 100) / 100.0f - 0.5f;
    const AudioBuffer buffer = AudioBuffer::fromFloat32(48000, 2, samples, MediaTime::zero());
    for (auto _ : state)
        benchmark::DoNotOptimize(measureAudioLevels(buffer));
}
BENCHMARK(MicrophoneLevels20msStereo)->Unit(benchmark::kMicrosecond);

} // namespace
