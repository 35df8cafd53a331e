#pragma once
// What a capture session told a test: its events and the samples its output delivered, safe to read from the
// test thread while the session's threads add to it, with bounded waits (a test never hangs on a session that
// stays quiet).

#include "Platform/Capture/CaptureSession.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace testing_support {

using platform::CaptureSessionEvent;

class SessionRecorder {
public:
    using Kind = CaptureSessionEvent::Kind;

    // Follows the session's events and sets the output's handler on `queue`.
    void attach(const std::shared_ptr<platform::CaptureSession>& session,
                const std::shared_ptr<platform::CaptureDataOutput>& output,
                const std::shared_ptr<platform::DispatchQueue>& queue) {
        events_ = session->events().sink([this](const CaptureSessionEvent& event) {
            std::lock_guard lock(mutex_);
            kinds_.push_back(event.kind);
            if (event.error)
                errors_.push_back(*event.error);
            ++changes_;
            changed_.notify_all();
        });
        output->setSampleHandler(
            [this, queue](const platform::CaptureSample& sample) {
                std::function<void(const platform::CaptureSample&)> hook;
                {
                    std::lock_guard lock(mutex_);
                    hook = onSample_;
                }
                if (hook)
                    hook(sample);
                std::lock_guard lock(mutex_);
                if (!queue->isCurrent())
                    ++offQueue_;
                if (const auto* frame = std::get_if<platform::VideoFrame>(&sample))
                    frames_.push_back(*frame);
                if (const auto* audio = std::get_if<platform::AudioBuffer>(&sample))
                    audio_.push_back(*audio);
                ++changes_;
                changed_.notify_all();
            },
            queue);
    }

    std::vector<Kind> kinds() const {
        std::lock_guard lock(mutex_);
        return kinds_;
    }
    std::vector<platform::CaptureError> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    std::vector<platform::VideoFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<platform::AudioBuffer> audio() const {
        std::lock_guard lock(mutex_);
        return audio_;
    }
    std::size_t sampleCount() const {
        std::lock_guard lock(mutex_);
        return frames_.size() + audio_.size();
    }
    int deliveredOffQueue() const {
        std::lock_guard lock(mutex_);
        return offQueue_;
    }
    void clearSamples() {
        std::lock_guard lock(mutex_);
        frames_.clear();
        audio_.clear();
    }

    // Waits until `done` holds, at most `timeout`: by default far above what a few samples take, for a loaded
    // machine. `done` runs without the recorder's lock, so it may call the getters; it is checked again after each
    // change the recorder sees.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::uint64_t seen = 0;
            {
                std::lock_guard lock(mutex_);
                seen = changes_;
            }
            if (done())
                return true;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; }))
                return false;
        }
    }
    bool waitForSamples(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitUntil([&] { return sampleCount() >= count; }, timeout);
    }
    bool waitForEvent(Kind kind, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitForEvents(kind, 1, timeout);
    }
    // Until `count` events of `kind` have come.
    bool waitForEvents(Kind kind, std::ptrdiff_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitUntil(
            [&] {
                const std::vector<Kind> seen = kinds();
                return std::count(seen.begin(), seen.end(), kind) >= count;
            },
            timeout);
    }

    // Runs on the output's queue before the sample is recorded. May be set while samples flow.
    void setOnSample(std::function<void(const platform::CaptureSample&)> hook) {
        std::lock_guard lock(mutex_);
        onSample_ = std::move(hook);
    }

private:
    std::function<void(const platform::CaptureSample&)> onSample_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Kind> kinds_;
    std::vector<platform::CaptureError> errors_;
    std::vector<platform::VideoFrame> frames_;
    std::vector<platform::AudioBuffer> audio_;
    int offQueue_ = 0;
    std::uint64_t changes_ = 0; // counts what the waits wake for
    platform::AnyCancellable events_;
};

// The number the fake backend writes into a frame's first pixel.
inline std::int64_t fakeFrameNumber(const platform::VideoFrame& frame) {
    const std::uint8_t* pixel = frame.buffer()->data();
    return std::int64_t(pixel[0]) | (std::int64_t(pixel[1]) << 8) | (std::int64_t(pixel[2]) << 16);
}

} // namespace testing_support
