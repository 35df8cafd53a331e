/*
 * Reads and writes the capture device's custom properties and keeps its nominal sample rate in the
 * user defaults. A property call looks up the device, translates its UID to the server's name,
 * goes through the shared driver link, and turns whatever the link throws into a false or empty
 * answer plus an error. A device missing from the model and a device the server has lost are
 * separate cases with separate answers. The sample-rate methods skip the link and work on the
 * model's device and the defaults directly. Process-wide state is the link and the note of which
 * defaults domain was registered, each behind its own mutex.
 */
#include "MBWAudioCaptureAPI/DriverProperties/MBWAudioCaptureDevice.h"

#include "MBWAudioCaptureAPI/DriverProperties/PulseCaptureDriverLink.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/Foundation/UserDefaults.h"

#include <cmath>
#include <mutex>

namespace mbw {

using platform::AudioHardwareError;
using stash::AudioDevice;
using stash::OldLogCategory::kAudio;

namespace {

constexpr char kNoCADevice[] = "No CA device on the HAL driver. What?!";

// The process-wide link; a null `link` means none is made yet, or that it was reset, and the next
// driverLink() builds the default one.
struct LinkHolder {
    std::mutex mutex;
    std::shared_ptr<MBWCaptureDriverLink> link;
};

LinkHolder& linkHolder() {
    // A function-local static is built on first use and thread-safely, so the holder is ready even
    // for a call made during static initialisation.
    static LinkHolder holder;
    return holder;
}

// The driver's device and the server name its properties live under; `alive` is false when the model still knows
// the device but the server no longer has it.
struct Target {
    std::shared_ptr<AudioDevice> device;
    bool alive = false;
    std::string serverName;
};

// Callers test `device` first and `alive` second: a null device also leaves `alive` false, so the
// other order would report a missing device as a lost one.
Target captureTarget() {
    Target target;
    target.device = AudioDevice::mbwAudioCaptureHALDevice();
    if (!target.device)
        return target;
    // Both checks count: the model can keep a device object whose ID has already gone back to
    // kNoAudioDevice.
    target.alive = target.device->deviceID() != platform::kNoAudioDevice && target.device->isAlive();
    const std::string uid = target.device->deviceUID().toStdString();
    // Without a known server name the UID itself is used, and a UID the server does not know then
    // fails in the link as a bad object.
    target.serverName = platform::serverNameForDeviceUID(uid).value_or(uid);
    return target;
}

// Outside text (server messages, device names) only ever goes in as an argument of a fixed text.
void handOut(MBWError* error, const QString& message) {
    MBWError::create(error, message);
}

QString failureText(const std::exception& failure) {
    return QString::fromUtf8(failure.what());
}

} // namespace

void MBWAudioCaptureDevice::initialize() {
    // Once per domain: a process (or a test) that replaces its standard domain gets the defaults there too.
    static std::mutex mutex;
    // Weak, so that a replaced domain is not kept alive from here. Once that domain is destroyed,
    // lock() gives null, and a new domain at the same address is not mistaken for it.
    static std::weak_ptr<platform::UserDefaults> registeredIn;
    const auto defaults = platform::UserDefaults::standard();
    std::lock_guard lock(mutex);
    if (registeredIn.lock() == defaults)
        return;
    // Done under the mutex and before the domain is noted: a second thread waits until the
    // defaults are there, and if registering throws, the next call tries again.
    defaults->registerDefaults(
        {{kMBWAudioCaptureNominalSampleRate, 48000}, {kMBWAudioCaptureRestoreNominalSampleRateOnStart, false}});
    registeredIn = defaults;
}

// Gives out a shared copy, so a caller in the middle of a call keeps its link alive while
// setDriverLink() swaps it. Making the default link can throw; the holder then stays empty and the
// next call tries again. That is why the methods below call this inside their try blocks.
std::shared_ptr<MBWCaptureDriverLink> MBWAudioCaptureDevice::driverLink() {
    auto& holder = linkHolder();
    std::lock_guard lock(holder.mutex);
    if (!holder.link)
        holder.link = std::make_shared<PulseCaptureDriverLink>();
    return holder.link;
}

void MBWAudioCaptureDevice::setDriverLink(std::shared_ptr<MBWCaptureDriverLink> link) {
    auto& holder = linkHolder();
    std::lock_guard lock(holder.mutex);
    // Passing null brings the default link back on the next use. If the holder had the last
    // reference, the old link is destroyed here with the mutex held, so a link's destructor must
    // not call driverLink() or setDriverLink().
    holder.link = std::move(link);
}

// An empty map means that no device is installed, which is no error; nullopt means that the device
// is there but could not be read.
std::optional<QVariantMap> MBWAudioCaptureDevice::getDeviceState(MBWError* error) {
    initialize();
    const Target target = captureTarget();
    if (!target.device)
        return QVariantMap{};
    if (!target.alive) {
        handOut(error, kNoCADevice);
        return std::nullopt;
    }
    QVariant data;
    try {
        data = driverLink()->propertyData(target.serverName, MBWDriverProperty::kDeviceState);
    } catch (const AudioHardwareError& failure) {
        MBW_APP_LOG_WITH(kAudio, 2, "Reading the capture device's state failed: %s", failure.what());
        // The status is shown as unsigned, so -1 would read 4294967295; setAppVolumes() below
        // shows it signed.
        handOut(error, QString("Could not get the device state dict from device. Status: %1")
                           .arg(std::uint32_t(failure.status())));
        return std::nullopt;
    } catch (...) {
        handOut(error, QString("Could not get the device state dict from device %1. Unknown error")
                           .arg(target.device->deviceName()));
        return std::nullopt;
    }
    // The link is replaceable and answers with an untyped QVariant. Without this check toMap()
    // would turn a wrong type into an empty map, which callers take for "no device".
    if (data.typeId() != QMetaType::QVariantMap) {
        handOut(error, QString("The type of data returned isn't as expected. Wanted CFDictionary, but got type %1")
                           .arg(data.typeId()));
        return std::nullopt;
    }
    return data.toMap();
}

bool MBWAudioCaptureDevice::sendPingToAudioDriver(MBWError* error) {
    initialize();
    // Called from a timer every two seconds: whatever goes wrong below ends here, as an answer.
    try {
        // The lookup sits inside the try as well, unlike in the other methods, so that a failure
        // there also becomes an answer.
        const Target target = captureTarget();
        if (!target.device)
            return false;
        if (!target.alive) {
            if (error)
                *error = MBWError(kMBWAudioErrorDomain, 0, kNoCADevice);
            return false;
        }
        // The list is only a placeholder: the selector alone makes it a ping, and the Pulse link
        // ignores the data.
        driverLink()->setPropertyData(target.serverName, MBWDriverProperty::kPing, QVariantList{});
        return true;
    } catch (const std::exception& failure) {
        // A status failure carries the server's own text for it.
        if (error)
            *error = MBWError(kMBWAudioErrorDomain, 0,
                              QString("Could not ping the HAL driver: %1").arg(failureText(failure)));
    } catch (...) {
        if (error)
            *error = MBWError(kMBWAudioErrorDomain, 0, "Could not ping the HAL driver: unknown failure");
    }
    return false;
}

std::optional<QVariantList> MBWAudioCaptureDevice::getAppVolumes(MBWError* error) {
    initialize();
    const Target target = captureTarget();
    if (!target.device)
        return QVariantList{};
    if (!target.alive) {
        handOut(error, kNoCADevice);
        return std::nullopt;
    }
    QVariant data;
    try {
        // Same scheme as getDeviceState(), but the status does not go into the error; a standard
        // exception's text is only logged.
        data = driverLink()->propertyData(target.serverName, MBWDriverProperty::kAppVolumes);
    } catch (const std::exception& failure) {
        MBW_APP_LOG_WITH(kAudio, 2, "Reading the capture device's application volumes failed: %s", failure.what());
        handOut(error, QString("Could not get the volume info from device %1").arg(target.device->description()));
        return std::nullopt;
    } catch (...) {
        handOut(error, QString("Could not get the volume info from device %1").arg(target.device->description()));
        return std::nullopt;
    }
    if (data.typeId() != QMetaType::QVariantList) {
        handOut(
            error,
            QString("The type of data returned isn't as expected. Wanted CFArray, but got type %1").arg(data.typeId()));
        return std::nullopt;
    }
    return data.toList();
}

bool MBWAudioCaptureDevice::setAppVolumes(const QVariantList& volumes, MBWError* error) {
    initialize();
    const Target target = captureTarget();
    // Unlike in the getters, a missing device is an error here, because the caller's volumes would
    // otherwise vanish unnoticed.
    if (!target.device) {
        handOut(error, "No HAL driver installed");
        return false;
    }
    if (!target.alive) {
        handOut(error, kNoCADevice);
        return false;
    }
    // Stays kUnspecified unless the link's failure carries a status of its own.
    int status = platform::AudioStatus::kUnspecified;
    try {
        driverLink()->setPropertyData(target.serverName, MBWDriverProperty::kAppVolumes, volumes);
        return true;
    } catch (const AudioHardwareError& failure) {
        MBW_APP_LOG_WITH(kAudio, 2, "Setting the capture device's application volumes failed: %s", failure.what());
        status = failure.status();
    } catch (const std::exception& failure) {
        MBW_APP_LOG_WITH(kAudio, 2, "Setting the capture device's application volumes failed: %s", failure.what());
    } catch (...) {
    }
    handOut(error, QString("Could not set the audio volume properties on the HAL driver: %1").arg(status));
    return false;
}

double MBWAudioCaptureDevice::savedNominalSampleRate() {
    initialize();
    // Gives the registered 48000 until a rate has been stored.
    return platform::UserDefaults::standard()->doubleForKey(kMBWAudioCaptureNominalSampleRate);
}

void MBWAudioCaptureDevice::saveCurrentRateToPreferences() {
    initialize();
    const auto device = AudioDevice::mbwAudioCaptureHALDevice();
    // A device the server lost reads 0: that is no rate to restore later.
    if (!device || !device->isAlive())
        return;
    const double rate = device->nominalSampleRate();
    // The tolerance keeps small jitter out of the preferences: with 48000 saved, a reading of
    // 48000.6 is not stored, while 44100 is.
    if (std::fabs(rate - savedNominalSampleRate()) <= 1.0)
        return;
    platform::UserDefaults::standard()->setValue(kMBWAudioCaptureNominalSampleRate, rate);
    MBW_APP_LOG_WITH(kAudio, 3, "Saved new sample rate: %2.2lfHz, to user prefs", rate);
}

// False has three sources: no device (with an error), the option switched off (no error), and a
// rate the device refused.
bool MBWAudioCaptureDevice::maybeRestoreSampleRateFromPreferences(MBWError* error) {
    initialize();
    const auto device = AudioDevice::mbwAudioCaptureHALDevice();
    if (!device) {
        handOut(error, "Did not restore sample rate; no driver is installed");
        return false;
    }
    if (!platform::UserDefaults::standard()->boolForKey(kMBWAudioCaptureRestoreNominalSampleRateOnStart))
        return false;
    const double saved = savedNominalSampleRate();
    // With no usable rate saved there is nothing to do, which counts as success. The negated test
    // catches NaN too, which `saved <= 0` would let through.
    if (!(saved > 0))
        return true;
    const bool restored = device->setNominalSampleRate(saved, error);
    if (!restored)
        MBW_APP_LOG_WITH(kAudio, 2,
                         "Did not restore the capture device's sample rate of %2.2lfHz: the audio server sets that "
                         "device's rate itself",
                         saved);
    return restored;
}

} // namespace mbw
