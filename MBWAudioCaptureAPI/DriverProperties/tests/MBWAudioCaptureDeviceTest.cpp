// The driver properties over the scripted audio hardware and a scripted link: what each method answers and hands
// out for every kind of failure, and the saved sample rate in a domain of the test's own.
#include "MBWAudioCaptureAPI/DriverProperties/MBWAudioCaptureDevice.h"

#include "MBWStash/Audio/AudioDevice/tests/AudioDeviceFixture.h"

#include "Platform/Foundation/UserDefaults.h"

#include <QTemporaryDir>

#include <functional>

using mbw::MBWAudioCaptureDevice;
using mbw::MBWError;
using platform::AudioHardwareError;
namespace AudioStatus = platform::AudioStatus;
namespace Property = mbw::MBWDriverProperty;

namespace {

// Identifies the capture device in the scripted hardware. The link is not called with this string
// but with the server's name for the sink, "mbw_audio_capture_3".
constexpr char kUID[] = "MBWAudioCapture:3";

// Answers reads from `read` and records writes; either may throw.
class ScriptedLink final : public mbw::MBWCaptureDriverLink {
public:
    // Both functions have harmless defaults, an invalid QVariant and no action, because calling an
    // empty std::function would itself throw and look like a failing link.
    std::function<QVariant(std::uint32_t)> read = [](std::uint32_t) { return QVariant(); };
    std::function<void(std::uint32_t, const QVariant&)> write = [](std::uint32_t, const QVariant&) {};

    // One call as it arrived. For a read, `data` stays an invalid QVariant; for a write it holds
    // the value passed.
    struct Call {
        std::string serverName;
        std::uint32_t selector;
        QVariant data;
    };
    std::vector<Call> calls;

    QVariant propertyData(const std::string& serverName, std::uint32_t selector) override {
        // Recorded before `read` runs, so that a call which then throws is listed as well. An
        // empty `calls` therefore proves that the link was not reached at all.
        calls.push_back({serverName, selector, {}});
        return read(selector);
    }
    void setPropertyData(const std::string& serverName, std::uint32_t selector, const QVariant& data) override {
        calls.push_back({serverName, selector, data});
        write(selector, data);
    }
};

class DriverPropertiesTest : public stash_testing::AudioDeviceFixture {
protected:
    // The base fixture goes first, as it provides the hardware and the model. The preferences then
    // move to a temporary file, so no test touches the user's own.
    void SetUp() override {
        AudioDeviceFixture::SetUp();
        ASSERT_TRUE(folder_.isValid());
        platform::UserDefaults::setStandard(
            std::make_shared<platform::UserDefaults>(folder_.filePath("defaults.conf")));
        MBWAudioCaptureDevice::setDriverLink(link);
    }
    // The link and the defaults are process-wide, so they are cleared for the next test, before
    // the base fixture takes down what it set up.
    void TearDown() override {
        MBWAudioCaptureDevice::setDriverLink(nullptr);
        platform::UserDefaults::setStandard(nullptr);
        AudioDeviceFixture::TearDown();
    }

    // `rate` is what the device runs at, while `sampleRates` lists what it can be switched to. The
    // restore test depends on 44100 being in that list and 22050 being absent.
    void addCaptureDevice(double rate = 48000, std::string name = "App Audio") {
        hardware->addDevice({.uid = kUID,
                             .name = std::move(name),
                             .inputChannels = 2,
                             .outputChannels = 2,
                             .sampleRate = rate,
                             .sampleRates = {44100, 48000, 48000.5, 96000},
                             .transport = platform::AudioTransport::virtualDevice});
        settle();
    }
    // The model has met the device, then the server lost it.
    void captureDeviceGone() {
        addCaptureDevice();
        // Proves that the model had met the device. If it had not, the test would cover a driver
        // that was never installed, for which the methods give other answers.
        ASSERT_TRUE(mbw::stash::AudioDevice::mbwAudioCaptureHALDevice());
        hardware->removeDevice(kUID);
        settle();
    }

    std::shared_ptr<platform::UserDefaults> defaults() { return platform::UserDefaults::standard(); }

    // Shared with the code under test, so a test can replace `read` or `write` at any time and the
    // next call uses the new one.
    std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
    QTemporaryDir folder_;
};

// Sentinel so that a test sees whether an error was handed out at all.
MBWError untouched() {
    // No expected error has this domain or the code -1, so an object still equal to this one was
    // not written to.
    return MBWError("untouched", -1, "untouched");
}

TEST_F(DriverPropertiesTest, WithoutTheDriverNothingIsAnErrorButWritingVolumes) {
    // One object serves the first three calls without a reset, so each of them has to leave it
    // alone. The last two calls must each replace it with their own text.
    MBWError error = untouched();
    const auto state = MBWAudioCaptureDevice::getDeviceState(&error);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isEmpty());
    EXPECT_EQ(error, untouched());

    EXPECT_FALSE(MBWAudioCaptureDevice::sendPingToAudioDriver(&error));
    EXPECT_EQ(error, untouched());

    const auto volumes = MBWAudioCaptureDevice::getAppVolumes(&error);
    ASSERT_TRUE(volumes);
    EXPECT_TRUE(volumes->isEmpty());
    EXPECT_EQ(error, untouched());

    EXPECT_FALSE(MBWAudioCaptureDevice::setAppVolumes({}, &error));
    EXPECT_EQ(error, MBWError("MBW", 0, "No HAL driver installed"));

    EXPECT_FALSE(MBWAudioCaptureDevice::maybeRestoreSampleRateFromPreferences(&error));
    EXPECT_EQ(error, MBWError("MBW", 0, "Did not restore sample rate; no driver is installed"));
    // The missing device is noticed before the link is asked, for reads and writes alike.
    EXPECT_TRUE(link->calls.empty());
}

TEST_F(DriverPropertiesTest, ADeviceTheServerLostHasNoObjectBehindIt) {
    captureDeviceGone();
    const MBWError expected("MBW", 0, "No CA device on the HAL driver. What?!");
    MBWError error = untouched();
    EXPECT_FALSE(MBWAudioCaptureDevice::getDeviceState(&error));
    EXPECT_EQ(error, expected);
    // Reset before each call, since the next one must produce the same error. What the previous
    // call left behind would otherwise pass for it.
    error = untouched();
    EXPECT_FALSE(MBWAudioCaptureDevice::getAppVolumes(&error));
    EXPECT_EQ(error, expected);
    error = untouched();
    EXPECT_FALSE(MBWAudioCaptureDevice::setAppVolumes({}, &error));
    EXPECT_EQ(error, expected);
    error = untouched();
    EXPECT_FALSE(MBWAudioCaptureDevice::sendPingToAudioDriver(&error));
    // The ping reports the same text under its own domain, "MBWAudio".
    EXPECT_EQ(error, MBWError("MBWAudio", 0, "No CA device on the HAL driver. What?!"));
    EXPECT_TRUE(link->calls.empty());
}

TEST_F(DriverPropertiesTest, ReadsAndWritesGoToTheCaptureSinkWithTheirSelectors) {
    addCaptureDevice();
    const QVariantMap state{
        {"knownClient", true}, {"recentPing", false}, {"playingMsg", "idle"}, {"sampleRate", 48000.0}};
    const QVariantList volumes{QVariantMap{{"stream", 4u}, {"volume", 0.5}}};
    // Captures `state` and `volumes` by reference, which holds because both live until the end of
    // the test. Any selector other than the state's gets the volumes.
    link->read = [&](std::uint32_t selector) -> QVariant {
        return selector == Property::kDeviceState ? QVariant(state) : QVariant(volumes);
    };

    EXPECT_EQ(MBWAudioCaptureDevice::getDeviceState(), state);
    EXPECT_EQ(MBWAudioCaptureDevice::getAppVolumes(), volumes);
    EXPECT_TRUE(MBWAudioCaptureDevice::sendPingToAudioDriver());
    EXPECT_TRUE(MBWAudioCaptureDevice::setAppVolumes(volumes));

    // Must hold before the loop below indexes four entries, so it ends the test when it fails.
    ASSERT_EQ(link->calls.size(), 4u);
    const std::uint32_t selectors[] = {Property::kDeviceState, Property::kAppVolumes, Property::kPing,
                                       Property::kAppVolumes};
    for (std::size_t i = 0; i < 4; ++i) {
        // The methods find the device by its UID "MBWAudioCapture:3" but pass the link the name
        // the sink has on the server.
        EXPECT_EQ(link->calls[i].serverName, "mbw_audio_capture_3") << i;
        EXPECT_EQ(link->calls[i].selector, selectors[i]) << i;
    }
    // The ping writes an empty array; the volumes go as given.
    EXPECT_EQ(link->calls[2].data, QVariant(QVariantList{}));
    EXPECT_EQ(link->calls[3].data, QVariant(volumes));
}

// What each read hands out when the link fails or answers the wrong kind of data.
struct ReadCase {
    const char* name;
    // The same function answers both reads of a case, so it takes the selector and can answer each
    // of them differently.
    std::function<QVariant(std::uint32_t)> read;
    // The two reads word the same failure differently: only the state's error shows the status of
    // an AudioHardwareError. Each therefore has its own expected text.
    QString stateError;
    QString volumesError;
};

// GoogleTest finds this function through the type's namespace and prints the name. Otherwise it
// would fall back to dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class DriverPropertiesReadFailure : public DriverPropertiesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DriverPropertiesReadFailure, AnswersNoneAndSaysWhy) {
    // A name with markers of both format kinds must come out as it stands.
    addCaptureDevice(48000, "Odd %1 %s name");
    link->read = GetParam().read;
    MBWError error = untouched();
    EXPECT_FALSE(MBWAudioCaptureDevice::getDeviceState(&error));
    EXPECT_EQ(error, MBWError("MBW", 0, GetParam().stateError));
    // Reset so that the volume read has to write its own error and cannot pass on the one from the
    // state read.
    error = untouched();
    EXPECT_FALSE(MBWAudioCaptureDevice::getAppVolumes(&error));
    EXPECT_EQ(error, MBWError("MBW", 0, GetParam().volumesError));
    // Without an out-parameter the answer is the same.
    EXPECT_FALSE(MBWAudioCaptureDevice::getDeviceState());
    EXPECT_FALSE(MBWAudioCaptureDevice::getAppVolumes());
}

// Three kinds of throw are covered: one that carries a status, another standard exception, and a
// value that is no exception class. The last needs a catch for everything in the methods. In the
// "Nothing" case, type 0 is the type number of an invalid QVariant.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverPropertiesReadFailure,
    ::testing::Values(
        ReadCase{"StatusFailure",
                 [](std::uint32_t) -> QVariant { throw AudioHardwareError(AudioStatus::kNotRunning, "down"); },
                 QString("Could not get the device state dict from device. Status: %1")
                     .arg(std::uint32_t(AudioStatus::kNotRunning)),
                 "Could not get the volume info from device Odd %1 %s name"},
        ReadCase{"OtherFailure", [](std::uint32_t) -> QVariant { throw std::runtime_error("broken link"); },
                 "Could not get the device state dict from device Odd %1 %s name. Unknown error",
                 "Could not get the volume info from device Odd %1 %s name"},
        ReadCase{"NotAnException", [](std::uint32_t) -> QVariant { throw 7; },
                 "Could not get the device state dict from device Odd %1 %s name. Unknown error",
                 "Could not get the volume info from device Odd %1 %s name"},
        // Each read gets the other's kind of data.
        ReadCase{"WrongKind",
                 [](std::uint32_t selector) -> QVariant {
                     return selector == Property::kDeviceState ? QVariant(QVariantList{1, 2})
                                                               : QVariant(QVariantMap{{"a", 1}});
                 },
                 QString("The type of data returned isn't as expected. Wanted CFDictionary, but got type %1")
                     .arg(int(QMetaType::QVariantList)),
                 QString("The type of data returned isn't as expected. Wanted CFArray, but got type %1")
                     .arg(int(QMetaType::QVariantMap))},
        ReadCase{"Nothing", [](std::uint32_t) { return QVariant(); },
                 "The type of data returned isn't as expected. Wanted CFDictionary, but got type 0",
                 "The type of data returned isn't as expected. Wanted CFArray, but got type 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ping is called from a timer: no failure of the link may leave the method.
struct PingCase {
    const char* name;
    // Throws the failure of the case when the link is written to; `error` is the full text the
    // ping must then hand out.
    std::function<void()> fail;
    QString error;
};

void PrintTo(const PingCase& c, std::ostream* out) {
    *out << c.name;
}

class DriverPingFailure : public DriverPropertiesTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(DriverPingFailure, IsAnsweredNotThrown) {
    addCaptureDevice();
    // The function is copied into the lambda, so the link does not depend on the parameter object.
    link->write = [fail = GetParam().fail](std::uint32_t, const QVariant&) { fail(); };
    MBWError error = untouched();
    // Starts as true so that the check below means something: if the call threw, nothing would be
    // assigned and the answer would still be true.
    bool answer = true;
    EXPECT_NO_THROW(answer = MBWAudioCaptureDevice::sendPingToAudioDriver(&error));
    EXPECT_FALSE(answer);
    EXPECT_EQ(error, MBWError("MBWAudio", 0, GetParam().error));
    // The out-parameter is optional, so the error path must also cope without one.
    EXPECT_NO_THROW(answer = MBWAudioCaptureDevice::sendPingToAudioDriver());
    EXPECT_FALSE(answer);
}

// Unlike the reads, the ping passes on the exception's own text, whichever standard exception it
// is. A thrown 3.5 has no text, so "unknown failure" stands in its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverPingFailure,
    ::testing::Values(
        // The server's text is an argument: its markers stay as they are.
        PingCase{"StatusFailure",
                 [] { throw AudioHardwareError(AudioStatus::kNotRunning, "Connection %1 %@ refused"); },
                 "Could not ping the HAL driver: Connection %1 %@ refused"},
        PingCase{"OtherFailure", [] { throw std::logic_error("half-open link"); },
                 "Could not ping the HAL driver: half-open link"},
        PingCase{"NotAnException", [] { throw 3.5; }, "Could not ping the HAL driver: unknown failure"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverPropertiesTest, AFailedVolumeWriteGivesItsStatus) {
    addCaptureDevice();
    struct Case {
        std::function<void()> fail;
        int status;
    };
    // An AudioHardwareError brings its own status into the message. Any other exception has none,
    // and kUnspecified is given for it.
    const Case cases[] = {
        {[] { throw AudioHardwareError(AudioStatus::kIllegalOperation, "another sink's stream"); },
         AudioStatus::kIllegalOperation},
        {[] { throw std::runtime_error("broken link"); }, AudioStatus::kUnspecified},
    };
    for (const auto& c : cases) {
        // Refers to the `c` of this pass, which is enough because the link is called only within
        // the same pass.
        link->write = [&](std::uint32_t, const QVariant&) { c.fail(); };
        MBWError error = untouched();
        EXPECT_FALSE(MBWAudioCaptureDevice::setAppVolumes({QVariantMap{{"stream", 1u}, {"volume", 1.0}}}, &error));
        EXPECT_EQ(error,
                  MBWError("MBW", 0,
                           QString("Could not set the audio volume properties on the HAL driver: %1").arg(c.status)));
    }
}

TEST_F(DriverPropertiesTest, TheSampleRateDefaultsAreRegisteredWithTheirNames) {
    // The names are the keys under which the values are stored, so changing one would make an
    // already saved setting unreachable.
    EXPECT_STREQ(mbw::kMBWAudioCaptureNominalSampleRate, "kMBWAudioCaptureNominalSampleRate");
    EXPECT_STREQ(mbw::kMBWAudioCaptureRestoreNominalSampleRateOnStart,
                 "kMBWAudioCaptureRestoreNominalSampleRateOnStart");
    // Nothing was saved in this fresh file, so the 48000 comes from the registered default.
    // `contains` below looks only at stored values and therefore still says no.
    EXPECT_EQ(MBWAudioCaptureDevice::savedNominalSampleRate(), 48000.0);
    EXPECT_EQ(defaults()->value(mbw::kMBWAudioCaptureRestoreNominalSampleRateOnStart), QVariant(false));
    // Registered, never written.
    EXPECT_FALSE(defaults()->contains(mbw::kMBWAudioCaptureNominalSampleRate));
}

TEST_F(DriverPropertiesTest, OnlyARateMoreThanOneHertzAwayIsSaved) {
    struct Case {
        double deviceRate;
        double saved;
        bool logged;
    };
    // The limit itself does not count as away. Measured from the default 48000, 0.5 Hz and exactly
    // 1.0 Hz are not saved, while 1.5 Hz and 3900 Hz are. In the first two cases the saved rate
    // still reads as the default.
    const Case cases[] = {
        {48000.5, 48000, false}, {48001.0, 48000, false}, {44100, 44100, true}, {48001.5, 48001.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceRate);
        // Without a stored rate the comparison starts from the registered 48000 again, not from
        // what the previous case saved.
        defaults()->removeObject(mbw::kMBWAudioCaptureNominalSampleRate);
        hardware->removeDevice(kUID);
        // Rebuilds the model without the device, so that the one added next, under the same UID,
        // is met as a new device at this case's rate.
        mbw::stash::AudioDevice::reinitialize(hardware, queue);
        addCaptureDevice(c.deviceRate);
        // Drops the log lines written so far, so that a line found below comes from this save.
        clearRecords();
        MBWAudioCaptureDevice::saveCurrentRateToPreferences();
        EXPECT_EQ(MBWAudioCaptureDevice::savedNominalSampleRate(), c.saved);
        EXPECT_EQ(defaults()->contains(mbw::kMBWAudioCaptureNominalSampleRate), c.logged);
        const auto lines = logLines(spdlog::level::info);
        // The whole line is compared, with the rate to two decimals: 44100 reads as "44100.00Hz"
        // and 48001.5 as "48001.50Hz".
        const bool saidSo =
            std::find(
                lines.begin(), lines.end(),
                QString::asprintf("Saved new sample rate: %2.2lfHz, to user prefs", c.deviceRate).toStdString()) !=
            lines.end();
        EXPECT_EQ(saidSo, c.logged);
    }
}

TEST_F(DriverPropertiesTest, SavingWithoutTheDriverKeepsTheSavedRate) {
    MBWAudioCaptureDevice::saveCurrentRateToPreferences();
    EXPECT_FALSE(defaults()->contains(mbw::kMBWAudioCaptureNominalSampleRate));
    // Nor does a device the server lost: it has no rate to save. (The listener's save is queued, so it may run
    // just after the device went.)
    defaults()->setValue(mbw::kMBWAudioCaptureNominalSampleRate, 44100.0);
    // This device ran at 48000, far enough from the stored 44100 to be worth saving. A save from
    // the lost device would therefore show up as a changed value.
    captureDeviceGone();
    MBWAudioCaptureDevice::saveCurrentRateToPreferences();
    EXPECT_EQ(MBWAudioCaptureDevice::savedNominalSampleRate(), 44100.0);
}

TEST_F(DriverPropertiesTest, RestoringFollowsTheFlagAndTheSavedRate) {
    struct Case {
        const char* name;
        bool flag;
        QVariant saved;
        bool answer;
        double rateAfter;
    };
    // A false answer has two meanings here. With the flag off it comes without an error, because
    // nothing was asked for; with 22050 it comes with one, because the device does not offer that
    // rate. A saved rate of zero counts as success and leaves the device alone.
    const Case cases[] = {
        {"flag off", false, 44100.0, false, 48000},
        {"flag on", true, 44100.0, true, 44100},
        {"nothing above zero", true, 0.0, true, 48000},
        {"rate the device cannot take", true, 22050.0, false, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a fresh device at 48000, since the "flag on" case leaves its
        // device at 44100.
        hardware->removeDevice(kUID);
        mbw::stash::AudioDevice::reinitialize(hardware, queue);
        addCaptureDevice(48000);
        defaults()->setValue(mbw::kMBWAudioCaptureRestoreNominalSampleRateOnStart, c.flag);
        defaults()->setValue(mbw::kMBWAudioCaptureNominalSampleRate, c.saved);
        MBWError error = untouched();
        EXPECT_EQ(MBWAudioCaptureDevice::maybeRestoreSampleRateFromPreferences(&error), c.answer);
        // Only a refusal while the flag is on may write an error. Of the four cases that is the
        // last one, with the answer false and the flag true.
        if (c.answer || !c.flag)
            EXPECT_EQ(error, untouched());
        else
            EXPECT_NE(error, untouched());
        EXPECT_EQ(mbw::stash::AudioDevice::mbwAudioCaptureHALDevice()->nominalSampleRate(), c.rateAfter);
        // Repeats the call without an out-parameter, where the refusing case has nowhere to put
        // its error.
        EXPECT_NO_THROW(MBWAudioCaptureDevice::maybeRestoreSampleRateFromPreferences());
    }
}

} // namespace
