/*
 * Opens a capture device for one stream and opens it again as the stream's connection comes and
 * goes. Store states arrive through the sink made in start() and go to setStream(), which tears
 * the session down or queues a rebuild. Start-up, that rebuild and outside requests all end in
 * reconnectAVFDeviceAsInputToSession(), which finds the device, asks for permission, makes an
 * input and sets the session up. The mutex guards the input and the last error, the stream has a
 * lock of its own, and the two flags are atomic.
 */
#include "MBWVideo2/Capture/Devices/AVFDeviceCapturer.h"

#include "MBWShared2/Permissions/AskPermission.h"
#include "MBWVideo2/Logging/V2Logging.h"

namespace mbw {

namespace {

// The device's permission, asked for and not waited for. Off the main thread: reading a microphone's status talks
// to the audio server, which may take seconds to answer.
void askPermissionFor(const std::shared_ptr<const AVCaptureDevice>& device) {
    // A muxed device counts as video here, and audio is added only if the device reports that type
    // too. The block takes the list and not the device, so it does not keep the device alive.
    std::vector<platform::CaptureMediaType> kinds;
    if (device->hasMediaType(AVMediaType::Video) || device->hasMediaType(AVMediaType::Muxed))
        kinds.push_back(platform::CaptureMediaType::video);
    if (device->hasMediaType(AVMediaType::Audio))
        kinds.push_back(platform::CaptureMediaType::audio);
    platform::DispatchQueue::global()->async([kinds = std::move(kinds)] {
        AskPermission().askPermissionForDevice(true, kinds, [](auto...) {});
    });
}

} // namespace

AVFDeviceCapturer::AVFDeviceCapturer(std::shared_ptr<detail::CurrentDeviceStream> stream,
                                     std::shared_ptr<platform::DispatchQueue> queue)
    : AVFAbstractPublishableCapturer(kQueueLabel, false, std::move(queue)), stream_(std::move(stream)) {}

AVFDeviceCapturer::~AVFDeviceCapturer() {
    subscriptions_.clear();
    V2Logging::capture()->debug("Bye");
}

// A null stream fails the cast as well, so it is refused and logged as "nil".
bool AVFDeviceCapturer::acceptsStream(const std::shared_ptr<BaseStreamImpl>& stream) {
    if (dynamic_cast<DeviceStream*>(stream.get()))
        return true;
    V2Logging::avfCapture()->severe("Cannot initialize stream with: {}. It is not of type: StreamFromAVCaptureDevice",
                                    stream ? stream->description() : QStringLiteral("nil"));
    return false;
}

void AVFDeviceCapturer::start(const std::shared_ptr<AVFDeviceCapturer>& self,
                              const platform::Publisher<std::shared_ptr<BaseStreamImpl>>& latestVersions) {
    // Must be set before the subscription is made: the sink copies this weak pointer, and the
    // rebuild and reconnection blocks queued later use it too. A constructor could not do this,
    // since no shared owner exists yet.
    self_ = self;
    // Weakly: the subscription lives in the capturer, and must not keep it alive.
    latestVersions.receiveOn(platform::DispatchQueue::main())
        .sink([weak = self_](const std::shared_ptr<BaseStreamImpl>& latest) {
            if (!latest)
                return;
            if (const auto capturer = weak.lock())
                capturer->setStream(latest);
        })
        .store(subscriptions_);
    // A failure is only logged. The capturer stays subscribed, so a later reconnection can still
    // open the device.
    if (!regetDeviceAndSetupStream()) {
        V2Logging::capture()->emergency(
            "Capturer for  {} was unable to setup the device. Continuing with hope in mind...", stream()->name());
    }
}

std::shared_ptr<BaseStreamImpl> AVFDeviceCapturer::stream() const {
    return stream_->get();
}

std::shared_ptr<platform::CaptureDeviceInput> AVFDeviceCapturer::deviceInput() const {
    std::lock_guard lock(mutex_);
    return deviceInput_;
}

std::optional<platform::CaptureError> AVFDeviceCapturer::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

AVFDeviceCapturer::DeviceStream* AVFDeviceCapturer::asStreamFromAVCaptureDevice() const {
    return dynamic_cast<DeviceStream*>(stream().get());
}

std::shared_ptr<AVFVideoCaptureDeviceStream> AVFDeviceCapturer::asVideoStream() const {
    return std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(stream());
}

std::shared_ptr<AVFAudioCaptureDeviceStream> AVFDeviceCapturer::asAudioStream() const {
    return std::dynamic_pointer_cast<AVFAudioCaptureDeviceStream>(stream());
}

QString AVFDeviceCapturer::captureDescription() const {
    return stream()->name() + QStringLiteral(" capturer");
}

void AVFDeviceCapturer::setStream(std::shared_ptr<BaseStreamImpl> newStream) {
    if (!newStream)
        return;
    // Stored before the flags are judged, so the queued rebuild and the store's mapping step both
    // work from this version.
    stream_->set(newStream);
    const bool nowConnected = newStream->connected();
    // Swaps in the new flag and yields the old one in one step. False to true queues a rebuild,
    // true to true does nothing more, and false tears down whatever came before. As the flag
    // starts true, a first state that is connected does not open the device a second time.
    const bool wasConnected = connected_.exchange(nowConnected);
    if (!wasConnected && nowConnected) {
        auto* deviceStream = dynamic_cast<DeviceStream*>(newStream.get());
        const auto device = deviceStream ? deviceStream->avfDevice() : nullptr;
        V2Logging::avfCapture()->info("Device: {} changed connection status",
                                      device ? "Optional(\"" + device->localizedName() + "\")" : QStringLiteral("nil"));
        if (deviceStream)
            deviceStream->regetDevice();
        // The device is back: open it again, from a fresh main-queue turn (this one is delivering a store state).
        platform::DispatchQueue::main()->async([weak = self_] {
            const auto capturer = weak.lock();
            // Checked again when the block runs, because the capturer may have been destroyed or
            // the device lost since it was queued.
            if (capturer && !capturer->destroyed_ && capturer->connected_)
                capturer->regetDeviceAndSetupStream();
        });
    } else if (!nowConnected) {
        tearDownSession();
        // Gone, not let go: it gives nothing until it is back.
        markDeviceLost();
    }
}

bool AVFDeviceCapturer::reconnectAVFDeviceAsInputToSession() {
    // One version is held for the whole reconnection, so a newer one set meanwhile cannot release
    // the object behind the raw pointer below.
    const std::shared_ptr<BaseStreamImpl> stream = this->stream();
    if (destroyed_) {
        // Dropped by its owner: it never opens the device again.
        V2Logging::avfCapture()->debug("{} capturer is destroyed and will not reconnect", stream->name());
        return false;
    }
    V2Logging::avfCapture()->info("{} capturer will reconnect to its device", stream->name());
    auto* deviceStream = dynamic_cast<DeviceStream*>(stream.get());
    if (!deviceStream) {
        V2Logging::avfCapture()->severe("Stream: {} is not of type: StreamFromAVCaptureDevice", stream->description());
        return false;
    }
    const std::shared_ptr<const AVCaptureDevice> device = deviceStream->avfDevice();
    if (!device) {
        V2Logging::avfCapture()->emergency("No device for stream: {}", stream->description());
        // Called before the lock is taken. The mutex is not recursive, so code reached from here
        // that asked for lastError() would otherwise block forever.
        markDeviceLost();
        std::lock_guard lock(mutex_);
        lastError_ = platform::CaptureError{platform::CaptureErrorCode::DeviceNotFound,
                                            QStringLiteral("no device for ") + stream->name()};
        return false;
    }
    // Does not wait for the answer; the device is opened below whatever the user decides later.
    askPermissionFor(device);

    platform::CaptureError error;
    const auto input =
        platform::CaptureBackend::current()->makeInput(std::const_pointer_cast<AVCaptureDevice>(device), &error);
    if (!input) {
        V2Logging::avfCapture()->emergency("Failed to init capture of device: {}, {}", device->localizedName(),
                                           error.message);
        markDeviceLost();
        std::lock_guard lock(mutex_);
        lastError_ = error;
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        deviceInput_ = input;
    }
    // Run without the lock held, as set-up may take time and call back. An empty result means
    // success, and storing it also clears the error of an earlier attempt.
    const std::optional<platform::CaptureError> failure = setupSimpleSessionWithSingleInput(input);
    std::lock_guard lock(mutex_);
    lastError_ = failure;
    return !failure;
}

bool AVFDeviceCapturer::regetDeviceAndSetupStream() {
    // If the cast fails the lookup is skipped, and the call below logs the wrong type and answers
    // false.
    if (DeviceStream* deviceStream = asStreamFromAVCaptureDevice())
        deviceStream->regetDevice();
    return reconnectAVFDeviceAsInputToSession();
}

void AVFDeviceCapturer::tryReconnectingSourceDevice() {
    // Set-up and destruction both belong to the main thread: a reconnection asked for elsewhere goes there, so it
    // can never build a session after the capturer was destroyed.
    if (!platform::DispatchQueue::isMainThread()) {
        platform::DispatchQueue::main()->async([weak = self_] {
            if (const auto capturer = weak.lock())
                capturer->reconnectAVFDeviceAsInputToSession();
        });
        return;
    }
    reconnectAVFDeviceAsInputToSession();
}

void AVFDeviceCapturer::capturerBeingDestroyed() {
    // The flag goes first, so a rebuild or reconnection already waiting on the main queue finds it
    // set and does nothing. The subscriptions go next, which stops store states from reaching
    // setStream() before the base class finishes the publishers and the session.
    destroyed_ = true;
    subscriptions_.clear();
    AVFAbstractPublishableCapturer::capturerBeingDestroyed();
}

} // namespace mbw
