/*
 * Lets a test play the part of the hardware and the user. The two stub sources keep a scripted
 * list behind a mutex and report changes through a subject, so a menu built over them is rebuilt
 * as it would be over real devices. The stub panel gives a prepared answer and records how it was
 * asked. A test changes a source through its methods, which update the list first and announce
 * afterwards, then compares the menu, for instance by titles().
 */
#pragma once
// Stand-ins for the sources of the add-input menu: cameras, displays and an open panel that tests script.

#include "MBWVideo2/Model/Factories/FactorySources.h"
#include "MBWVideo2/Model/Factories/StreamFactories.h"

#include "Platform/Capture/CaptureDevice.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QStringList>

#include <algorithm>
#include <mutex>

namespace factory_test {

using platform::Unit;

class StubCameraSource final : public mbw::CameraSource {
public:
    // Returns a copy made under the lock, so the caller can walk it while the source changes.
    std::vector<mbw::OfferedCamera> cameras() const override {
        std::lock_guard lock(mutex_);
        return cameras_;
    }
    platform::Publisher<Unit> changes() const override { return changes_; }

    // Adds a camera and reports the change.
    mbw::AVCaptureDevicePtr connect(const QString& id, const QString& name,
                                    mbw::StreamFactoryFlags flags = mbw::StreamFactoryFlags::externalCamera) {
        auto device = platform::CaptureDevice::make({id, name, platform::CaptureDeviceType::ExternalUnknown,
                                                     {platform::CaptureDeviceMediaType::Video}});
        {
            std::lock_guard lock(mutex_);
            cameras_.push_back({device, flags});
        }
        // Sent after the lock is released: a subscriber that answers by calling cameras() locks
        // the same mutex, which is not recursive, and would hang if it were still held.
        changes_.send(Unit{});
        return device;
    }
    // The change is announced even when no camera has that id.
    void disconnect(const QString& id) {
        {
            std::lock_guard lock(mutex_);
            std::erase_if(cameras_, [&](const mbw::OfferedCamera& c) { return c.device->uniqueID() == id; });
        }
        changes_.send(Unit{});
    }

private:
    mutable std::mutex mutex_;
    std::vector<mbw::OfferedCamera> cameras_;
    platform::PassthroughSubject<Unit> changes_;
};

inline platform::Screen screen(std::uint32_t id, const QString& name, QRectF frame = QRectF(0, 0, 1920, 1080),
                               double scale = 1.0) {
    platform::Screen s;
    s.displayID = id;
    s.displayName = name;
    s.frame = frame;
    s.backingScaleFactor = scale;
    return s;
}

class StubScreenSource final : public mbw::ScreenSource {
public:
    std::vector<platform::Screen> screens() const override {
        std::lock_guard lock(mutex_);
        return screens_;
    }
    platform::Publisher<Unit> changes() const override { return changes_; }

    // Changes the displays; `announce` false leaves the change unreported (a source that is slow to tell).
    void setScreens(std::vector<platform::Screen> screens, bool announce = true) {
        {
            std::lock_guard lock(mutex_);
            screens_ = std::move(screens);
        }
        // Outside the lock for the same reason as in StubCameraSource: a rebuild calls screens().
        if (announce)
            changes_.send(Unit{});
    }
    // Works on a copy and leaves both the locking and the single announcement to setScreens();
    // holding the mutex here would block on it.
    void add(const platform::Screen& added) {
        auto now = screens();
        now.push_back(added);
        setScreens(std::move(now));
    }
    // Goes by the id alone, so displays that share an id are all removed, whatever their names.
    void remove(std::uint32_t displayID) {
        auto now = screens();
        std::erase_if(now, [&](const platform::Screen& s) { return s.displayID == displayID; });
        setScreens(std::move(now));
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::Screen> screens_;
    platform::PassthroughSubject<Unit> changes_;
};

class StubOpenPanel final : public mbw::OpenPanel {
public:
    explicit StubOpenPanel(std::optional<QUrl> answer = std::nullopt) : answer(std::move(answer)) {}
    std::optional<QUrl> chooseFile(const QStringList& allowedTypes) override {
        ++runs;
        askedTypes = allowedTypes;
        return answer;
    }

    // May be changed between runs; an empty optional plays a cancelled panel.
    std::optional<QUrl> answer;
    int runs = 0;
    QStringList askedTypes;
};

// The menu titles of a list, in order.
inline QStringList titles(const mbw::StreamFactoryList& list) {
    QStringList out;
    for (const auto& entry : list)
        out << entry->name;
    return out;
}

} // namespace factory_test
