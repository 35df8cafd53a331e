/*
 * Reaches a channel's hardware controls by locking the weak device pointer and addressing element
 * index + 1, with proxy volumes standing in where the device is gone, has no control or reports an
 * error. Volume setters store the proxy value, hand an undo step to the registrar and then try the
 * hardware. Volume, mute, level and peak changes made here only raise levelChanged_, and
 * fireChannelNotification() later turns any number of them into one "level" message. Label changes
 * take another path and are posted on the main queue at once.
 */
#include "MBWStash/Audio/AudioDevice/AudioChannel.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/AudioDeviceModel.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <QCoreApplication>

#include <cmath>

namespace mbw::stash {

using detail::utf8;
using platform::AudioHardwareError;

namespace {
std::mutex gUndoMutex;
std::function<void(std::function<void()>)> gUndoRegistrar;

// Copies the registrar under the lock and calls it after the lock is released, so a registrar that
// itself calls setUndoRegistrar() cannot deadlock. With no registrar set the step is dropped.
void registerUndo(std::function<void()> step) {
    std::function<void(std::function<void()>)> registrar;
    {
        std::lock_guard lock(gUndoMutex);
        registrar = gUndoRegistrar;
    }
    if (registrar)
        registrar(std::move(step));
}

std::int64_t schedulerNow() {
    return platform::Scheduler::defaultScheduler()->now().time_since_epoch().count();
}
} // namespace

void AudioChannel::setUndoRegistrar(std::function<void(std::function<void()>)> registrar) {
    std::lock_guard lock(gUndoMutex);
    gUndoRegistrar = std::move(registrar);
}

AudioChannel::AudioChannel(const std::shared_ptr<AudioDevice>& device, int index) : device_(device), index_(index) {}

std::vector<std::shared_ptr<AudioChannel>> AudioChannel::channelsFor(const std::shared_ptr<AudioDevice>& device,
                                                                     bool forRecord) {
    std::vector<std::shared_ptr<AudioChannel>> channels;
    // A null device counts as zero channels, so the caller gets an empty list.
    const std::uint32_t count = device ? device->numberOfChannels(forRecord) : 0;
    for (std::uint32_t index = 0; index < count; ++index)
        channels.push_back(std::make_shared<AudioChannel>(device, int(index)));
    return channels;
}

QString AudioChannel::name() const {
    return QCoreApplication::translate("Stash", "Ch %1").arg(coreAudioChannelIndex());
}

// Refreshes the proxy from the input scope when the element has a volume control, then returns the
// proxy. Without a control, or after an error, the result is the last value stored, which is 1 on
// a new channel.
float AudioChannel::volume() {
    const auto owner = device();
    if (owner && owner->hardware_) {
        try {
            if (owner->hardware_->hasVolume(owner->hardwareId(), true, coreAudioChannelIndex()))
                proxyVolume_ = owner->hardware_->volume(owner->hardwareId(), true, coreAudioChannelIndex());
        } catch (const AudioHardwareError& error) {
            STASH_LOG_APP(2, "Cannot read hardware volume for channel %d, error: %d", int(coreAudioChannelIndex()),
                          error.status());
        }
    }
    return proxyVolume_.load();
}

void AudioChannel::setVolume(float volume) {
    // Not a volume: a caller's bug. Kept out of the proxy (a channel without a control would report it, and the
    // device's average with it) and out of the hardware.
    if (!std::isfinite(volume)) {
        STASH_LOG_APP(2, "Refusing a volume of %2.2f for channel %d", double(volume), int(coreAudioChannelIndex()));
        return;
    }
    // The exchange fetches the old value and stores the new one in a single atomic step. The old
    // value is the proxy's, not a fresh hardware reading.
    const float previous = proxyVolume_.exchange(volume);
    std::weak_ptr<AudioChannel> weakSelf = weak_from_this();
    // Going from 0.8 to 0.5 registers a step that sets 0.8, and running that step registers one
    // that sets 0.5 again, which is what lets an undo manager offer redo. The weak pointer keeps a
    // waiting step from holding the channel alive.
    registerUndo([weakSelf, previous] {
        if (const auto self = weakSelf.lock())
            self->setVolume(previous);
    });
    const auto owner = device();
    if (owner && owner->hardware_) {
        try {
            if (owner->hardware_->volumeSettable(owner->hardwareId(), true, coreAudioChannelIndex()))
                owner->hardware_->setVolume(owner->hardwareId(), true, coreAudioChannelIndex(), volume);
        } catch (const AudioHardwareError&) {
            STASH_LOG_APP(2, "Cannot set hardware volume for channel %d to %2.2f", int(coreAudioChannelIndex()),
                          double(volume));
        }
    }
    // Raised even when the hardware has no settable control or refuses the value, because the
    // proxy has changed by then.
    levelChanged_ = true;
}

// Works like volume() on the output scope and with its own proxy, so input and output values do
// not overwrite each other.
float AudioChannel::outputVolume() {
    const auto owner = device();
    if (owner && owner->hardware_) {
        try {
            if (owner->hardware_->hasVolume(owner->hardwareId(), false, coreAudioChannelIndex()))
                proxyOutputVolume_ = owner->hardware_->volume(owner->hardwareId(), false, coreAudioChannelIndex());
        } catch (const AudioHardwareError& error) {
            STASH_LOG_APP(2, "Cannot read hardware output volume for channel %d, error: %d",
                          int(coreAudioChannelIndex()), error.status());
        }
    }
    return proxyOutputVolume_.load();
}

void AudioChannel::setOutputVolume(float volume) {
    // Not a volume: a caller's bug. Kept out of the proxy (a channel without a control would report it, and the
    // device's average with it) and out of the hardware.
    if (!std::isfinite(volume)) {
        STASH_LOG_APP(2, "Refusing a output volume of %2.2f for channel %d", double(volume), int(coreAudioChannelIndex()));
        return;
    }
    // Same order as in setVolume(): proxy, undo step, hardware, change mark.
    const float previous = proxyOutputVolume_.exchange(volume);
    std::weak_ptr<AudioChannel> weakSelf = weak_from_this();
    registerUndo([weakSelf, previous] {
        if (const auto self = weakSelf.lock())
            self->setOutputVolume(previous);
    });
    const auto owner = device();
    if (owner && owner->hardware_) {
        try {
            if (owner->hardware_->volumeSettable(owner->hardwareId(), false, coreAudioChannelIndex()))
                owner->hardware_->setVolume(owner->hardwareId(), false, coreAudioChannelIndex(), volume);
        } catch (const AudioHardwareError&) {
            STASH_LOG_APP(2, "Cannot set hardware output volume for channel %d to %2.2f",
                          int(coreAudioChannelIndex()), double(volume));
        }
    }
    levelChanged_ = true;
}

// False covers a missing device, a missing mute control and a failed read as well as an unmuted
// channel; canMute() tells whether the state can be changed.
bool AudioChannel::muted() {
    const auto owner = device();
    if (!owner || !owner->hardware_)
        return false;
    try {
        if (!owner->hardware_->hasMute(owner->hardwareId(), true, coreAudioChannelIndex()))
            return false;
        return owner->hardware_->mute(owner->hardwareId(), true, coreAudioChannelIndex());
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(2, "Unable to get mute state on device %s, error: %d", utf8(owner->deviceName()).constData(),
                      error.status());
        return false;
    }
}

// Unlike the volume setters this keeps no proxy and registers no undo step, so on a channel
// without a mute control only the change mark is left behind.
void AudioChannel::setMuted(bool muted) {
    const auto owner = device();
    if (owner && owner->hardware_) {
        try {
            if (owner->hardware_->hasMute(owner->hardwareId(), true, coreAudioChannelIndex())) {
                STASH_LOG_APP(3, "Set muted %d", int(muted));
                owner->hardware_->setMute(owner->hardwareId(), true, coreAudioChannelIndex(), muted);
            }
        } catch (const AudioHardwareError& error) {
            STASH_LOG_APP(2, "Unable to set mute state on device %s, error: %d",
                          utf8(owner->deviceName()).constData(), error.status());
        }
    }
    levelChanged_ = true;
}

bool AudioChannel::canMute() {
    const auto owner = device();
    if (!owner || !owner->hardware_)
        return false;
    try {
        // The settable question is asked only once the control is known to exist.
        return owner->hardware_->hasMute(owner->hardwareId(), true, coreAudioChannelIndex()) &&
               owner->hardware_->muteSettable(owner->hardwareId(), true, coreAudioChannelIndex());
    } catch (const AudioHardwareError&) {
        return false;
    }
}

bool AudioChannel::hasRecordVolumeControl() {
    const auto owner = device();
    if (!owner || !owner->hardware_)
        return false;
    try {
        return owner->hardware_->hasVolume(owner->hardwareId(), true, coreAudioChannelIndex());
    } catch (const AudioHardwareError&) {
        return false;
    }
}

bool AudioChannel::canSetVolume(bool input) {
    const auto owner = device();
    if (!owner || !owner->hardware_)
        return false;
    try {
        return owner->hardware_->hasVolume(owner->hardwareId(), input, coreAudioChannelIndex()) &&
               owner->hardware_->volumeSettable(owner->hardwareId(), input, coreAudioChannelIndex());
    } catch (const AudioHardwareError&) {
        STASH_LOG_AUDIO(3, "Object %s doesn't have a settable volume, index %d", utf8(description()).constData(),
                        index_);
        return false;
    }
}

// A mono device hides the stored label without erasing it, so the stored one shows again when the
// device leaves mono.
std::shared_ptr<ChannelLabel> AudioChannel::selectedLabel() const {
    const auto owner = device();
    if (owner && owner->mono())
        return ChannelLabel::mono();
    std::lock_guard lock(labelMutex_);
    return selectedLabel_;
}

void AudioChannel::setSelectedLabel(std::shared_ptr<ChannelLabel> label) {
    // Compared by identity: an equal but distinct label counts as a change.
    if (label == selectedLabel())
        return;
    {
        std::lock_guard lock(labelMutex_);
        selectedLabel_ = std::move(label);
    }
    // Requires the channel to be owned by a shared_ptr. The captured pointer keeps the channel
    // alive until the notification, which also carries its raw address, has been posted.
    const auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self] {
        platform::NotificationCenter::defaultCenter().post(
            platform::Notification{kAudioChannelLabelChanged, self.get(), self, {}});
    });
}

// Level, dB value and mark are separate atomics, so a reader on another thread may briefly pair a
// new level with the old dB value. The mark goes last, after both values are in place.
void AudioChannel::setLevelNoNotify(float level, float db) {
    level_ = level;
    levelInDB_ = db;
    levelChanged_ = true;
}

// Leaves the peak time alone; resetPeakTime() is the call that restarts the one-second hold.
void AudioChannel::setPeakNoNotify(float peak, float db) {
    peak_ = peak;
    peakInDB_ = db;
    levelChanged_ = true;
}

bool AudioChannel::peakCanDropoff() const {
    const std::int64_t last = lastPeakTime_.load();
    // Must come before the subtraction, which would overflow with INT64_MIN.
    if (last == INT64_MIN)
        return false;
    const std::int64_t elapsed = schedulerNow() - last;
    // In nanoseconds: a peak at 5'000'000'000 seen at 6'200'000'000 gives 1'200'000'000, so it may
    // drop; exactly one second does not yet count. The absolute value lets the peak drop too if
    // the clock has moved back by more than a second.
    return std::llabs(elapsed) > 1'000'000'000;
}

void AudioChannel::resetPeakTime() { lastPeakTime_ = schedulerNow(); }

std::optional<platform::Instant> AudioChannel::lastPeakTime() const {
    const std::int64_t last = lastPeakTime_.load();
    if (last == INT64_MIN)
        return std::nullopt;
    return platform::Instant(platform::Duration(last));
}

void AudioChannel::fireChannelNotification() {
    // Testing and clearing in one step means a change marked during the send stays marked for the
    // next call.
    if (levelChanged_.exchange(false))
        keyChanged_.send(QStringLiteral("level"));
}

// Saves the proxy volumes without asking the hardware. The label comes from selectedLabel(), and
// its key is left out when there is none.
QVariantMap AudioChannel::momentoDictionary() const {
    QVariantMap values{{"index", index_},
                       {"proxyVolume", double(proxyVolume())},
                       {"proxyOutputVolume", double(proxyOutputVolume())},
                       {"enabled", enabled()}};
    if (const auto label = selectedLabel())
        values.insert("selectedLabel", label->encoded());
    return values;
}

// Restores only the keys present and writes the fields directly: no hardware call, undo step or
// notification results. A label that cannot be decoded leaves the current one in place.
void AudioChannel::setMomentoDictionary(const QVariantMap& values) {
    if (values.contains("index"))
        index_ = values.value("index").toInt();
    if (values.contains("proxyVolume"))
        proxyVolume_ = values.value("proxyVolume").toFloat();
    if (values.contains("proxyOutputVolume"))
        proxyOutputVolume_ = values.value("proxyOutputVolume").toFloat();
    if (values.contains("enabled"))
        enabled_ = values.value("enabled").toBool();
    if (values.contains("selectedLabel"))
        if (auto label = ChannelLabel::decoded(values.value("selectedLabel").toMap())) {
            std::lock_guard lock(labelMutex_);
            selectedLabel_ = std::move(label);
        }
}

QString AudioChannel::description() const {
    return QString("<AudioChannel: self.index=%1, self.enabled=%2, self.level=%3, self.peak=%4>")
        .arg(index_)
        .arg(int(enabled()))
        .arg(double(level()), 0, 'f', 6)
        .arg(double(peak()), 0, 'f', 6);
}

} // namespace mbw::stash
