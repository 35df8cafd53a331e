#pragma once
// The streams of capture devices: AVFVideoCaptureDeviceStream for a camera, AVFAudioCaptureDeviceStream for a
// microphone. A stream keeps the device's unique identifier, not the device: devices come and go while scenes are
// saved and reopened, so the live device is looked up again on demand, at most once until regetDevice().
//
// An empty identifier (a stream made without a device, or read without "name" and "deviceID") names no device:
// it finds nothing, matches no device event, never counts as the built-in camera, and is a capture source of its
// own (its semantic identity is the stream's id), so two cameras that are both missing are never taken for one.
//
// Threads: streams are made and changed on the main thread. avfDevice() and regetDevice() may be called from any
// thread (capturers set up on their own queues): the lookup and its marks are guarded by the stream's own lock.
// Taking the picture size and frame rate from a camera writes fields that the main thread reads without a lock, so
// that happens only on the main thread, at the first avfDevice() there after the device was found.

#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"
#include "MBWVideo2/Extensions/AVFDeviceEvent.h"
#include "MBWVideo2/Model/Streams/BaseAudioImpl.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"

#include <mutex>
#include <stdexcept>

namespace mbw {

namespace detail {

// The lazy device lookup both kinds share. Thread-safe.
class DeviceLookup {
public:
    explicit DeviceLookup(QString deviceID = {}) : deviceID_(std::move(deviceID)) {}
    // A device already in hand: found, no lookup needed.
    void setFound(AVCaptureDevicePtr device);

    QString deviceID() const;
    // Sets the identifier and forgets the lookup and the resolved size.
    void reset(QString deviceID);

    // The device, looked up by identifier the first time (and after forget()); null while it is missing. `found`
    // is set when this call made a lookup that found the device.
    AVCaptureDevicePtr device(bool* foundNow = nullptr);
    // Drops the device so that the next device() looks again; the resolved-size mark stays.
    void forget();
    // The device when one was found, without looking; null otherwise.
    AVCaptureDevicePtr peek() const;

    bool haveTriedToDefineDevice() const;
    bool haveResolvedSize() const;
    void setHaveResolvedSize(bool resolved);

private:
    mutable std::mutex mutex_;
    QString deviceID_;
    bool haveTriedToDefineDevice_ = false;
    bool haveResolvedSize_ = false;
    AVCaptureDevicePtr foundDevice_;
};

} // namespace detail

class AVFVideoCaptureDeviceStream final : public BaseVideoImpl,
                                          public StreamFromAVCaptureDevice<AVCaptureDevice>,
                                          public DeviceEventAware {
public:
    static constexpr double kCameraFps = 15.0;

    // The device's identifier and name; 15 frames per second, then the size and rate of the device's active
    // format unless the flags say a phone or an audio device.
    AVFVideoCaptureDeviceStream(AVCaptureDevicePtr device, std::optional<StreamFactoryFlags> flags);
    // Identifier and name only; the device is looked up on first use. 15 frames per second.
    AVFVideoCaptureDeviceStream(QString deviceUniqueID, QString name);
    // No device; 30 frames per second.
    explicit AVFVideoCaptureDeviceStream(QString name);
    explicit AVFVideoCaptureDeviceStream(FromJSONTag);

    QString deviceID() const { return lookup_.deviceID(); }
    std::optional<StreamFactoryFlags> flags() const { return flags_; }
    void setFlags(std::optional<StreamFactoryFlags> flags) { flags_ = flags; }

    // The device, looked up once until regetDevice(); null while it is missing. Any thread.
    std::shared_ptr<const AVCaptureDevice> avfDevice() const override;
    // Forgets the device so that the next avfDevice() looks again. Any thread.
    void regetDevice() override;
    // Whether the event names this stream's device (an event without a device names none).
    bool usesDeviceInEvent(const AVFDeviceEvent& event) const override;
    // Whether this stream's device is the built-in camera; false when either is missing.
    bool isBuiltInCamera() const;

    // The top right corner for the built-in camera, else the centre.
    EdgeBoundPositioner::Edges defaultPosition() const override;
    // A new built-in camera placed at its default position fills 0.3 of the canvas.
    void resetScaleAndPositionUsing(const ResizeParams& params) override;

    // The device identifier: all streams of one device share a capturer. The stream's id without a device.
    SemanticIdentity semanticIdentity() const override;
    void hashInto(StreamHasher& hasher) const override;
    // The video base's equality, equal identifiers and equal flags (two absent flags equal).
    bool equalToStream(const BaseStreamImpl& other) const override;
    PrintedFields fieldsToPrint() const override;
    QString defaultImageName() const override;

    // One entry per camera connected now: the built-in camera first, then the others by name.
    static std::vector<AbstractStreamFactory> creatorFactories();
    // One entry per audio capture device; each makes a camera-type stream flagged audioDevice.
    static std::vector<AbstractStreamFactory> audioCreatorFactories();
    // A camera-type stream flagged audioDevice; throws DoesNotHaveAudio for a device without audio.
    static std::shared_ptr<AVFVideoCaptureDeviceStream> audioStreamForDevice(const AVCaptureDevicePtr& device);

    class DoesNotHaveAudio : public std::runtime_error {
    public:
        DoesNotHaveAudio() : std::runtime_error("doesNotHaveAudio") {}
    };

    QString serializerTypeName() const override;
    // Adds "deviceID" and "flags". The identifier is taken only together with "name"; "flags" alone.
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    // Size and rate from the device's active format, once; main thread only (see above).
    void resolveSize(const AVCaptureDevicePtr& device);

    std::optional<StreamFactoryFlags> flags_;
    mutable detail::DeviceLookup lookup_;
};

class AVFAudioCaptureDeviceStream final : public BaseAudioImpl,
                                          public StreamFromAVCaptureDevice<AVCaptureDevice>,
                                          public DeviceEventAware {
public:
    // The device's identifier and name, volume 0.
    explicit AVFAudioCaptureDeviceStream(AVCaptureDevicePtr device);
    // No device.
    explicit AVFAudioCaptureDeviceStream(QString name);
    explicit AVFAudioCaptureDeviceStream(FromJSONTag);

    QString deviceID() const { return lookup_.deviceID(); }

    std::shared_ptr<const AVCaptureDevice> avfDevice() const override;
    void regetDevice() override;
    bool usesDeviceInEvent(const AVFDeviceEvent& event) const override;

    SemanticIdentity semanticIdentity() const override;
    void hashInto(StreamHasher& hasher) const override;
    // The audio base's equality and equal identifiers.
    bool equalToStream(const BaseStreamImpl& other) const override;
    PrintedFields fieldsToPrint() const override;

    QString serializerTypeName() const override;
    // Adds "deviceID", taken only together with "name".
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    mutable detail::DeviceLookup lookup_;
};

void registerAVFVideoCaptureDeviceStreamType();
void registerAVFAudioCaptureDeviceStreamType();

} // namespace mbw
