// The libpulse backend against real servers: the test services' server (PULSE_SERVER) where the test only adds
// and removes objects of its own, and a private server where it changes defaults or restarts the server.
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/EventRecorder.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QUuid>

#include <cmath>
#include <future>
#include <limits>
#include <pthread.h>
#include <signal.h>

using namespace platform;
using testing_support::EventRecorder;
using testing_support::HeardEvent;
using testing_support::pactl;
using testing_support::PrivatePulseServer;

namespace {

QString sharedServer() { return qEnvironmentVariable("PULSE_SERVER"); }

std::unique_ptr<PulseAudioHardware> connectTo(const QString& server) {
    PulseAudioHardware::Options options;
    options.server = server.toStdString();
    options.reconnectInterval = std::chrono::milliseconds(100);
    auto hardware = std::make_unique<PulseAudioHardware>(options);
    EXPECT_TRUE(hardware->waitUntilReady(std::chrono::seconds(60))) << "no connection to " << server.toStdString();
    return hardware;
}

// A name no other test uses.
QString uniqueName(const char* stem) {
    return QString("%1_%2").arg(stem, QUuid::createUuid().toString(QUuid::Id128).left(8));
}

// Loads a null sink into the shared server for the test's lifetime.
class ScopedNullSink {
public:
    explicit ScopedNullSink(QString name) : name_(std::move(name)) { load(); }
    ~ScopedNullSink() { unload(); }
    bool load() {
        const auto answer = pactl(sharedServer(), {"load-module", "module-null-sink", "sink_name=" + name_});
        if (answer)
            module_ = answer->trimmed();
        return answer.has_value();
    }
    void unload() {
        if (!module_.isEmpty())
            pactl(sharedServer(), {"unload-module", module_});
        module_.clear();
    }
    const QString& name() const { return name_; }

private:
    QString name_;
    QString module_;
};

std::string threadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

class PulseAudioHardwareAudio : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(sharedServer().isEmpty()) << "needs the test services' audio server"; }
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::makeSerial("com.mossbrookware.audio.notifications");
    EventRecorder recorder_;
};

TEST_F(PulseAudioHardwareAudio, ListsTheTestServersSinkAndSineSourceAsDevices) {
    auto hardware = connectTo(sharedServer());
    const AudioDeviceId sink = hardware->deviceForUID("test_sink");
    const AudioDeviceId sine = hardware->deviceForUID("test_sine");
    ASSERT_NE(sink, kNoAudioDevice);
    ASSERT_NE(sine, kNoAudioDevice);
    const auto ids = hardware->deviceIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), sink), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), sine), ids.end());
    // A sink's monitor is no device of its own.
    EXPECT_EQ(hardware->deviceForUID("test_sink.monitor"), kNoAudioDevice);
    for (const AudioDeviceId id : ids)
        EXPECT_EQ(hardware->deviceUID(id).find(".monitor"), std::string::npos) << hardware->deviceUID(id);

    EXPECT_EQ(hardware->deviceUID(sink), "test_sink");
    EXPECT_EQ(hardware->deviceName(sink), "Test_Sink");
    EXPECT_EQ(hardware->streamCount(sink, false), 1u);
    EXPECT_EQ(hardware->streamCount(sink, true), 0u);
    EXPECT_EQ(hardware->streamCount(sine, true), 1u);
    EXPECT_EQ(hardware->streamCount(sine, false), 0u);
    EXPECT_GE(hardware->channelCount(sink, false), 1u);
    EXPECT_EQ(hardware->transport(sink), AudioTransport::virtualDevice);
    EXPECT_GT(hardware->nominalSampleRate(sink), 0.0);
    EXPECT_EQ(hardware->currentFormat(sink, false).channelsPerFrame, hardware->channelCount(sink, false));
    EXPECT_EQ(hardware->preferredChannelLabels(sink, false).size(), hardware->channelCount(sink, false));
    EXPECT_TRUE(hardware->isAlive(sink));
    // A UID with ":" that is not in the capture table names nothing.
    EXPECT_EQ(hardware->deviceForUID("test:sink"), kNoAudioDevice);
    // The test services make test_sink the default output and test_sine the default input.
    EXPECT_EQ(hardware->defaultDevice(false, false), sink);
    EXPECT_EQ(hardware->defaultDevice(false, true), sink);
    EXPECT_EQ(hardware->defaultDevice(true, false), sine);
}

TEST_F(PulseAudioHardwareAudio, ADeviceThatIsUnloadedDiesAndComesBackWithANewId) {
    auto hardware = connectTo(sharedServer());
    auto devices = hardware->addSystemListener(queue_, recorder_.systemListener());
    ScopedNullSink sink(uniqueName("dying"));
    ASSERT_TRUE(recorder_.waitFor([&](const HeardEvent&) {
        return hardware->deviceForUID(sink.name().toStdString()) != kNoAudioDevice;
    }));
    const AudioDeviceId first = hardware->deviceForUID(sink.name().toStdString());
    auto life = hardware->addDeviceListener(first, queue_, recorder_.deviceListener(first));
    recorder_.clear();

    sink.unload();
    ASSERT_TRUE(recorder_.waitForProperty(first, AudioProperty::kDeviceIsAlive));
    EXPECT_TRUE(recorder_.waitForSystem(AudioSystemEvent::devicesChanged));
    EXPECT_FALSE(hardware->isAlive(first));
    EXPECT_EQ(hardware->deviceForUID(sink.name().toStdString()), kNoAudioDevice);
    EXPECT_THROW(hardware->deviceName(first), AudioHardwareError);
    try {
        hardware->deviceName(first);
    } catch (const AudioHardwareError& error) {
        EXPECT_EQ(error.status(), AudioStatus::kBadObject);
    }

    recorder_.clear();
    ASSERT_TRUE(sink.load());
    ASSERT_TRUE(recorder_.waitFor([&](const HeardEvent& e) {
        return e.system && hardware->deviceForUID(sink.name().toStdString()) != kNoAudioDevice;
    }));
    const AudioDeviceId second = hardware->deviceForUID(sink.name().toStdString());
    EXPECT_NE(second, first);
    EXPECT_TRUE(hardware->isAlive(second));
    EXPECT_FALSE(hardware->isAlive(first));
    EXPECT_EQ(hardware->deviceUID(second), sink.name().toStdString());
}

TEST_F(PulseAudioHardwareAudio, ACaptureDeviceOfTheTableHasItsSinkAsOutputAndItsMonitorAsInput) {
    // The capture device's sink is loaded under its table name; its UID holds the ":" the server cannot.
    auto hardware = connectTo(sharedServer());
    auto devices = hardware->addSystemListener(queue_, recorder_.systemListener());
    const auto& [uid, serverName] = captureDeviceNameTable().back();
    ASSERT_EQ(uid, "MBWAudioCapture:3");
    ScopedNullSink sink(QString::fromStdString(serverName));
    ASSERT_TRUE(recorder_.waitFor([&](const HeardEvent&) {
        const AudioDeviceId id = hardware->deviceForUID(uid);
        return id != kNoAudioDevice && hardware->streamCount(id, true) == 1;
    }));
    const AudioDeviceId id = hardware->deviceForUID(uid);
    EXPECT_EQ(hardware->deviceUID(id), uid);
    EXPECT_EQ(hardware->deviceForUID(serverName), kNoAudioDevice) << "the server name is not a UID of its own";
    EXPECT_EQ(hardware->streamCount(id, false), 1u);
    EXPECT_EQ(hardware->channelCount(id, true), hardware->channelCount(id, false));
}

TEST_F(PulseAudioHardwareAudio, VolumesAndMuteAreSetAndReadBackAndChangesFromOthersArrive) {
    auto hardware = connectTo(sharedServer());
    auto devices = hardware->addSystemListener(queue_, recorder_.systemListener());
    ScopedNullSink sink(uniqueName("volume"));
    ASSERT_TRUE(recorder_.waitFor(
        [&](const HeardEvent&) { return hardware->deviceForUID(sink.name().toStdString()) != kNoAudioDevice; }));
    const AudioDeviceId id = hardware->deviceForUID(sink.name().toStdString());
    ASSERT_EQ(hardware->channelCount(id, false), 2u);
    auto changes = hardware->addDeviceListener(id, queue_, recorder_.deviceListener(id));

    EXPECT_TRUE(hardware->hasVolume(id, false, 0));
    EXPECT_TRUE(hardware->hasVolume(id, false, 2));
    EXPECT_FALSE(hardware->hasVolume(id, false, 3));
    EXPECT_FALSE(hardware->hasVolume(id, true, 0));

    struct Case {
        std::uint32_t element;
        float volume;
        float master;
        float left;
        float right;
    };
    // The master moves both channels keeping their balance; a channel moves alone.
    const Case cases[] = {
        {0, 0.5f, 0.5f, 0.5f, 0.5f},
        {2, 0.25f, 0.5f, 0.5f, 0.25f},
        {0, 1.0f, 1.0f, 1.0f, 0.5f},
        {1, 0.0f, 0.5f, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "element " << c.element << " to " << c.volume);
        hardware->setVolume(id, false, c.element, c.volume);
        EXPECT_NEAR(hardware->volume(id, false, 0), c.master, 0.001);
        EXPECT_NEAR(hardware->volume(id, false, 1), c.left, 0.001);
        EXPECT_NEAR(hardware->volume(id, false, 2), c.right, 0.001);
    }
    EXPECT_THROW(hardware->setVolume(id, false, 3, 0.5f), AudioHardwareError);
    // Out of range is clamped; a volume that is no number is refused and leaves the device as it was (not muted).
    hardware->setVolume(id, false, 2, 1.5f);
    EXPECT_NEAR(hardware->volume(id, false, 2), 1.0f, 0.001);
    hardware->setVolume(id, false, 2, -1.0f);
    EXPECT_NEAR(hardware->volume(id, false, 2), 0.0f, 0.001);
    hardware->setVolume(id, false, 0, 0.75f);
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        for (const std::uint32_t element : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "element " << element << " to " << bad);
            try {
                hardware->setVolume(id, false, element, bad);
                ADD_FAILURE() << "accepted";
            } catch (const AudioHardwareError& error) {
                EXPECT_EQ(error.status(), AudioStatus::kIllegalValue);
            }
            EXPECT_NEAR(hardware->volume(id, false, 1), 0.75f, 0.001);
        }
    }

    hardware->setMute(id, false, 0, true);
    EXPECT_TRUE(hardware->mute(id, false, 0));
    hardware->setMute(id, false, 0, false);
    EXPECT_FALSE(hardware->mute(id, false, 0));
    EXPECT_TRUE(recorder_.waitForProperty(id, AudioProperty::kMute));

    // Another client sets the volume: the listener hears it, and the new value reads back.
    recorder_.clear();
    ASSERT_TRUE(pactl(sharedServer(), {"set-sink-volume", sink.name(), "32768"}));
    ASSERT_TRUE(recorder_.waitForProperty(id, AudioProperty::kVolumeScalar));
    EXPECT_NEAR(hardware->volume(id, false, 0), 0.5f, 0.001);
    for (const auto& event : recorder_.events())
        EXPECT_NE(event.thread, std::this_thread::get_id());
}

TEST_F(PulseAudioHardwareAudio, ListenersRunOffTheMainLoopThreadAndMayChangeTheServer) {
    // A listener that sets a volume takes the main loop's lock: were listeners called from the loop thread or
    // with its lock held, this would fail or hang. The wait is bounded.
    auto hardware = connectTo(sharedServer());
    ScopedNullSink sink(uniqueName("reentrant"));
    std::promise<std::string> done;
    auto future = done.get_future();
    std::atomic<bool> once{false};
    PulseAudioHardware* raw = hardware.get();
    const std::string name = sink.name().toStdString();
    auto devices = hardware->addSystemListener(queue_, [&, raw, name](AudioSystemEvent) {
        const AudioDeviceId id = raw->deviceForUID(name);
        if (id == kNoAudioDevice || once.exchange(true))
            return;
        try {
            raw->setVolume(id, false, 0, 0.75f);
            done.set_value(threadName());
        } catch (const AudioHardwareError& error) {
            done.set_value(std::string("failed: ") + error.what());
        }
    });
    // The sink was loaded before the listener: another device change makes the listener run.
    ScopedNullSink other(uniqueName("nudge"));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the listener never ran";
    const std::string answer = future.get();
    EXPECT_EQ(answer.rfind("failed", 0), std::string::npos) << answer;
    EXPECT_NE(answer, "pulse.mainloop");
    EXPECT_NEAR(hardware->volume(hardware->deviceForUID(name), false, 0), 0.75f, 0.001);
    devices.cancel();
}

// A microphone of the test's own, its tone played by the test: the test services' sine source on PipeWire gives
// nothing more to anyone once some tens of record streams have come and gone on it, until nobody has held it for a
// while, and this capture does not wait that out.
TEST_F(PulseAudioHardwareAudio, AToneMicrophoneIsCapturedAsBlocksOfItsChannels) {
    auto hardware = connectTo(sharedServer());
    auto devices = hardware->addSystemListener(queue_, recorder_.systemListener());
    const QString name = uniqueName("tone");
    const auto microphone = testing_support::loadMicrophone(sharedServer(), name);
    ASSERT_TRUE(microphone);
    const auto unload = qScopeGuard([&] { testing_support::unloadMicrophone(sharedServer(), *microphone); });
    testing_support::TonePlayer player(sharedServer(), name + "_master");
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(recorder_.waitFor(
        [&](const HeardEvent&) { return hardware->deviceForUID(name.toStdString()) != kNoAudioDevice; }));
    const AudioDeviceId sine = hardware->deviceForUID(name.toStdString());
    const std::uint32_t channels = hardware->channelCount(sine, true);
    std::mutex mutex;
    std::vector<float> samples;
    std::promise<void> enough;
    bool signalled = false;
    auto capture = hardware->startInputCapture(sine, queue_, [&](const AudioSampleBlock& block) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(block.size(), channels);
        // From the tone on: a new stream on a monitor may begin with the silence before it.
        for (const float sample : block[0])
            if (!samples.empty() || sample != 0)
                samples.push_back(sample);
        if (!signalled && samples.size() >= 48000 / 5) {
            signalled = true;
            enough.set_value();
        }
    });
    ASSERT_EQ(enough.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a fifth of a second of the tone never came";
    capture.cancel();
    std::lock_guard lock(mutex);
    double sum = 0;
    float peak = 0;
    for (const float sample : samples) {
        sum += double(sample) * sample;
        peak = std::max(peak, std::fabs(sample));
    }
    const double rms = std::sqrt(sum / double(samples.size()));
    ASSERT_GT(peak, 0.01f);
    // A sine: its root mean square is its peak over the square root of two.
    EXPECT_NEAR(rms / peak, 1.0 / std::sqrt(2.0), 0.03);
}

// --- a private server: defaults and restarts

TEST_F(PulseAudioHardwareAudio, ADefaultOutputChangedByAnotherClientArrivesAndReadsBack) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    auto hardware = connectTo(server.address());
    const AudioDeviceId a = hardware->deviceForUID("private_a");
    const AudioDeviceId b = hardware->deviceForUID("private_b");
    ASSERT_NE(a, kNoAudioDevice);
    ASSERT_NE(b, kNoAudioDevice);
    ASSERT_EQ(hardware->defaultDevice(false, false), a);
    auto listener = hardware->addSystemListener(queue_, recorder_.systemListener());

    ASSERT_TRUE(pactl(server.address(), {"set-default-sink", "private_b"}));
    ASSERT_TRUE(recorder_.waitForSystem(AudioSystemEvent::defaultOutputChanged));
    EXPECT_EQ(hardware->defaultDevice(false, false), b);

    // Our own change reads back at once and is heard too.
    recorder_.clear();
    hardware->setDefaultDevice(false, false, a);
    EXPECT_EQ(hardware->defaultDevice(false, false), a);
    EXPECT_TRUE(recorder_.waitForSystem(AudioSystemEvent::defaultOutputChanged));
    EXPECT_EQ(pactl(server.address(), {"get-default-sink"}).value_or("").trimmed(), "private_a");

    // A device that is gone cannot become the default.
    EXPECT_THROW(hardware->setDefaultDevice(false, false, 9999), AudioHardwareError);
}

TEST_F(PulseAudioHardwareAudio, AServerRestartIsReportedAndSurvived) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    auto hardware = connectTo(server.address());
    const AudioDeviceId before = hardware->deviceForUID("private_a");
    ASSERT_NE(before, kNoAudioDevice);
    auto listener = hardware->addSystemListener(queue_, recorder_.systemListener());
    auto life = hardware->addDeviceListener(before, queue_, recorder_.deviceListener(before));

    server.stop();
    ASSERT_TRUE(recorder_.waitForProperty(before, AudioProperty::kDeviceIsAlive));
    EXPECT_FALSE(hardware->isAlive(before));
    EXPECT_EQ(hardware->defaultDevice(false, false), kNoAudioDevice);
    EXPECT_TRUE(hardware->deviceIds().empty());
    try {
        hardware->setVolume(before, false, 0, 0.5f);
        ADD_FAILURE() << "a change without a server went through";
    } catch (const AudioHardwareError& error) {
        EXPECT_EQ(error.status(), AudioStatus::kBadObject);
    }

    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(recorder_.waitForSystem(AudioSystemEvent::serverRestarted));
    EXPECT_TRUE(recorder_.waitForSystem(AudioSystemEvent::defaultOutputChanged));
    EXPECT_EQ(hardware->connectionCount(), 2);
    const AudioDeviceId after = hardware->deviceForUID("private_a");
    ASSERT_NE(after, kNoAudioDevice);
    EXPECT_NE(after, before);
    EXPECT_EQ(hardware->defaultDevice(false, false), after);
    hardware->setVolume(after, false, 0, 0.5f);
    EXPECT_NEAR(hardware->volume(after, false, 0), 0.5f, 0.001);
}

// Until the server answers, an empty list is no list: the backend says it has read nothing, and says so when it has.
TEST_F(PulseAudioHardwareAudio, TheDevicesCountAsReadOnlyOnceTheServerHasToldThem) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    auto resume = qScopeGuard([&] { kill(server.pid(), SIGCONT); });
    PulseAudioHardware::Options options;
    options.server = server.address().toStdString();
    PulseAudioHardware hardware(options);
    auto listener = hardware.addSystemListener(queue_, recorder_.systemListener());
    EXPECT_FALSE(hardware.hasReadDevices());
    EXPECT_TRUE(hardware.deviceIds().empty());
    EXPECT_EQ(hardware.defaultDevice(false, false), kNoAudioDevice);

    resume.dismiss();
    ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    ASSERT_TRUE(recorder_.waitForSystem(AudioSystemEvent::devicesChanged));
    EXPECT_TRUE(hardware.hasReadDevices());
    EXPECT_NE(hardware.deviceForUID("private_a"), kNoAudioDevice);
    EXPECT_EQ(hardware.defaultDevice(false, false), hardware.deviceForUID("private_a"));

    // Lost with the server, and read again when it is back.
    server.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (hardware.hasReadDevices() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(hardware.hasReadDevices()) << "the lost server's devices still count as read";
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(recorder_.waitForSystem(AudioSystemEvent::serverRestarted));
    EXPECT_TRUE(hardware.hasReadDevices());
}

TEST_F(PulseAudioHardwareAudio, WithoutAServerNothingIsListedAndChangesFailNotRunning) {
    PrivatePulseServer server; // never started
    PulseAudioHardware::Options options;
    options.server = server.address().toStdString();
    PulseAudioHardware hardware(options);
    EXPECT_FALSE(hardware.waitUntilReady(std::chrono::milliseconds(300)));
    EXPECT_TRUE(hardware.deviceIds().empty());
    EXPECT_EQ(hardware.defaultDevice(false, false), kNoAudioDevice);
    EXPECT_FALSE(hardware.isAlive(1));
    // It keeps trying, and connects once the server is there.
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    EXPECT_TRUE(hardware.waitUntilReady(std::chrono::seconds(60)));
    EXPECT_NE(hardware.deviceForUID("private_b"), kNoAudioDevice);
}

TEST_F(PulseAudioHardwareAudio, AChangeToAServerThatNeverAnswersFailsInsteadOfHangingTheCaller) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    PulseAudioHardware::Options options;
    options.server = server.address().toStdString();
    // Long enough for a loaded machine's answers, and well under the library's own half minute.
    options.answerTimeout = std::chrono::seconds(2);
    PulseAudioHardware hardware(options);
    ASSERT_TRUE(hardware.waitUntilReady(std::chrono::seconds(60)));
    const AudioDeviceId id = hardware.deviceForUID("private_a");
    ASSERT_NE(id, kNoAudioDevice);

    // The server hangs (stopped, its socket still open): the change ends with kNotRunning, not after the
    // library's own half-minute reply timeout.
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    auto call = std::async(std::launch::async, [&]() -> int {
        try {
            hardware.setVolume(id, false, 0, 0.5f);
            return AudioStatus::kNoError;
        } catch (const AudioHardwareError& error) {
            return error.status();
        }
    });
    const bool ended = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    kill(server.pid(), SIGCONT);
    ASSERT_TRUE(ended) << "the change still waits for a server that does not answer";
    EXPECT_EQ(call.get(), AudioStatus::kNotRunning);

    // Once the server answers again, changes go through.
    hardware.setVolume(id, false, 0, 0.25f);
    EXPECT_NEAR(hardware.volume(id, false, 0), 0.25f, 0.001);
}
