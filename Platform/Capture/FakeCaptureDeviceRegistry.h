#pragma once
// A registry for tests: lists the devices it was given, in the order they were added, and publishes an event for
// each add and remove on the thread that makes the change, in the order of the changes. Thread-safe; a
// subscriber may change the registry itself, but must not wait for another thread that changes it.

#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <mutex>

namespace platform {

class FakeCaptureDeviceRegistry final : public CaptureDeviceRegistry {
public:
    FakeCaptureDeviceRegistry() = default;
    explicit FakeCaptureDeviceRegistry(std::vector<CaptureDeviceDescription> devices);

    std::vector<CaptureDevicePtr> devices() override;
    Publisher<CaptureDeviceEvent> events() override;

    // Adds a device at the end of the list (replacing one with the same unique id in place) and publishes its
    // connection. Returns the new device object.
    CaptureDevicePtr add(CaptureDeviceDescription description);
    // Removes the device with that unique id and publishes its disconnection with the object that was listed.
    // False (and nothing published) when there is none.
    bool remove(const QString& uniqueID);
    // Removes every device without publishing anything.
    void clear();

    // How many times devices() was called: each call is one look at the system.
    int lookups() const;

    // A camera description: video, the given kind, one 1280 x 720 format at 30 frames per second (also active).
    static CaptureDeviceDescription camera(QString uniqueID, QString name,
                                           CaptureDeviceType type = CaptureDeviceType::ExternalUnknown);
    // A microphone description: audio, the given kind.
    static CaptureDeviceDescription microphone(QString uniqueID, QString name,
                                               CaptureDeviceType type = CaptureDeviceType::ExternalUnknown);
    // A phone shown as a camera: muxed media, external.
    static CaptureDeviceDescription muxedDevice(QString uniqueID, QString name);

private:
    mutable std::mutex mutex_;
    // Held from a change until its event is sent, so that events go out in the order of the changes. Recursive:
    // a subscriber may change the registry from inside its callback.
    std::recursive_mutex changeMutex_;
    std::vector<CaptureDevicePtr> devices_;
    int lookups_ = 0;
    PassthroughSubject<CaptureDeviceEvent> events_;
};

} // namespace platform
