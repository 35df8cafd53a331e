/*
 * Implements video and audio streams that are tied to a capture device and saved by its
 * identifier. Each holds a DeviceLookup, which keeps the identifier and the result of the last
 * search, a miss included, under one mutex. avfDevice() asks it for the device; a video stream
 * also takes its size and frame rate from the device's format, once and on the main thread.
 * regetDevice() drops the result so that the next avfDevice() searches again, and readJSON() can
 * put in another identifier and start afresh. Identity and device events go by the identifier
 * rather than the device object.
 */
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "Platform/Dispatch/DispatchQueue.h"

namespace mbw {

namespace detail {

// Counts as a finished search even for a null device: the identifier becomes empty, and device()
// returns null without a query until forget() or reset().
void DeviceLookup::setFound(AVCaptureDevicePtr device) {
    std::lock_guard lock(mutex_);
    // The identifier is read before the move below, which leaves `device` null.
    deviceID_ = device ? device->uniqueID() : QString();
    foundDevice_ = std::move(device);
    haveTriedToDefineDevice_ = true;
}

QString DeviceLookup::deviceID() const {
    std::lock_guard lock(mutex_);
    return deviceID_;
}

// Switches to another identifier without searching for it. Both flags are cleared, so the next
// device() runs a query and the size is taken again from what it finds.
void DeviceLookup::reset(QString deviceID) {
    std::lock_guard lock(mutex_);
    deviceID_ = std::move(deviceID);
    foundDevice_.reset();
    haveTriedToDefineDevice_ = false;
    haveResolvedSize_ = false;
}

// Writes `foundNow` only when this call ran the query, so the caller has to set it to false first.
// The mutex is held during the query, and other threads that use this object wait until it ends.
AVCaptureDevicePtr DeviceLookup::device(bool* foundNow) {
    // One lookup at a time, and none while a device is in hand or known to be missing: a missing camera costs no
    // query until forget().
    std::lock_guard lock(mutex_);
    if (foundDevice_ || haveTriedToDefineDevice_)
        return foundDevice_;
    foundDevice_ = AVCaptureDeviceExtensions::deviceWithUniqueID(deviceID_);
    haveTriedToDefineDevice_ = true;
    if (foundNow)
        *foundNow = foundDevice_ != nullptr;
    return foundDevice_;
}

// Allows a new search for the same identifier. The resolved-size mark stays, so a device that is
// found again doesn't overwrite the stream's size.
void DeviceLookup::forget() {
    // Declared before the lock and therefore destroyed after it. If this was the last reference,
    // the device is torn down with the mutex already free.
    AVCaptureDevicePtr released;
    std::lock_guard lock(mutex_);
    released = std::move(foundDevice_);
    haveTriedToDefineDevice_ = false;
}

// Returns what is in hand and never starts a search. Null means either missing or not searched for
// yet; haveTriedToDefineDevice() tells which.
AVCaptureDevicePtr DeviceLookup::peek() const {
    std::lock_guard lock(mutex_);
    return foundDevice_;
}

bool DeviceLookup::haveTriedToDefineDevice() const {
    std::lock_guard lock(mutex_);
    return haveTriedToDefineDevice_;
}

bool DeviceLookup::haveResolvedSize() const {
    std::lock_guard lock(mutex_);
    return haveResolvedSize_;
}

// The mark lives beside the lookup so that reset() clears it under the same lock as the
// identifier.
void DeviceLookup::setHaveResolvedSize(bool resolved) {
    std::lock_guard lock(mutex_);
    haveResolvedSize_ = resolved;
}

} // namespace detail

namespace {

// A device identifier names a device only when it is not empty.
bool sameDevice(const QString& deviceID, const AVCaptureDevicePtr& device) {
    // Without the test for an empty identifier, a stream that has none would match a device that
    // reports none.
    return device && !deviceID.isEmpty() && device->uniqueID() == deviceID;
}

// The name and identifier rule of both kinds: "deviceID" counts only beside a "name".
std::optional<QString> deviceIDBesideName(const Json& object) {
    // A "deviceID" alone gives nullopt, and the callers then keep the lookup they have.
    if (!json::string(object, "name"))
        return std::nullopt;
    return json::string(object, "deviceID");
}

} // namespace

// ---- AVFVideoCaptureDeviceStream

AVFVideoCaptureDeviceStream::AVFVideoCaptureDeviceStream(AVCaptureDevicePtr device,
                                                         std::optional<StreamFactoryFlags> flags)
    : BaseVideoImpl(device ? device->localizedName() : QString()), flags_(flags) {
    // Passed as a copy, because resolveSize() below still needs the device.
    lookup_.setFound(device);
    // The default rate goes in first. resolveSize() replaces it when the format has a valid frame
    // duration, so the other order would lose the device's own rate.
    setWantedFps(kCameraFps);
    resolveSize(device);
}

AVFVideoCaptureDeviceStream::AVFVideoCaptureDeviceStream(QString deviceUniqueID, QString name)
    : BaseVideoImpl(std::move(name)), lookup_(std::move(deviceUniqueID)) {
    // Nothing is searched for here; that waits for the first avfDevice().
    setWantedFps(kCameraFps);
}

AVFVideoCaptureDeviceStream::AVFVideoCaptureDeviceStream(QString name) : BaseVideoImpl(std::move(name)) {}

AVFVideoCaptureDeviceStream::AVFVideoCaptureDeviceStream(FromJSONTag tag) : BaseVideoImpl(tag) {}

std::shared_ptr<const AVCaptureDevice> AVFVideoCaptureDeviceStream::avfDevice() const {
    bool foundNow = false;
    const AVCaptureDevicePtr device = lookup_.device(&foundNow);
    if (foundNow)
        V2Logging::avfCapture()->info("Have found video device for ID: {}. Device created for {}", deviceID(),
                                      name());
    // Size and rate are changed on the main thread only. A call from another thread just returns
    // the device and leaves them to a later call on main. The cast is what lets this const getter
    // store them.
    if (device && platform::DispatchQueue::isMainThread())
        const_cast<AVFVideoCaptureDeviceStream*>(this)->resolveSize(device);
    return device;
}

// Drops the remembered result, a miss included; the query itself waits for the next avfDevice().
void AVFVideoCaptureDeviceStream::regetDevice() {
    lookup_.forget();
}

// Takes size and rate from the active format and does so once. A 1280 by 720 format with a frame
// duration of 1/30 s gives that size and 30 frames per second.
void AVFVideoCaptureDeviceStream::resolveSize(const AVCaptureDevicePtr& device) {
    if (lookup_.haveResolvedSize())
        return;
    // Phones and audio devices keep the size and rate they were made with.
    if (flags_ == StreamFactoryFlags::iOSCamera || flags_ == StreamFactoryFlags::audioDevice) {
        // Marked as done, so later lookups return at the first test.
        lookup_.setHaveResolvedSize(true);
        return;
    }
    if (!device || !device->activeFormat())
        return; // a later lookup tries again
    const platform::CaptureFormat& format = *device->activeFormat();
    setSize(QSizeF(format.width, format.height));
    // With an invalid duration the stream keeps its earlier rate, and the size still counts as
    // resolved.
    if (format.frameDuration.isValid())
        setWantedFps(1.0 / format.frameDuration.seconds());
    lookup_.setHaveResolvedSize(true);
}

// Compares identifiers, so an event for a camera that has just been connected matches even while
// the lookup has no device in hand.
bool AVFVideoCaptureDeviceStream::usesDeviceInEvent(const AVFDeviceEvent& event) const {
    return sameDevice(deviceID(), event.device);
}

// Asks for the built-in camera anew on each call and may also start this stream's own search, so
// it is more than a plain getter.
bool AVFVideoCaptureDeviceStream::isBuiltInCamera() const {
    const auto device = avfDevice();
    const AVCaptureDevicePtr builtIn = AVCaptureDeviceExtensions::discoverBuiltInCamera();
    // A missing device is no camera at all, and certainly not the built-in one.
    return device && builtIn && !device->uniqueID().isEmpty() && device->uniqueID() == builtIn->uniqueID();
}

EdgeBoundPositioner::Edges AVFVideoCaptureDeviceStream::defaultPosition() const {
    return isBuiltInCamera() ? EdgeBoundPositioner::Edges::topRight : EdgeBoundPositioner::Edges::center;
}

void AVFVideoCaptureDeviceStream::resetScaleAndPositionUsing(const ResizeParams& params) {
    // The two comparisons come before isBuiltInCamera(), so its device queries run only for a full
    // reset to the default edge.
    if (params.action == ResizeAction::scaleAndPosition &&
        params.newPosition == EdgeBoundPositioner::Edges::defaultEdge && isBuiltInCamera()) {
        BaseVideoImpl::resetScaleAndPositionUsing(paramsForScaleAndPositionAssumingCamera(params));
        return;
    }
    BaseVideoImpl::resetScaleAndPositionUsing(params);
}

// Streams on the same device share an identity even when their ids differ. Without an identifier
// they would all look alike, so each falls back on its own id.
SemanticIdentity AVFVideoCaptureDeviceStream::semanticIdentity() const {
    const QString device = deviceID();
    if (device.isEmpty())
        return SemanticIdentity(id());
    return SemanticIdentity(device);
}

// The flags count in equality but not here. Equal streams still get equal hashes; two that differ
// only in flags get the same one.
void AVFVideoCaptureDeviceStream::hashInto(StreamHasher& hasher) const {
    BaseVideoImpl::hashInto(hasher);
    hasher.combine(deviceID());
}

bool AVFVideoCaptureDeviceStream::equalToStream(const BaseStreamImpl& other) const {
    if (!BaseVideoImpl::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    // The cast needs `other` to be of this class, so it must stay behind the base comparison.
    const auto& o = static_cast<const AVFVideoCaptureDeviceStream&>(other);
    return deviceID() == o.deviceID() && flags_ == o.flags_;
}

BaseStreamImpl::PrintedFields AVFVideoCaptureDeviceStream::fieldsToPrint() const {
    auto fields = BaseVideoImpl::fieldsToPrint();
    // Printing can start a device search and, on the main thread, set the size. The base fields
    // were collected before that and show the earlier values.
    const auto device = avfDevice();
    fields.emplace_back(QStringLiteral("device"), device ? device->localizedName() : QStringLiteral("<None>"));
    return fields;
}

QString AVFVideoCaptureDeviceStream::defaultImageName() const {
    return QStringLiteral("Stream/Device");
}

// Makes one factory per camera, the built-in one first. Each factory holds its device, so a stream
// made from it later needs no search.
std::vector<AbstractStreamFactory> AVFVideoCaptureDeviceStream::creatorFactories() {
    const AVCaptureDevicePtr builtIn = AVCaptureDeviceExtensions::discoverBuiltInCamera();
    const auto phones = AVCaptureDeviceExtensions::discoverConnectediOSDevices();
    std::vector<AVCaptureDevicePtr> devices;
    if (builtIn)
        devices.push_back(builtIn);
    for (auto& other : AVCaptureDeviceExtensions::discoverOtherDevices())
        devices.push_back(std::move(other));

    std::vector<AbstractStreamFactory> factories;
    for (const AVCaptureDevicePtr& device : devices) {
        // The phone list only marks devices and adds none. A match gives the iOSCamera flag, with
        // which resolveSize() leaves the size alone; the rest, normally the built-in camera too,
        // get externalCamera.
        bool isPhone = false;
        for (const auto& phone : phones)
            isPhone = isPhone || sameDevice(device->uniqueID(), phone);
        const StreamFactoryFlags flags = isPhone ? StreamFactoryFlags::iOSCamera : StreamFactoryFlags::externalCamera;
        factories.emplace_back(device->localizedName(), [device, flags]() -> std::shared_ptr<BaseStreamImpl> {
            return std::make_shared<AVFVideoCaptureDeviceStream>(device, flags);
        });
    }
    return factories;
}

// These are video streams for audio devices, not AVFAudioCaptureDeviceStream objects. The
// audioDevice flag keeps resolveSize() from looking for a picture format.
std::vector<AbstractStreamFactory> AVFVideoCaptureDeviceStream::audioCreatorFactories() {
    std::vector<AbstractStreamFactory> factories;
    for (const AVCaptureDevicePtr& device : AVCaptureDeviceExtensions::discoverAudioDevices())
        factories.emplace_back(device->localizedName(), [device]() -> std::shared_ptr<BaseStreamImpl> {
            return std::make_shared<AVFVideoCaptureDeviceStream>(device, StreamFactoryFlags::audioDevice);
        });
    return factories;
}

std::shared_ptr<AVFVideoCaptureDeviceStream>
AVFVideoCaptureDeviceStream::audioStreamForDevice(const AVCaptureDevicePtr& device) {
    // A null device throws as well, so the caller never gets a null stream.
    if (!device || !device->hasMediaType(AVMediaType::Audio))
        throw DoesNotHaveAudio();
    return std::make_shared<AVFVideoCaptureDeviceStream>(device, StreamFactoryFlags::audioDevice);
}

QString AVFVideoCaptureDeviceStream::serializerTypeName() const {
    return rawValue(StreamTypeMapping::AVFVideoCaptureDeviceStream);
}

void AVFVideoCaptureDeviceStream::readJSON(const Json& object) {
    BaseVideoImpl::readJSON(object);
    if (auto device = deviceIDBesideName(object))
        lookup_.reset(std::move(*device)); // looked up, and sized, afresh
    // Without the key the flags stay as they are. writeJSON() leaves the key out when none are
    // set, so their absence survives saving and loading.
    if (const auto raw = json::integer(object, "flags"))
        flags_ = streamFactoryFlagsFromRawValue(*raw);
}

void AVFVideoCaptureDeviceStream::writeJSON(Json& object) const {
    BaseVideoImpl::writeJSON(object);
    // Comes from the stored identifier and not from the device, so a stream whose camera is
    // unplugged keeps its link when saved.
    object["deviceID"] = json::toStd(deviceID());
    if (flags_)
        object["flags"] = rawValue(*flags_);
}

// ---- AVFAudioCaptureDeviceStream

AVFAudioCaptureDeviceStream::AVFAudioCaptureDeviceStream(AVCaptureDevicePtr device)
    : BaseAudioImpl(device ? device->localizedName() : QString()) {
    // Moved, unlike in the video stream, because no size is read from the device afterwards.
    lookup_.setFound(std::move(device));
}

AVFAudioCaptureDeviceStream::AVFAudioCaptureDeviceStream(QString name) : BaseAudioImpl(std::move(name)) {}

AVFAudioCaptureDeviceStream::AVFAudioCaptureDeviceStream(FromJSONTag tag) : BaseAudioImpl(tag) {}

// Behaves the same on every thread, since an audio stream has no size or rate to take from the
// device.
std::shared_ptr<const AVCaptureDevice> AVFAudioCaptureDeviceStream::avfDevice() const {
    bool foundNow = false;
    const AVCaptureDevicePtr device = lookup_.device(&foundNow);
    if (foundNow)
        V2Logging::avfCapture()->info("Have found audio device for ID: {}. Device created for {}", deviceID(),
                                      name());
    return device;
}

void AVFAudioCaptureDeviceStream::regetDevice() {
    lookup_.forget();
}

bool AVFAudioCaptureDeviceStream::usesDeviceInEvent(const AVFDeviceEvent& event) const {
    return sameDevice(deviceID(), event.device);
}

// Follows the video stream's rule, so an audio and a video stream on one device give the same
// identity value.
SemanticIdentity AVFAudioCaptureDeviceStream::semanticIdentity() const {
    const QString device = deviceID();
    if (device.isEmpty())
        return SemanticIdentity(id());
    return SemanticIdentity(device);
}

void AVFAudioCaptureDeviceStream::hashInto(StreamHasher& hasher) const {
    BaseAudioImpl::hashInto(hasher);
    hasher.combine(deviceID());
}

bool AVFAudioCaptureDeviceStream::equalToStream(const BaseStreamImpl& other) const {
    if (!BaseAudioImpl::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    // There are no flags to compare here. The cast depends on the base comparison above, as in the
    // video stream.
    return deviceID() == static_cast<const AVFAudioCaptureDeviceStream&>(other).deviceID();
}

BaseStreamImpl::PrintedFields AVFAudioCaptureDeviceStream::fieldsToPrint() const {
    auto fields = BaseAudioImpl::fieldsToPrint();
    const auto device = avfDevice();
    fields.emplace_back(QStringLiteral("device"), device ? device->localizedName() : QStringLiteral("<None>"));
    return fields;
}

QString AVFAudioCaptureDeviceStream::serializerTypeName() const {
    return rawValue(StreamTypeMapping::AVFAudioCaptureDeviceStream);
}

void AVFAudioCaptureDeviceStream::readJSON(const Json& object) {
    BaseAudioImpl::readJSON(object);
    // Drops the device in hand too, so a stream that is already in use searches for the new
    // identifier.
    if (auto device = deviceIDBesideName(object))
        lookup_.reset(std::move(*device));
}

void AVFAudioCaptureDeviceStream::writeJSON(Json& object) const {
    BaseAudioImpl::writeJSON(object);
    object["deviceID"] = json::toStd(deviceID());
}

// The mapping has to be the one serializerTypeName() returns, because saved streams carry that
// name.
void registerAVFVideoCaptureDeviceStreamType() {
    registerStreamType<AVFVideoCaptureDeviceStream>(StreamTypeMapping::AVFVideoCaptureDeviceStream);
}

void registerAVFAudioCaptureDeviceStreamType() {
    registerStreamType<AVFAudioCaptureDeviceStream>(StreamTypeMapping::AVFAudioCaptureDeviceStream);
}

} // namespace mbw
