// Channels, labels, metering, volumes, formats and saved settings on the scripted hardware.
#include "MBWStash/Audio/AudioDevice/tests/AudioDeviceFixture.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace mbw::stash;
using platform::AudioSampleBlock;
using stash_testing::AudioDeviceFixture;
using stash_testing::logSink;

namespace {

// The two lookups go through the static device model and not a stored pointer, so a test that
// swaps the hardware and calls reinitialize gets the new device on its next lookup.
class Channels : public AudioDeviceFixture {
protected:
    std::shared_ptr<AudioDevice> micDevice() { return AudioDevice::deviceForCoreAudioUID("mic"); }
    std::shared_ptr<AudioDevice> speakerDevice() { return AudioDevice::deviceForCoreAudioUID("AppleSpeakers"); }
};

// The sign flips on each sample while the magnitude stays the same, so the RMS and the peak both
// equal the amplitude.
std::vector<float> square(float amplitude, std::size_t frames = 480) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = (i % 2 ? -amplitude : amplitude);
    return samples;
}

// At 48000 frames per second the default 4800 frames hold exactly 44 cycles of 440 Hz. The RMS is
// therefore the amplitude divided by the square root of 2, with no partial cycle to skew it.
std::vector<float> sine(float amplitude, std::size_t frames = 4800) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    return samples;
}

} // namespace

TEST_F(Channels, LevelsOfKnownSignalsFollowTheScale) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        float level;
        float peak;
    };
    // The sine is the case that tells level and peak apart: amplitude 0.5 has an RMS of about
    // 0.354, so the level (63.64) lies below the peak (75). For the square wave both readings are
    // 100.
    const Case cases[] = {
        {"full-scale square", square(1.0f), 100.0f, 100.0f},
        {"sine of amplitude 0.5", sine(0.5f), 63.64f, 75.0f},
        {"silence", std::vector<float>(480, 0.0f), 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a device that has metered nothing yet. The clock does not move in this
        // loop, so a device kept from the square wave would still hold its level and peak of 100
        // when the quieter cases run.
        hardware = std::make_shared<platform::FakeAudioHardware>();
        hardware->addDevice({.uid = "mic", .name = "Mic", .inputChannels = 1, .outputChannels = 0});
        AudioDevice::reinitialize(hardware, queue);
        const auto device = micDevice();
        ASSERT_EQ(device->recordChannels().size(), 1u);
        const AudioSampleBlock block{c.samples};
        device->scheduleComputationOfPowerLevels();
        device->computeAveragePowerLevels(0, &block);
        const auto channel = device->recordChannels()[0];
        EXPECT_NEAR(channel->level(), c.level, 0.05);
        EXPECT_NEAR(channel->peak(), c.peak, 0.05);
        // The flag is expected for silence as well, so it cannot depend on the level being above
        // zero.
        EXPECT_TRUE(channel->levelChanged());
    }
}

// The virtual clock supplies the elapsed time, so the fall can be checked to 0.01 without
// sleeping.
TEST_F(Channels, AfterALoudBufferTheLevelFallsAt50PerSecondAndThePeakHoldsForASecond) {
    const auto device = micDevice();
    const auto channel = device->recordChannels()[0];
    const AudioSampleBlock loud{square(1.0f), square(1.0f)};
    const AudioSampleBlock silent{std::vector<float>(480, 0.0f), std::vector<float>(480, 0.0f)};
    // A schedule call covers one computation only, so the two calls have to be made as a pair for
    // each buffer.
    auto compute = [&](const AudioSampleBlock& block) {
        device->scheduleComputationOfPowerLevels();
        device->computeAveragePowerLevels(0, &block);
    };
    compute(loud);
    ASSERT_FLOAT_EQ(channel->level(), 100.0f);
    struct Step {
        int milliseconds;
        float level;
        float peak;
    };
    // Elapsed time from the loud buffer; the peak is held until more than 1 s has passed.
    const Step steps[] = {{200, 90, 100}, {1000, 50, 100}, {1200, 40, 90}, {3000, 0, 0}};
    int at = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.milliseconds);
        // The table holds times since the loud buffer, but the clock takes a difference: the four
        // advances are 200, 800, 200 and 1800 ms.
        clock.advance(std::chrono::milliseconds(step.milliseconds - at));
        at = step.milliseconds;
        compute(silent);
        EXPECT_NEAR(channel->level(), step.level, 0.01);
        EXPECT_NEAR(channel->peak(), step.peak, 0.01);
    }

    // Without a new schedule, a computation changes nothing.
    compute(loud);
    // The loud buffer has used up its schedule. Had the silent one been metered after these 100
    // ms, the level would read 95 instead of 100.
    clock.advance(std::chrono::milliseconds(100));
    device->computeAveragePowerLevels(0, &silent);
    EXPECT_FLOAT_EQ(channel->level(), 100.0f);
    device->computeAveragePowerLevels(0, nullptr);
    EXPECT_FLOAT_EQ(channel->level(), 100.0f);
}

TEST_F(Channels, ADisabledChannelOrOneBeyondTheBufferIsMeteredAsSilence) {
    const auto device = micDevice();
    const auto channels = device->recordChannels();
    channels[0]->setEnabled(false);
    // The block has samples for the first channel only. That channel gets a full-scale signal but
    // is disabled, and the second is enabled but has no samples, so each zero below has its own
    // cause.
    const AudioSampleBlock onlyOne{square(1.0f)};
    device->scheduleComputationOfPowerLevels();
    device->computeAveragePowerLevels(0, &onlyOne);
    EXPECT_EQ(channels[0]->level(), 0.0f);
    EXPECT_EQ(channels[1]->level(), 0.0f);
}

TEST_F(Channels, LevelChangesAreAnnouncedOnlyWhenFired) {
    const auto device = micDevice();
    const auto channel = device->recordChannels()[0];
    std::vector<QString> keys;
    auto subscription = channel->keyChanges().sink([&](const QString& key) { keys.push_back(key); });
    // The two setters touch different values: this one sets level and decibels together, while
    // setLevelInDB on the second channel leaves its level at 0. The averages below rely on that.
    channel->setLevelNoNotify(50, -6);
    device->recordChannels()[1]->setLevelInDB(-20);
    EXPECT_TRUE(keys.empty());
    // The first call announces the pending change and clears it, so the second adds no further
    // key.
    device->fireChannelNotifications();
    device->fireChannelNotifications();
    EXPECT_EQ(keys, (std::vector<QString>{"level"}));
    // The maximum is taken over -6 and -20 dB. The average on the next line is made from the
    // levels, not from the volume controls: (50 + 0) / 2 = 25.
    EXPECT_FLOAT_EQ(device->maxPowerInDBAcrossAllChannels(), -6.0f);
    EXPECT_FLOAT_EQ(device->averageInputVolumeAcrossAllChannels(), 25.0f);
    device->setChannelLevelsToZero();
    EXPECT_EQ(channel->level(), 0.0f);
}

TEST_F(Channels, ChannelNamesLabelsAndTheirChangeNotification) {
    const auto device = micDevice();
    const auto channel = device->recordChannels()[0];
    EXPECT_EQ(channel->name(), "Ch 1");
    EXPECT_EQ(device->recordChannels()[1]->name(), "Ch 2");

    // The number alone decides the equality: 42 is mono, although the saved name says something
    // else.
    const auto decoded = ChannelLabel::decoded({{"name", "Something else"}, {"label", 42}});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(ChannelLabel::mono()->isEqual(*decoded));
    EXPECT_EQ(ChannelLabel::left()->name(), "Left");
    EXPECT_EQ(ChannelLabel::rightSurround()->label(), 6u);
    // The error starts out empty, so the text checked below can only come from the failed lookup,
    // which returns null and fills it in.
    mbw::MBWError error("", 0, "");
    EXPECT_EQ(ChannelLabel::labelForChannelDescription(0xFFFFFFF0u, &error), nullptr);
    EXPECT_TRUE(error.localizedDescription().startsWith("Could not create a human readable label"));

    clearRecords();
    const auto left = ChannelLabel::left();
    channel->setSelectedLabel(left);
    channel->setSelectedLabel(left);             // the same object: no change
    channel->setSelectedLabel(ChannelLabel::left()); // equal but distinct: a change
    // Label changes reach the observers through queues that are drained by hand, so without this
    // call there would be no posts to count.
    settle();
    const auto posts = postsNamed(kAudioChannelLabelChanged);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_TRUE(posts[0].onMain);
    EXPECT_EQ(posts[0].sender, channel.get());

    device->setMono(true);
    // This compares pointers, so mono() has to return one shared object, unlike left(), which
    // returned a distinct one above.
    EXPECT_EQ(channel->selectedLabel(), ChannelLabel::mono());
    // Both channels carry the mono number in the recording layout, not just the first.
    EXPECT_EQ(device->currentRecordingChannelLayout(true).labels,
              (std::vector<std::uint32_t>{42, 42}));
}

TEST_F(Channels, VolumesWithAndWithoutAMasterControl) {
    // Speakers have a master: the device volume is it. A device without one averages and sets its channels.
    const auto speakers = speakerDevice();
    speakers->setOutputVolume(0.5f);
    EXPECT_FLOAT_EQ(speakers->outputVolume(), 0.5f);
    // The local variable hides the fixture's device id of the same name, hence this->. Element 0
    // is the master control, and false selects the output scope.
    EXPECT_FLOAT_EQ(hardware->volume(this->speakers, false, 0), 0.5f);

    hardware->addDevice({.uid = "nomaster", .name = "No master", .outputChannels = 2, .masterVolume = false});
    const auto device = AudioDevice::deviceForCoreAudioUID("nomaster");
    EXPECT_FALSE(device->hasMasterOutputVolume());
    // Channel elements count from 1. The volume read back is the mean, (0.2 + 0.6) / 2 = 0.4, and
    // setting 0.3 afterwards writes 0.3 to both channels, so their earlier ratio is not kept.
    hardware->setVolumeExternally("nomaster", false, 1, 0.2f);
    hardware->setVolumeExternally("nomaster", false, 2, 0.6f);
    EXPECT_NEAR(device->outputVolume(), 0.4f, 1e-6);
    device->setOutputVolume(0.3f);
    EXPECT_FLOAT_EQ(hardware->volume(hardware->currentId("nomaster"), false, 1), 0.3f);
    EXPECT_FLOAT_EQ(hardware->volume(hardware->currentId("nomaster"), false, 2), 0.3f);
    EXPECT_FLOAT_EQ(device->maxOutputVolumeAcrossAllChannels(), 0.3f);

    // A side without channels averages to 0, not to a division by zero.
    EXPECT_EQ(speakers->averageChannelVolume(true), 0.0f);
    // No levels have been computed for the speakers in this test, and the reading is then -100 dB.
    EXPECT_EQ(speakers->maxPowerInDBAcrossAllChannels(), -100.0f);

    speakers->setMuted(true);
    EXPECT_TRUE(speakers->muted());
    speakers->unmuteDevice();
    EXPECT_FALSE(speakers->muted());
}

TEST_F(Channels, ChannelMuteAndVolumeUseTheInputScopeOfTheirElement) {
    const auto device = micDevice();
    // Index 1 in the channel list is element 2 on the hardware, because element 0 is the master.
    const auto channel = device->recordChannels()[1];
    EXPECT_TRUE(channel->hasRecordVolumeControl());
    EXPECT_FALSE(channel->canMute()) << "the stand-in has a master mute only";
    channel->setVolume(0.7f);
    EXPECT_FLOAT_EQ(hardware->volume(mic, true, 2), 0.7f);
    EXPECT_FLOAT_EQ(channel->volume(), 0.7f);
    std::vector<std::function<void()>> undo;
    // The registrar is installed after the first setVolume, so only the change from 0.7 to 0.2 is
    // recorded.
    AudioChannel::setUndoRegistrar([&](std::function<void()> step) { undo.push_back(std::move(step)); });
    channel->setVolume(0.2f);
    // The registrar is static and captures a local vector by reference, so it has to be removed
    // before that vector goes away. Removing it here also keeps the undo below from registering a
    // step of its own.
    AudioChannel::setUndoRegistrar(nullptr);
    ASSERT_EQ(undo.size(), 1u);
    undo[0]();
    EXPECT_FLOAT_EQ(hardware->volume(mic, true, 2), 0.7f);
}

TEST_F(Channels, AVolumeThatIsNoNumberChangesNothingAndLeavesNoUndoStep) {
    // With controls the hardware keeps the volume; without, the channel's own value (which the device averages).
    hardware->addDevice({.uid = "controls", .name = "C", .outputChannels = 2, .masterVolume = false});
    hardware->addDevice({.uid = "bare", .name = "B", .outputChannels = 2, .masterVolume = false,
                         .channelVolumes = false});
    // The two devices keep the volume in different places, so each bad value is tried against both
    // stores.
    for (const char* uid : {"controls", "bare"}) {
        const auto device = AudioDevice::deviceForCoreAudioUID(uid);
        ASSERT_TRUE(device);
        const auto channel = device->playbackChannels()[0];
        channel->setOutputVolume(0.6f);
        for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(testing::Message() << uid << " set to " << bad);
            std::vector<std::function<void()>> undo;
            AudioChannel::setUndoRegistrar([&](std::function<void()> step) { undo.push_back(std::move(step)); });
            // The bad value goes in by both routes, through the channel and through the device
            // that would pass it on to its channels. Neither may store it or register an undo
            // step.
            channel->setOutputVolume(bad);
            device->setOutputVolume(bad);
            AudioChannel::setUndoRegistrar(nullptr);
            EXPECT_TRUE(undo.empty());
            EXPECT_FLOAT_EQ(channel->outputVolume(), 0.6f);
            // One NaN or infinity among the channels would spoil the whole average, so this also
            // covers the channel that is not read directly.
            EXPECT_TRUE(std::isfinite(device->averageChannelVolume(false)));
        }
    }
}

// Names come from the audio server and from saved documents: a "%1" or "%2" in one is text, never a place for
// what follows.
TEST_F(Channels, NamesHoldingPlaceholdersStayAsTheyAre) {
    // Chained QString::arg calls would go wrong here: filling "%1 (%2)" with the name gives "Front
    // %1 %2 (%2)", and the next call then puts the 3 in place of the %1 inside the name.
    EXPECT_EQ(ChannelLabel("Front %1 %2", 3).fullDescription(), "Front %1 %2 (3)");

    hardware->addDevice({.uid = "odd", .name = "Odd %2 %1 device", .inputChannels = 0, .outputChannels = 2});
    const auto device = AudioDevice::deviceForCoreAudioUID("odd");
    ASSERT_TRUE(device);
    mbw::MBWError error("", 0, "");
    // The rate is one the device refuses, which is what brings the device name into an error text.
    ASSERT_FALSE(device->setNominalSampleRate(12345, &error));
    EXPECT_TRUE(error.localizedDescription().startsWith("Cannot set the nominal sample rate for Odd %2 %1 device, error: "))
        << error.localizedDescription().toStdString();
}

TEST_F(Channels, SavedSettingsHaveOneKeyPerChannelAndRestore) {
    hardware->addDevice({.uid = "duplex", .name = "Duplex", .inputChannels = 2, .outputChannels = 2});
    const auto device = AudioDevice::deviceForCoreAudioUID("duplex");
    auto saved = device->momentoDictionary();
    // QMap returns its keys sorted, so the play keys come before the rec keys whatever order they
    // were written in.
    EXPECT_EQ(saved.keys(), (QStringList{"play-0", "play-1", "rec-0", "rec-1"}));
    // toMap returns a copy, so the edited map has to be put back under its key before restoring.
    auto rec1 = saved["rec-1"].toMap();
    rec1["enabled"] = false;
    rec1["proxyVolume"] = 0.25;
    saved["rec-1"] = rec1;
    // The device has no eighth recording channel. This entry must be passed over without
    // disturbing the others, so rec-0 is still enabled at the end.
    saved["rec-7"] = QVariantMap{{"enabled", false}};
    device->setMomentoDictionary(saved);
    EXPECT_FALSE(device->recordChannels()[1]->enabled());
    EXPECT_FLOAT_EQ(device->recordChannels()[1]->proxyVolume(), 0.25f);
    EXPECT_TRUE(device->recordChannels()[0]->enabled());
}

TEST_F(Channels, FormatsRatesAndLayouts) {
    const auto speakers = speakerDevice();
    platform::AudioStreamFormat format;
    // Here true selects the playback side, the opposite of preferredChannelLayout and
    // averageChannelVolume, where false is the output. The speakers have no input, so asking for
    // the other side fails.
    ASSERT_TRUE(speakers->audioStreamBasicDescription(true, &format));
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_FALSE(speakers->audioStreamBasicDescription(false, &format));
    EXPECT_EQ(speakers->deviceOutputDescription(), " 2 ch,  48000 Hz, 'lpcm'");
    EXPECT_EQ(speakers->numberOfChannelsForStream(false, 5), 2u);

    mbw::MBWError error("", 0, "");
    EXPECT_TRUE(speakers->setNominalSampleRate(44100, &error));
    EXPECT_FALSE(speakers->setNominalSampleRate(12345, &error));
    EXPECT_EQ(error.domain(), "MBW Audio");
    // The fixture sets a default output and a default input but no default system output, so the
    // proxy has no device behind it.
    EXPECT_FALSE(AudioDevice::proxiedDefaultSystemOutput()->setNominalSampleRate(48000, &error));
    EXPECT_EQ(error.localizedDescription(), "No device. Cannot set nominal sample rate");

    EXPECT_EQ(speakers->deviceMaxVariableBufferSizeInFrames(), 1024u);
    EXPECT_EQ(speakers->safetyOffset(), 512u) << "not running";
    std::pair<double, std::uint64_t> time;
    // The speakers are not running, so they have no time to give. The call must fail the same way
    // with or without an error pointer, and its domain is "Audio", not the "MBW Audio" of the
    // sample rate errors.
    EXPECT_FALSE(speakers->currentTime(&time));
    EXPECT_FALSE(speakers->currentTime(&time, &error));
    EXPECT_EQ(error.domain(), "Audio");
    EXPECT_TRUE(error.localizedDescription().startsWith("Error "));

    // No layout property: a discrete layout, one label per channel.
    EXPECT_EQ(speakers->preferredChannelLayout(false).labels,
              (std::vector<std::uint32_t>{platform::AudioChannelLabelValue::kDiscrete0,
                                          platform::AudioChannelLabelValue::kDiscrete0 + 1}));
    // In Core Audio the layout struct takes 32 bytes and a channel description 20, and 32 + 2 * 20
    // = 72.
    EXPECT_EQ(AudioDevice::sizeOfAudioChannelLayout(2), 72u);
    hardware->addDevice({.uid = "surround", .name = "S", .outputChannels = 2, .outputLayout = std::vector<std::uint32_t>{1, 2}});
    // Labels that name no position are replaced by discrete ones counted by channel index, so the
    // second channel gets kDiscrete0 + 1. The surround device's labels 1 and 2 come back
    // unchanged.
    hardware->addDevice({.uid = "unknown", .name = "U", .outputChannels = 2,
                         .outputLayout = std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}});
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("surround")->preferredChannelLayout(false).labels,
              (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("unknown")->preferredChannelLayout(false).labels[1],
              platform::AudioChannelLabelValue::kDiscrete0 + 1);
}

TEST_F(Channels, TheCurrentTimeWithNowhereToPutItRaisesTheAudioException) {
    // A working device, a failing one and the proxy with no hardware: the missing pointer is the caller's error
    // whatever the device would have answered.
    hardware->addDevice({.uid = "running", .name = "Running", .outputChannels = 2, .running = true});
    const std::shared_ptr<AudioDevice> devices[] = {AudioDevice::deviceForCoreAudioUID("running"), speakerDevice(),
                                                    AudioDevice::proxiedDefaultSystemOutput()};
    for (const auto& device : devices) {
        ASSERT_TRUE(device);
        SCOPED_TRACE(device->deviceUID().toStdString());
        mbw::MBWError error("", 0, "");
        // A plain try block is used because both the exception's name and its text are checked.
        // ADD_FAILURE does not end the test, so the remaining devices still run.
        try {
            device->currentTime(nullptr, &error);
            ADD_FAILURE() << "no exception";
        } catch (const AudioDeviceException& exception) {
            EXPECT_EQ(exception.name(), "Audio");
            EXPECT_STREQ(exception.what(), "No timestamp provided");
        }
        EXPECT_EQ(error.domain(), "") << "an exception, not an error";
    }
    // The same running device answers once it has somewhere to write, so the exception above came
    // from the null pointer alone.
    std::pair<double, std::uint64_t> time{};
    EXPECT_TRUE(devices[0]->currentTime(&time));
    EXPECT_GT(time.second, 0u);
}

TEST_F(Channels, DataSourcesAreReadAndChosenByName) {
    hardware->addDevice({.uid = "ports", .name = "P", .inputChannels = 1, .outputChannels = 0,
                         .inputSources = {{1, "Internal"}, {2, "Line In"}}});
    const auto device = AudioDevice::deviceForCoreAudioUID("ports");
    EXPECT_EQ(device->currentRecordingDatasource(), "Internal");
    device->setCurrentRecordingDatasource("Line In");
    EXPECT_EQ(device->currentRecordingDatasource(), "Line In");
    // A name that matches no source leaves the current choice in place.
    device->setCurrentRecordingDatasource("Nothing");
    EXPECT_EQ(device->currentRecordingDatasource(), "Line In");
    // The device has no output side, which reads as no value rather than as an empty name.
    EXPECT_EQ(device->currentPlaybackDatasource(), std::nullopt);

    // A dead device answers its fallback, with a warning.
    hardware->removeDevice("ports");
    // The removal is processed first and the log cleared after it, so the warnings found at the
    // end come from the queries below. The shared pointer keeps the device object usable although
    // its hardware is gone.
    settle();
    logSink()->clear();
    EXPECT_EQ(device->playbackChannels().size(), 0u);
    EXPECT_EQ(device->currentRecordingDatasource(), std::nullopt);
    platform::AudioStreamFormat format;
    EXPECT_FALSE(device->audioStreamBasicDescription(false, &format));
    EXPECT_FALSE(logLines(spdlog::level::warn).empty());
}
