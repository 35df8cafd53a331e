/*
 * Stands in for the system's default output by looking that device up on each forwarded call and
 * passing the call on. When there is no default output, getters return a fixed fallback and
 * setters do nothing. Only the custom name is stored here, under its own mutex. Because the
 * default can change between two calls, values read one after another may come from different
 * devices.
 */
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "MBWStash/Audio/AudioDevice/AudioDeviceModel.h"

namespace mbw::stash {

// Each call makes a separate object; entering it in the registry is left to the caller.
std::shared_ptr<DefaultSystemOutputAudioDevice> DefaultSystemOutputAudioDevice::create(QString name) {
    return std::make_shared<DefaultSystemOutputAudioDevice>(std::move(name));
}

DefaultSystemOutputAudioDevice::DefaultSystemOutputAudioDevice(QString name) : customDeviceName_(std::move(name)) {}

QString DefaultSystemOutputAudioDevice::defaultSystemOutputAudioDeviceUniqueID() { return detail::kProxyUID; }

QString DefaultSystemOutputAudioDevice::customDeviceName() const {
    std::lock_guard lock(nameMutex_);
    // The round trip through UTF-8 builds a string with storage of its own, so the result shares
    // no data with the member once the lock is released.
    return QString::fromUtf8(customDeviceName_.toUtf8());
}

void DefaultSystemOutputAudioDevice::setCustomDeviceName(QString name) {
    std::lock_guard lock(nameMutex_);
    customDeviceName_ = std::move(name);
}

// The identity test settles the comparison of the proxy with itself without asking the base class;
// any other argument, null included, goes to the base comparison.
bool DefaultSystemOutputAudioDevice::isEqual(const std::shared_ptr<AudioDevice>& other) const {
    return other.get() == this || AudioDevice::isEqual(other);
}

QString DefaultSystemOutputAudioDevice::deviceDescriptionAndID() const {
    return QString("%1 - %2 (id: %3)").arg(customDeviceName(), deviceUID()).arg(deviceID());
}

// Asks the device that is already the default to make itself the default, so the proxy never
// becomes the system's default under its own UID. Fails with an error only this method reports
// when there is no such device.
bool DefaultSystemOutputAudioDevice::makeDefaultOutputDevice(MBWError* error) {
    const auto device = current();
    if (!device) {
        MBWError::create(error, "There is no default output device");
        return false;
    }
    return device->makeDefaultOutputDevice(error);
}

// The id follows the default output, so it must not be kept as a lasting key for this object;
// deviceUID() is the value that stays the same.
platform::AudioDeviceId DefaultSystemOutputAudioDevice::deviceID() const {
    const auto device = current();
    return device ? device->deviceID() : platform::kNoAudioDevice;
}

// Returns the real device's delegate. Setting one on the proxy is ignored, so a delegate given to
// it is not what comes back here.
std::shared_ptr<AudioDeviceNotificationDelegate> DefaultSystemOutputAudioDevice::delegate() const {
    const auto device = current();
    return device ? device->delegate() : nullptr;
}

// Forwards to the device's output volume, not to its volume(); setVolume does the same, so the
// pair reads and writes one value.
float DefaultSystemOutputAudioDevice::volume() {
    const auto device = current();
    return device ? device->outputVolume() : 0.0f;
}

void DefaultSystemOutputAudioDevice::setVolume(float volume) {
    // The pointer is fetched once and held for the test and the call, so both concern the same
    // device even if the default changes in between.
    if (const auto device = current())
        device->setOutputVolume(volume);
}

float DefaultSystemOutputAudioDevice::inputVolume() {
    const auto device = current();
    return device ? device->inputVolume() : 0.0f;
}

void DefaultSystemOutputAudioDevice::setInputVolume(float volume) {
    if (const auto device = current())
        device->setInputVolume(volume);
}

bool DefaultSystemOutputAudioDevice::hasMasterOutputVolume() const {
    const auto device = current();
    return device && device->hasMasterOutputVolume();
}

bool DefaultSystemOutputAudioDevice::hasMasterInputVolume() const {
    const auto device = current();
    return device && device->hasMasterInputVolume();
}

bool DefaultSystemOutputAudioDevice::mono() const {
    const auto device = current();
    return device && device->mono();
}

float DefaultSystemOutputAudioDevice::averageInputVolumeAcrossAllChannels() {
    const auto device = current();
    return device ? device->averageInputVolumeAcrossAllChannels() : 0.0f;
}

double DefaultSystemOutputAudioDevice::nominalSampleRate() const {
    const auto device = current();
    return device ? device->nominalSampleRate() : 0.0;
}

// Falls back to 512 rather than 0, as safetyOffset() does, so a caller gets a non-zero size with
// no device; bufferSizeInFrames() falls back to 0.
std::uint32_t DefaultSystemOutputAudioDevice::deviceMaxVariableBufferSizeInFrames() const {
    const auto device = current();
    return device ? device->deviceMaxVariableBufferSizeInFrames() : 512;
}

std::optional<QString> DefaultSystemOutputAudioDevice::currentRecordingDatasource() const {
    const auto device = current();
    return device ? device->currentRecordingDatasource() : std::nullopt;
}

void DefaultSystemOutputAudioDevice::setCurrentRecordingDatasource(const QString& name) {
    if (const auto device = current())
        device->setCurrentRecordingDatasource(name);
}

std::optional<QString> DefaultSystemOutputAudioDevice::currentPlaybackDatasource() const {
    const auto device = current();
    return device ? device->currentPlaybackDatasource() : std::nullopt;
}

void DefaultSystemOutputAudioDevice::setCurrentPlaybackDatasource(const QString& name) {
    if (const auto device = current())
        device->setCurrentPlaybackDatasource(name);
}

// The channels belong to the device that is the default now. Take the count from this vector
// rather than from recordingChannelCount(), which looks the default up again and may describe
// another device.
std::vector<std::shared_ptr<AudioChannel>> DefaultSystemOutputAudioDevice::recordChannels() {
    const auto device = current();
    return device ? device->recordChannels() : std::vector<std::shared_ptr<AudioChannel>>{};
}

std::uint32_t DefaultSystemOutputAudioDevice::recordingChannelCount() {
    const auto device = current();
    return device ? device->recordingChannelCount() : 0;
}

std::vector<std::shared_ptr<AudioChannel>> DefaultSystemOutputAudioDevice::playbackChannels() {
    const auto device = current();
    return device ? device->playbackChannels() : std::vector<std::shared_ptr<AudioChannel>>{};
}

std::uint32_t DefaultSystemOutputAudioDevice::playbackChannelCount() {
    const auto device = current();
    return device ? device->playbackChannelCount() : 0;
}

std::uint32_t DefaultSystemOutputAudioDevice::safetyOffset() const {
    const auto device = current();
    return device ? device->safetyOffset() : 512;
}

std::uint32_t DefaultSystemOutputAudioDevice::bufferSizeInFrames() const {
    const auto device = current();
    return device ? device->bufferSizeInFrames() : 0;
}

QVariantMap DefaultSystemOutputAudioDevice::momentoDictionary() {
    const auto device = current();
    return device ? device->momentoDictionary() : QVariantMap{};
}

// The values go to the default output of this moment, which may not be the device
// momentoDictionary() read them from.
void DefaultSystemOutputAudioDevice::setMomentoDictionary(const QVariantMap& values) {
    if (const auto device = current())
        device->setMomentoDictionary(values);
}

} // namespace mbw::stash
