// AudioDevice: formats, rates and sizes, data sources, channel lists and layouts, volumes and mute, saved channel
// settings, and the level computation.
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/AudioDeviceModel.h"

#include "MBWStash/Time/MBWTime.h"

#include <algorithm>
#include <cmath>

namespace mbw::stash {

using detail::utf8;
using platform::AudioHardwareError;
namespace Labels = platform::AudioChannelLabelValue;

// --- formats, rates and sizes

std::uint32_t AudioDevice::numberOfChannels(bool input) const {
    // Without a hardware object the count is 0, the same answer as a failed read, so callers
    // cannot tell "no channels" from "could not ask".
    if (!hardware_)
        return 0;
    try {
        return hardware_->channelCount(hardwareId(), input);
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to get the number of channels on device %s, error: %d",
                      utf8(deviceName()).constData(), error.status());
        return 0;
    }
}

// Zero streams and a failed query both give false. The format readers below use this as their
// gate, so a device that cannot be asked is handled like one without that side.
bool AudioDevice::doesDeviceHaveStreams(bool input) const {
    if (!hardware_)
        return false;
    try {
        return hardware_->streamCount(hardwareId(), input) > 0;
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to get the streams of device %s, error: %d", utf8(deviceName()).constData(),
                      error.status());
        return false;
    }
}

// Note the flipped flag: this takes forOutput, while the hardware calls take an input flag, hence
// the negation at each call. The caller's struct is written only after both reads succeed, so on
// false it still holds what it held before.
bool AudioDevice::audioStreamBasicDescription(bool forOutput, platform::AudioStreamFormat* format) const {
    if (!format || !debugProtectCallFromDeadDevice() || !hardware_ || !doesDeviceHaveStreams(!forOutput))
        return false;
    try {
        platform::AudioStreamFormat current = hardware_->currentFormat(hardwareId(), !forOutput);
        // The channel count of the format is replaced by the count for the whole side of the
        // device, so channelsPerFrame here is the figure numberOfChannels gives, not the one that
        // came with the format.
        current.channelsPerFrame = hardware_->channelCount(hardwareId(), !forOutput);
        *format = current;
        return true;
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Could not get stream format. err: %d", error.status());
        return false;
    }
}

// This overload picks an entry from the available formats by stream number and keeps that entry's
// own channel count. The other overload reads the current format and overrides the count.
bool AudioDevice::audioStreamBasicDescription(bool forOutput, int stream, platform::AudioStreamFormat* format) const {
    if (!format || !debugProtectCallFromDeadDevice() || !hardware_ || !doesDeviceHaveStreams(!forOutput))
        return false;
    try {
        const auto formats = hardware_->availableFormats(hardwareId(), !forOutput);
        // An empty list must leave here, because the index below is limited to formats.size() - 1,
        // which would wrap round for size 0.
        if (formats.empty())
            return false;
        const std::uint32_t streams = hardware_->streamCount(hardwareId(), !forOutput);
        // An out-of-range stream is pulled to the nearest valid one instead of failing. With 2
        // streams, stream 5 becomes 1 and stream -3 becomes 0; if there is just one format, the
        // next line then lowers 1 to 0.
        const int clamped = std::clamp(stream, 0, int(streams) - 1);
        *format = formats[std::min<std::size_t>(std::size_t(clamped), formats.size() - 1)];
        return true;
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Could not get stream format. err: %d", error.status());
        return false;
    }
}

std::uint32_t AudioDevice::numberOfChannelsForStream(bool input, int stream) const {
    // A side without streams is an ordinary case and gives 0 without the log line used for a
    // failed format read below.
    if (!hardware_ || !doesDeviceHaveStreams(input))
        return 0;
    platform::AudioStreamFormat format;
    // The format reader wants forOutput, so the input flag is negated here. It returns a bool and
    // no status, which is why the log line carries kUnspecified.
    if (!audioStreamBasicDescription(!input, stream, &format)) {
        STASH_LOG_APP(1, "Unable to get the number of channels for section %d on device %s, error: %d", int(input),
                      utf8(deviceName()).constData(), platform::AudioStatus::kUnspecified);
        return 0;
    }
    return format.channelsPerFrame;
}

QString AudioDevice::deviceOutputDescription() const {
    platform::AudioStreamFormat format;
    if (!audioStreamBasicDescription(true, &format))
        return "<unknown output format>";
    // The format id holds four characters, the first in the highest byte. 0x6C70636D is taken
    // apart as 6C, 70, 63, 6D and reads "lpcm"; the closing 0 ends the string.
    char code[5] = {char(format.formatId >> 24), char(format.formatId >> 16), char(format.formatId >> 8),
                    char(format.formatId), 0};
    // Fixed widths keep the columns of several devices aligned: 2 channels at 48000 Hz give " 2
    // ch,  48000 Hz, 'lpcm'".
    return QString::asprintf("%2d ch, %6.0f Hz, '%-4.4s'", int(format.channelsPerFrame), format.sampleRate, code);
}

double AudioDevice::nominalSampleRate() const {
    if (!hardware_)
        return 0;
    try {
        return hardware_->nominalSampleRate(hardwareId());
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Cannot get the nominal sample rate for %s, error: %d", utf8(deviceName()).constData(),
                      error.status());
        return 0;
    }
}

// True means the hardware call did not throw; the rate is not read back. The error argument may be
// null and is left untouched on success, so callers must test the result and not the error.
bool AudioDevice::setNominalSampleRate(double rate, MBWError* error) {
    if (!hardware_) {
        if (error)
            *error = MBWError("MBW Audio", 0, "No device. Cannot set nominal sample rate");
        return false;
    }
    try {
        hardware_->setNominalSampleRate(hardwareId(), rate);
        return true;
    } catch (const AudioHardwareError& failure) {
        // One substitution for both: a device name holding "%2" stays as it is.
        const QString message = QString("Cannot set the nominal sample rate for %1, error: %2")
                                    .arg(deviceName(), QString::number(failure.status()));
        STASH_LOG_APP(1, "%s", utf8(message).constData());
        if (error)
            *error = MBWError("MBW Audio", 0, message);
        return false;
    }
}

// Falls back in steps: the variable maximum, then the plain buffer size, then 512. The first
// failure is not logged, since the second value still serves; the log line comes only when both
// reads fail.
std::uint32_t AudioDevice::deviceMaxVariableBufferSizeInFrames() const {
    if (!hardware_)
        return 512;
    try {
        return hardware_->maxVariableBufferSizeFrames(hardwareId());
    } catch (const AudioHardwareError&) {
    }
    try {
        return hardware_->bufferSizeFrames(hardwareId());
    } catch (const AudioHardwareError&) {
        STASH_LOG_APP(2, "Cannot get variable IO buffer size, nor IO buffer size. Returning default of 512");
        return 512;
    }
}

// Unlike deviceMaxVariableBufferSizeInFrames, which falls back to 512, failure gives 0 here. A
// caller that divides by the result or sizes a buffer with it has to handle 0.
std::uint32_t AudioDevice::bufferSizeInFrames() const {
    if (!hardware_)
        return 0;
    try {
        return hardware_->bufferSizeFrames(hardwareId());
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to get buffer size in frames for %s. Error: %d. Will return 0.",
                      utf8(deviceName()).constData(), error.status());
        return 0;
    }
}

// A device that is missing, dead or not running gets the fixed 512 without a hardware query.
// Otherwise the larger of the two sides is used.
std::uint32_t AudioDevice::safetyOffset() const {
    if (!hardware_ || !isAlive() || !isRunning())
        return 512;
    std::uint32_t input = 0;
    std::uint32_t output = 0;
    // Each side has its own try, so a side that cannot answer counts as 0 and does not spoil the
    // other. If the input read fails and the output reports 96, the result is 96.
    try {
        input = hardware_->safetyOffset(hardwareId(), true);
    } catch (const AudioHardwareError&) {
        STASH_LOG_DEBUG(2, "No safety offset for device %s - assuming 0", utf8(deviceName()).constData());
    }
    try {
        output = hardware_->safetyOffset(hardwareId(), false);
    } catch (const AudioHardwareError&) {
        STASH_LOG_DEBUG(2, "No playback offset for device %s - assuming 0", utf8(deviceName()).constData());
    }
    return std::max(input, output);
}

// A null time pointer is a caller's mistake and throws AudioDeviceException, which the handler
// below does not cover. Hardware trouble is reported through the return value and the optional
// error.
bool AudioDevice::currentTime(std::pair<double, std::uint64_t>* time, MBWError* error) const {
    if (!time)
        throw AudioDeviceException(QStringLiteral("Audio"), QStringLiteral("No timestamp provided"));
    try {
        // The missing device is thrown as a hardware error so that it takes the same path as a
        // failed read: error filled in, false returned.
        if (!hardware_)
            throw AudioHardwareError(platform::AudioStatus::kBadObject, "no device");
        *time = hardware_->currentTime(hardwareId());
        return true;
    } catch (const AudioHardwareError& failure) {
        if (error)
            *error = MBWError("Audio", 0, QString("Error %1 while getting AudioDeviceCurrentTime").arg(failure.status()));
        return false;
    }
}

// --- data sources

std::optional<QString> AudioDevice::nameOfDataSource(bool input) const {
    // A device marked as dead is not asked, as its hardware id may no longer stand for it.
    if (!hardware_ || isMarkedAsDead())
        return std::nullopt;
    try {
        const auto sources = hardware_->dataSources(hardwareId(), input);
        if (sources.empty())
            return std::nullopt;
        const auto current = hardware_->currentDataSource(hardwareId(), input);
        // A current source of 0 counts as none selected. An id that is not in the source list also
        // ends as nullopt, through the end of the loop below.
        if (!current || *current == 0)
            return std::nullopt;
        for (const auto& source : sources)
            if (source.id == *current)
                return QString::fromStdString(source.name);
        return std::nullopt;
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Error getting name of the data source for input:%d, error: %d", int(input), error.status());
        return std::nullopt;
    }
}

// Selects the first source whose name matches exactly, case included. An unknown name changes
// nothing and is not logged, so a caller that needs certainty must read the name back.
void AudioDevice::setDatasourceByName(const QString& name, bool input) {
    if (!hardware_ || isMarkedAsDead())
        return;
    try {
        for (const auto& source : hardware_->dataSources(hardwareId(), input))
            if (QString::fromStdString(source.name) == name) {
                hardware_->setCurrentDataSource(hardwareId(), input, source.id);
                return;
            }
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Error setting the data source name for %s and section %d, error: %d",
                      utf8(deviceName()).constData(), int(input), error.status());
    }
}

std::optional<QString> AudioDevice::currentRecordingDatasource() const { return nameOfDataSource(true); }
void AudioDevice::setCurrentRecordingDatasource(const QString& name) { setDatasourceByName(name, true); }
std::optional<QString> AudioDevice::currentPlaybackDatasource() const { return nameOfDataSource(false); }
void AudioDevice::setCurrentPlaybackDatasource(const QString& name) { setDatasourceByName(name, false); }

// --- channels and layouts

void AudioDevice::checkAndRecreateChannels(bool record) {
    // The callers recordChannels, playbackChannels and channelCountCached already hold this mutex
    // when they get here, so it has to stay recursive.
    std::lock_guard lock(mutex_);
    // A dead device keeps its old playback list, so users of those channels go on seeing them. The
    // recording side has no such check.
    if (!record && !debugProtectCallFromDeadDevice())
        return;
    auto& channels = record ? recordChannels_ : playbackChannels_;
    bool& made = record ? recordChannelsMade_ : playbackChannelsMade_;
    const std::uint32_t count = numberOfChannels(record);
    // An unchanged count keeps the existing channel objects and whatever state they hold. Going
    // from 2 to 8 channels replaces the whole list, so pointers kept by a caller then belong to
    // the old set. The flag tells a list never built from one built with 0 channels.
    if (made && channels.size() == count)
        return;
    // shared_from_this needs a device already owned by a shared_ptr, so no path from the
    // constructor may lead here.
    channels = AudioChannel::channelsFor(shared_from_this(), record);
    made = true;
}

// Returns a copy of the list, so a caller can walk it without the lock even if another thread
// rebuilds it. The channels themselves are shared, not copied.
std::vector<std::shared_ptr<AudioChannel>> AudioDevice::recordChannels() {
    std::lock_guard lock(mutex_);
    checkAndRecreateChannels(true);
    return recordChannels_;
}

std::vector<std::shared_ptr<AudioChannel>> AudioDevice::playbackChannels() {
    std::lock_guard lock(mutex_);
    checkAndRecreateChannels(false);
    return playbackChannels_;
}

// A cached count is returned without the lock, the hardware or the channel list. On a miss the
// list is brought up to date first and its size is stored under the key for that side.
std::uint32_t AudioDevice::channelCountCached(bool record) {
    const QString key = record ? QStringLiteral("recordingChannelCount") : QStringLiteral("playbackChannelCount");
    if (haveCachedPropertyValueFor(key))
        if (const auto cached = cachedUInt32PropertyValueFor(key))
            return *cached;
    // Held from the rebuild to the cache write, so the stored number is the size of the list that
    // was just checked.
    std::lock_guard lock(mutex_);
    checkAndRecreateChannels(record);
    const auto count = std::uint32_t((record ? recordChannels_ : playbackChannels_).size());
    setCacheProperty(key, count);
    return count;
}

std::uint32_t AudioDevice::recordingChannelCount() { return channelCountCached(true); }
std::uint32_t AudioDevice::playbackChannelCount() { return channelCountCached(false); }

std::shared_ptr<AudioChannel> AudioDevice::channelForIndex(int index) {
    // The sign is tested before the cast, because -1 as an unsigned number would be huge. Indexes
    // run from 0 over the recording side.
    if (index < 0 || std::uint32_t(index) >= recordingChannelCount())
        return nullptr;
    const auto channels = recordChannels();
    // The bound is tested again, because the count above may come from the cache while
    // recordChannels has just rebuilt the list with fewer entries.
    return std::size_t(index) < channels.size() ? channels[std::size_t(index)] : nullptr;
}

AudioChannelLayout AudioDevice::createDefaultChannelLayout(bool useExistingChannelLabels, bool recordingSide) {
    std::lock_guard lock(mutex_);
    const auto channels = recordingSide ? recordChannels() : playbackChannels();
    AudioChannelLayout layout;
    for (std::size_t position = 0; position < channels.size(); ++position) {
        const auto label = channels[position]->selectedLabel();
        // A channel without a selected label, or a call that ignores labels, gets a discrete label
        // from its position: the third channel gets kDiscrete0 + 2. The layout thus has one label
        // per channel in list order.
        layout.labels.push_back(useExistingChannelLabels && label ? label->label()
                                                                  : Labels::kDiscrete0 + std::uint32_t(position));
    }
    return layout;
}

AudioChannelLayout AudioDevice::monoChannelLayout(bool recordingSide) {
    AudioChannelLayout layout = createDefaultChannelLayout(false, recordingSide);
    // Just the labels change; the number of entries still equals the number of channels, so a
    // device with 2 channels gets two mono labels.
    std::fill(layout.labels.begin(), layout.labels.end(), Labels::kMono);
    return layout;
}

// Uses the device's own labels if they are usable, and otherwise the discrete layout: without
// hardware, after a failed read, when the count does not fit, or when the labels say nothing.
AudioChannelLayout AudioDevice::preferredChannelLayout(bool recordingSide) {
    if (!hardware_)
        return discreteChannelLayout(recordingSide);
    std::vector<std::uint32_t> labels;
    try {
        labels = hardware_->preferredChannelLabels(hardwareId(), recordingSide);
    } catch (const AudioHardwareError& error) {
        // An unknown property means that the device states no preference, which is normal and not
        // logged.
        if (error.status() != platform::AudioStatus::kUnknownProperty)
            STASH_LOG_APP(1, "Unable to get the preferred device channel layout, %ld", long(error.status()));
        return discreteChannelLayout(recordingSide);
    }
    const std::uint32_t count = recordingSide ? recordingChannelCount() : playbackChannelCount();
    // A layout needs one label per channel. Two labels for a device with 8 channels cannot be
    // matched to them, so the list is dropped as a whole.
    if (labels.size() != count)
        return discreteChannelLayout(recordingSide);
    // One known label is enough to keep the list. The empty test is needed because all_of is true
    // for an empty range: a side with 0 channels and 0 labels goes on and returns an empty layout.
    if (!labels.empty() && std::all_of(labels.begin(), labels.end(), [](auto l) { return l == Labels::kUnknown; })) {
        STASH_LOG_APP(3,
                      "Device %s has a preferred channel map, but all channels are mapped to 'unknown' - using a "
                      "default map",
                      utf8(deviceName()).constData());
        return discreteChannelLayout(recordingSide);
    }
    return AudioChannelLayout{0, labels};
}

// --- volumes and mute

float AudioDevice::averageChannelVolume(bool input) {
    // Held over the fetch and the sum. recordChannels and playbackChannels lock again inside,
    // which the recursive mutex allows.
    std::lock_guard lock(mutex_);
    const auto channels = input ? recordChannels() : playbackChannels();
    // No channels: 0, not a division by zero.
    if (channels.empty())
        return 0.0f;
    float sum = 0;
    for (const auto& channel : channels)
        sum += input ? channel->volume() : channel->outputVolume();
    return sum / float(channels.size());
}

// Element 0 is the master control. If reading it fails, the code falls through to the average of
// the channels, so this still returns a figure; inputVolume gives 0 in the same case.
float AudioDevice::outputVolume() {
    std::lock_guard lock(mutex_);
    if (hardware_ && hasMasterOutputVolume()) {
        try {
            return hardware_->volume(hardwareId(), false, 0);
        } catch (const AudioHardwareError& error) {
            STASH_LOG_APP(1, "Unable to get volume of output section, for %s. Error: %d",
                          utf8(deviceName()).constData(), error.status());
        }
    }
    return averageChannelVolume(false);
}

// With a master control, that alone is written. A failed write is logged and ends there; the
// channels are not tried instead.
void AudioDevice::setOutputVolume(float volume) {
    if (!hardware_)
        return;
    if (hasMasterOutputVolume()) {
        try {
            hardware_->setVolume(hardwareId(), false, 0, volume);
        } catch (const AudioHardwareError& error) {
            STASH_LOG_APP(1, "Unable to set volume on %s to %2.2f, error: %d", utf8(deviceName()).constData(),
                          double(volume), error.status());
        }
        return;
    }
    std::lock_guard lock(mutex_);
    for (const auto& channel : playbackChannels())
        channel->setOutputVolume(volume);
}

// The average of the channels is used just where there is no master control. A master that cannot
// be read gives 0.
float AudioDevice::inputVolume() {
    if (!hardware_)
        return 0;
    if (hasMasterInputVolume()) {
        try {
            return hardware_->volume(hardwareId(), true, 0);
        } catch (const AudioHardwareError& error) {
            STASH_LOG_APP(1, "Unable to return the record volume for %s, error: %d", utf8(deviceName()).constData(),
                          error.status());
            return 0;
        }
    }
    return averageChannelVolume(true);
}

void AudioDevice::setInputVolume(float volume) {
    if (!hardware_)
        return;
    if (hasMasterInputVolume()) {
        try {
            hardware_->setVolume(hardwareId(), true, 0, volume);
        } catch (const AudioHardwareError& error) {
            STASH_LOG_APP(1, "Unable to set the record volume for %s to %2.2f, error: %d",
                          utf8(deviceName()).constData(), double(volume), error.status());
        }
        return;
    }
    // Reached without a master input control: the same value goes to each recording channel, so
    // differences between them are lost.
    std::lock_guard lock(mutex_);
    for (const auto& channel : recordChannels())
        channel->setVolume(volume);
}

// The element is a hardware number, not a list position: 0 is the master and the channels start at
// 1.
float AudioDevice::volumeForChannel(std::uint32_t element, bool input) const {
    if (!hardware_)
        return 0;
    try {
        return hardware_->volume(hardwareId(), input, element);
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to get the volume for channel %d on device %s, section %d. Error: %d", int(element),
                      utf8(deviceName()).constData(), int(input), error.status());
        return 0;
    }
}

void AudioDevice::setAllInputAndOutputChannelVolumesTo(float volume, bool input, bool includeMaster) {
    if (!hardware_)
        return;
    try {
        const std::uint32_t channels = hardware_->channelCount(hardwareId(), input);
        // Channels are numbered from 1, so the end is inclusive: a stereo side covers 0, 1, 2 with
        // the master and 1, 2 without. Elements without a volume control are skipped. A throw ends
        // the loop and leaves the elements already written at the new volume.
        for (std::uint32_t element = includeMaster ? 0 : 1; element <= channels; ++element)
            if (hardware_->hasVolume(hardwareId(), input, element))
                hardware_->setVolume(hardwareId(), input, element, volume);
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Could not set input/output volumes. Error during CA Access. Err: %d", error.status());
    }
}

// Input goes first, then output. The called overload catches its own hardware errors, so a failure
// on the input side does not keep the output side from being set.
void AudioDevice::setAllInputAndOutputChannelVolumesTo(float volume, bool includeMaster) {
    if (!hardware_)
        return;
    setAllInputAndOutputChannelVolumesTo(volume, true, includeMaster);
    setAllInputAndOutputChannelVolumesTo(volume, false, includeMaster);
}

bool AudioDevice::muted() const {
    if (!hardware_)
        return false;
    try {
        // Without a mute switch on the output master the device counts as not muted. Mutes on
        // single channels or on the input side are not looked at.
        if (!hardware_->muteSettable(hardwareId(), false, 0))
            return false;
        return hardware_->mute(hardwareId(), false, 0);
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to get muted on device %s, error: %d", utf8(deviceName()).constData(), error.status());
        return false;
    }
}

// Touches the output master alone, and does nothing, without a log line, if that switch cannot be
// set.
void AudioDevice::setMuted(bool muted) {
    if (!hardware_)
        return;
    try {
        if (hardware_->muteSettable(hardwareId(), false, 0))
            hardware_->setMute(hardwareId(), false, 0, muted);
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to set muted on device %s, error: %d", utf8(deviceName()).constData(), error.status());
    }
}

void AudioDevice::unmuteDevice() {
    if (!hardware_)
        return;
    try {
        // Reaches further than setMuted: both sides, and on each the master and the single
        // channels, so a mute set on one channel elsewhere is lifted too. One try covers it all,
        // so the first error leaves the remaining elements as they were.
        for (const bool input : {false, true}) {
            const std::uint32_t channels = hardware_->channelCount(hardwareId(), input);
            for (std::uint32_t element = 0; element <= channels; ++element)
                if (hardware_->muteSettable(hardwareId(), input, element))
                    hardware_->setMute(hardwareId(), input, element, false);
        }
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to unmute device %s, error: %d", utf8(deviceName()).constData(), error.status());
    }
}

namespace {
template <typename Read>
float meanOf(const std::vector<std::shared_ptr<AudioChannel>>& channels, Read read) {
    if (channels.empty())
        return 0;
    float sum = 0;
    for (const auto& channel : channels)
        sum += read(*channel);
    return sum / float(channels.size());
}

// Channels whose value is not a number are left out.
template <typename Read>
std::optional<float> maxOf(const std::vector<std::shared_ptr<AudioChannel>>& channels, Read read) {
    // Stays empty if there are no channels or no usable number, so that each caller can choose its
    // own default.
    std::optional<float> best;
    for (const auto& channel : channels) {
        const float value = read(*channel);
        // The first number is taken whatever its size. Starting from 0 instead would lose negative
        // values: for -30 and -12 dB the result must be -12, not 0.
        if (!std::isnan(value) && (!best || value > *best))
            best = value;
    }
    return best;
}
} // namespace

float AudioDevice::averageOutputVolumeAcrossAllChannels() {
    return meanOf(playbackChannels(), [](AudioChannel& c) { return c.outputVolume(); });
}
float AudioDevice::maxOutputVolumeAcrossAllChannels() {
    return maxOf(playbackChannels(), [](AudioChannel& c) { return c.outputVolume(); }).value_or(0.0f);
}
// Despite the name this averages level(), the measured signal, and not the volume setting that
// averageChannelVolume reads.
float AudioDevice::averageInputVolumeAcrossAllChannels() {
    return meanOf(recordChannels(), [](AudioChannel& c) { return c.level(); });
}
float AudioDevice::maxInputVolumeAcrossAllChannels() {
    return maxOf(recordChannels(), [](AudioChannel& c) { return c.level(); }).value_or(0.0f);
}
// Decibel values are normally negative, so the default for "nothing measured" is -100 and not 0,
// which would read as very loud.
float AudioDevice::maxPowerInDBAcrossAllChannels() {
    return maxOf(recordChannels(), [](AudioChannel& c) { return c.levelInDB(); }).value_or(-100.0f);
}

// --- saved channel settings

QVariantMap AudioDevice::momentoDictionary() {
    std::lock_guard lock(mutex_);
    // Keys are built from side and channel index, such as "rec-0" or "play-1".
    // setMomentoDictionary looks for exactly these, so the two methods must change together.
    QVariantMap values;
    for (const auto& channel : recordChannels())
        values.insert(QString("rec-%1").arg(channel->index()), channel->momentoDictionary());
    for (const auto& channel : playbackChannels())
        values.insert(QString("play-%1").arg(channel->index()), channel->momentoDictionary());
    return values;
}

// Matches by key, so maps from a device with another channel count work: of eight saved recording
// channels, a stereo device takes the entries for its own two indexes. A channel without an entry
// keeps its settings.
void AudioDevice::setMomentoDictionary(const QVariantMap& values) {
    std::lock_guard lock(mutex_);
    for (const auto& channel : recordChannels()) {
        const auto found = values.find(QString("rec-%1").arg(channel->index()));
        if (found != values.end())
            channel->setMomentoDictionary(found->toMap());
    }
    for (const auto& channel : playbackChannels()) {
        const auto found = values.find(QString("play-%1").arg(channel->index()));
        if (found != values.end())
            channel->setMomentoDictionary(found->toMap());
    }
}

// --- metering

void AudioDevice::computeAveragePowerLevels(double, const platform::AudioSampleBlock* buffers) {
    // Measures on request: a call does nothing unless the flag was raised, and the end of the
    // method lowers it again. Blocks that arrive in between cost one atomic read.
    if (!buffers || !recomputeAtNextProcCall_.load())
        return;
    const std::size_t channelCount = buffers->size();
    const std::int64_t now = std::int64_t(mbw_useconds());
    std::int64_t last = lastComputationTime_.load();
    // A stored time of 0 means that nothing was measured yet. Setting last to now makes the
    // elapsed time 0, where the raw difference would give an enormous decay.
    const bool first = last == 0;
    if (first)
        last = now;
    // How far a meter may fall since the last pass: the elapsed time in units of the timescale,
    // times 50 points. An elapsed 0.1 allows a fall of 5 points on the scale of 100.
    const float decay = float(double(now - last) / MBW_USECONDS_TIMESCALE.load()) * 50.0f;
    std::vector<std::shared_ptr<AudioChannel>> channels;
    {
        // Copies the list as it stands and lets go of the lock before the sample loops. Reading
        // the member directly also avoids recordChannels, which would query the hardware and might
        // rebuild the list.
        std::lock_guard lock(mutex_);
        channels = recordChannels_;
    }
    for (const auto& channel : channels) {
        float rms = 0;
        float maximum = 0;
        const auto index = std::size_t(channel->index());
        // A channel with no buffer, disabled, or with an empty block is measured as silence, so
        // its meter falls instead of freezing. The empty test also guards the division by the
        // sample count.
        if (index < channelCount && channel->enabled() && !(*buffers)[index].empty()) {
            const auto& samples = (*buffers)[index];
            double sum = 0;
            for (const float sample : samples) {
                // Summed as double, since adding many small squares in float would lose precision
                // on long blocks.
                sum += double(sample) * double(sample);
                maximum = std::max(maximum, std::fabs(sample));
            }
            rms = float(std::sqrt(sum / double(samples.size())));
            const float volume = channel->proxyVolume();
            rms *= volume;
            maximum *= volume;
        }
        // Scales to 0 to 100 with headroom: an rms of 0.5 gives 90, and 0.6 would give 108 and is
        // capped at 100.
        float level = std::min(rms * 180.0f, 100.0f);
        // Rises show at once, falls are limited by the decay. From 80 towards 20 with a decay of 5
        // the level becomes 75; with a decay of 70 it becomes 20, as it does not drop below the
        // new measurement.
        if (!first && channel->level() > level)
            level = std::max(channel->level() - decay, level);
        float peak = std::min(maximum * 150.0f, 100.0f);
        // Three cases: a higher peak is taken and restarts the hold time, a peak whose hold is
        // over sinks by the decay but not below the new one, and otherwise the old peak stays. The
        // old value must be read before setPeakNoNotify overwrites it.
        if (peak > channel->peak()) {
            channel->resetPeakTime();
        } else if (channel->peakCanDropoff()) {
            if (!first)
                peak = std::max(channel->peak() - decay, peak);
        } else {
            peak = channel->peak();
        }
        // Stored through the quiet setters; telling observers is a separate step,
        // fireChannelNotifications.
        channel->setLevelNoNotify(level, 0);
        channel->setPeakNoNotify(peak, 0);
    }
    // Written after the loop, so the channels of one pass share the same elapsed time.
    lastComputationTime_ = now;
    recomputeAtNextProcCall_ = false;
}

// Goes through setLevel and not the quiet setter that the metering uses. The next pass then decays
// from 0, so a new signal shows at once.
void AudioDevice::setChannelLevelsToZero() {
    for (const auto& channel : recordChannels())
        channel->setLevel(0);
}

void AudioDevice::fireChannelNotifications() {
    for (const auto& channel : recordChannels())
        channel->fireChannelNotification();
}

} // namespace mbw::stash
