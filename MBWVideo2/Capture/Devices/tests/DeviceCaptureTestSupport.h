#pragma once
// What the device-capture tests share: a small application state over a current-value subject (the store), the
// video library's log channels captured, and a collector of what a capturer publishes, safe to read while its
// queue adds to it, with bounded waits.

#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include "MBWShared2/Logging/Logging.h"
#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Media/AudioBuffer.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Permissions/FakePermissionAuthority.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "testing/ChannelLogCapture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace device_test {

// The application's state as the capturers see it: the streams of one scene.
struct TestState {
    std::vector<std::shared_ptr<mbw::BaseStreamImpl>> streams;

    std::shared_ptr<mbw::BaseStreamImpl> latestOf(const mbw::BaseStreamImpl& stream) const {
        return latestOf(std::optional<QUuid>(stream.id()));
    }
    std::shared_ptr<mbw::BaseStreamImpl> latestOf(std::optional<QUuid> id) const {
        if (!id)
            return nullptr;
        for (const auto& stream : streams)
            if (stream->id() == *id)
                return stream;
        return nullptr;
    }
    std::optional<mbw::Scene> selectedScene() const { return mbw::Scene(streams); }
};
static_assert(mbw::StreamStateTruth<TestState>);

// The store: every change is made on a deep copy of the stream, which replaces it in a new state.
class TestStore {
public:
    explicit TestStore(std::vector<std::shared_ptr<mbw::BaseStreamImpl>> streams)
        : subject_(std::make_shared<platform::CurrentValueSubject<TestState>>(TestState{std::move(streams)})) {}

    platform::Publisher<TestState> provider() const { return *subject_; }
    TestState state() const { return subject_->value(); }

    template <typename Stream = mbw::BaseStreamImpl>
    std::shared_ptr<Stream> stream(std::size_t index = 0) const {
        return std::dynamic_pointer_cast<Stream>(state().streams.at(index));
    }

    // Publishes a state in which the stream at `index` went through `change`.
    void edit(std::size_t index, const std::function<void(mbw::BaseStreamImpl&)>& change) {
        TestState next = state();
        std::shared_ptr<mbw::BaseStreamImpl> copy = next.streams.at(index)->deepCopy();
        change(*copy);
        next.streams.at(index) = std::move(copy);
        subject_->send(std::move(next));
    }
    void setConnected(std::size_t index, bool connected) {
        edit(index, [connected](mbw::BaseStreamImpl& stream) { stream.setConnected(connected); });
    }
    // The same state again (a change elsewhere in the application).
    void republish() { subject_->send(state()); }

private:
    std::shared_ptr<platform::CurrentValueSubject<TestState>> subject_;
};

// Fresh loggers for the channels the capturers write to, turned on, with every line kept.
class LogCapture : public testing_support::ChannelLogCapture {
public:
    LogCapture()
        : ChannelLogCapture({{&mbw::V2Logging::capture, &mbw::V2Logging::setCapture},
                             {&mbw::V2Logging::avfCapture, &mbw::V2Logging::setAvfCapture},
                             {&mbw::V2Logging::monitoring, &mbw::V2Logging::setMonitoring}}) {}
};

// What one subscription received.
template <typename T>
class Collector {
public:
    void receive(const T& value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        changed_.notify_all();
    }
    void finish() {
        std::lock_guard lock(mutex_);
        ++completions_;
        changed_.notify_all();
    }
    std::function<void(const T&)> onValue() {
        return [this](const T& value) { receive(value); };
    }
    std::function<void()> onCompletion() {
        return [this] { finish(); };
    }

    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }
    int completions() const {
        std::lock_guard lock(mutex_);
        return completions_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        values_.clear();
    }
    // Waits (at most `limit`) until at least `count` values arrived.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return values_.size() >= count; });
    }
    bool waitForCompletion(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return completions_ > 0; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> values_;
    int completions_ = 0;
};

// Camera and microphone permission granted, so that the capturers' requests ask nothing.
inline std::shared_ptr<platform::FakePermissionAuthority> grantedPermissions() {
    auto authority = std::make_shared<platform::FakePermissionAuthority>();
    authority->setCaptureStatus(platform::CaptureMediaType::video, platform::CaptureAuthorization::authorized);
    authority->setCaptureStatus(platform::CaptureMediaType::audio, platform::CaptureAuthorization::authorized);
    return authority;
}

// Makes the stand-in devices and sessions the current ones, with the permissions granted, and adds a camera "cam"
// that delivers a small frame every 2 ms.
inline void useFakeDevicesWithAFastCamera(const std::shared_ptr<platform::FakeCaptureDeviceRegistry>& registry,
                                          const std::shared_ptr<platform::FakeCaptureBackend>& backend) {
    platform::CaptureDeviceRegistry::setCurrent(registry);
    platform::CaptureBackend::setCurrent(backend);
    platform::PermissionAuthority::setCurrent(grantedPermissions());
    auto camera = platform::FakeCaptureDeviceRegistry::camera("cam", "Camera");
    camera.formats = {{64, 36, platform::MediaTime::make(1, 500), 0x56595559}};
    camera.activeFormat = camera.formats.front();
    registry->add(camera);
}

} // namespace device_test
