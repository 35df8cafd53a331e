/*
 * Keeps a list of capture devices in memory and announces additions and removals to subscribers.
 * add() and remove() take changeMutex_ first and mutex_ second, let go of mutex_ once the list is
 * changed, and keep changeMutex_ until the send returns. The static builders at the end touch no
 * registry state: they fill descriptions that can go to the constructor or add().
 */
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"

#include <algorithm>

namespace platform {

// Unlike add(), this publishes nothing and does not merge duplicates: of two entries with one
// unique id both stay listed, and remove() takes out only the first.
FakeCaptureDeviceRegistry::FakeCaptureDeviceRegistry(std::vector<CaptureDeviceDescription> devices) {
    for (CaptureDeviceDescription& description : devices)
        devices_.push_back(CaptureDevice::make(std::move(description)));
}

// Returns a copy made under the lock, so a caller can walk it while other threads change the
// registry.
std::vector<CaptureDevicePtr> FakeCaptureDeviceRegistry::devices() {
    std::lock_guard lock(mutex_);
    ++lookups_;
    return devices_;
}

Publisher<CaptureDeviceEvent> FakeCaptureDeviceRegistry::events() {
    return events_;
}

CaptureDevicePtr FakeCaptureDeviceRegistry::add(CaptureDeviceDescription description) {
    CaptureDevicePtr device = CaptureDevice::make(std::move(description));
    std::lock_guard order(changeMutex_);
    {
        std::lock_guard lock(mutex_);
        const auto same = std::find_if(devices_.begin(), devices_.end(), [&](const CaptureDevicePtr& listed) {
            return listed->uniqueID() == device->uniqueID();
        });
        // A replacement publishes only Connected for the new object; no Disconnected goes out for
        // the old one.
        if (same != devices_.end())
            *same = device;
        else
            devices_.push_back(device);
    }
    // Outside the list's lock: a subscriber may look the registry up.
    events_.send(CaptureDeviceEvent{device, CaptureDeviceEvent::Kind::Connected});
    return device;
}

bool FakeCaptureDeviceRegistry::remove(const QString& uniqueID) {
    // Declared outside the locked block so that the erased device is still at hand for the event.
    CaptureDevicePtr departed;
    std::lock_guard order(changeMutex_);
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const CaptureDevicePtr& listed) {
            return listed->uniqueID() == uniqueID;
        });
        if (found == devices_.end())
            return false;
        departed = *found;
        devices_.erase(found);
    }
    events_.send(CaptureDeviceEvent{std::move(departed), CaptureDeviceEvent::Kind::Disconnected});
    return true;
}

void FakeCaptureDeviceRegistry::clear() {
    // Takes mutex_ alone, so it does not wait for an event being sent. The lookup count stays.
    std::lock_guard lock(mutex_);
    devices_.clear();
}

int FakeCaptureDeviceRegistry::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

CaptureDeviceDescription FakeCaptureDeviceRegistry::camera(QString uniqueID, QString name, CaptureDeviceType type) {
    CaptureDeviceDescription description;
    description.uniqueID = std::move(uniqueID);
    description.localizedName = std::move(name);
    description.deviceType = type;
    description.mediaTypes = {CaptureDeviceMediaType::Video};
    // The "/dev/" prefix matters: LinuxCaptureBackend::makeInput() sends video devices with such a
    // path to V4L2.
    description.path = QStringLiteral("/dev/null");
    // The pixel code holds its characters lowest byte first: 0x59 Y, 0x55 U, 0x59 Y, 0x56 V.
    const CaptureFormat format{1280, 720, MediaTime::make(1, 30), 0x56595559 /* 'YUYV' */};
    description.formats = {format};
    description.activeFormat = format;
    return description;
}

CaptureDeviceDescription FakeCaptureDeviceRegistry::microphone(QString uniqueID, QString name,
                                                               CaptureDeviceType type) {
    CaptureDeviceDescription description;
    description.uniqueID = std::move(uniqueID);
    description.localizedName = std::move(name);
    description.deviceType = type;
    description.mediaTypes = {CaptureDeviceMediaType::Audio};
    // Read from the description, since the parameter has been moved from.
    description.path = description.uniqueID;
    return description;
}

CaptureDeviceDescription FakeCaptureDeviceRegistry::muxedDevice(QString uniqueID, QString name) {
    CaptureDeviceDescription description;
    description.uniqueID = std::move(uniqueID);
    description.localizedName = std::move(name);
    description.deviceType = CaptureDeviceType::ExternalUnknown;
    description.mediaTypes = {CaptureDeviceMediaType::Muxed};
    return description;
}

} // namespace platform
