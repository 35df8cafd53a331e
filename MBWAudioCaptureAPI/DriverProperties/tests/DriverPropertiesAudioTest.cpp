// The driver properties answered by a private audio server that holds the capture sink and one other sink:
// players started into either, other clients that carry (or lack) the ping, and a server without the sink.
#include "MBWAudioCaptureAPI/DriverProperties/MBWAudioCaptureDevice.h"
#include "MBWAudioCaptureAPI/DriverProperties/PulseCaptureDriverLink.h"

#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this. `posix_spawnp` below needs it to start pacat
// with the test's own environment.
extern char** environ;

using mbw::MBWAudioCaptureDevice;
using mbw::MBWError;
using testing_support::pactl;
using testing_support::PrivatePulseServer;

namespace {

// The counterpart of the capture sink: a stream playing into it must stay out of the volume
// answers. It is also the only sink of the server that runs without the capture sink.
constexpr char kOtherSink[] = "private_other";

// Polls `done` for up to 15 s: the server's events come on its own time.
bool eventually(const std::function<bool()>& done) {
    // 1500 tries with 10 ms of sleep between them make the 15 s. The time `done` takes comes on
    // top, so a condition that runs pactl can stretch the limit.
    for (int attempt = 0; attempt < 1500; ++attempt) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A player of silence into one sink, under its own application name, until the object ends.
class Player {
public:
    // Starts pacat as a child process and returns without waiting for its stream. The stream
    // reaches the server some time later, so a test has to poll the server before it counts on the
    // stream.
    Player(const QString& server, const QString& sink, const QString& name) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 0 is pacat's input. /dev/zero never ends, so the stream lasts until the
        // process is stopped, and zero bytes read as s16le samples are silence.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/zero", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // `argv` only points into these strings, so they have to stay alive and unmoved until
        // `posix_spawnp` has returned. The client name is what the volume answer later gives as
        // the application.
        const std::vector<std::string> arguments{"pacat",
                                                 "--playback",
                                                 "--server=" + server.toStdString(),
                                                 "--device=" + sink.toStdString(),
                                                 "--client-name=" + name.toStdString(),
                                                 "--raw",
                                                 "--format=s16le",
                                                 "--rate=48000",
                                                 "--channels=2"};
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // The argument array has no length of its own; the null pointer marks its end.
        argv.push_back(nullptr);
        // pacat is looked up in PATH. After a failed spawn the value in `pid_` is unspecified, so
        // it is put back to -1, the value that `started()` and the destructor take as "no
        // process".
        if (posix_spawnp(&pid_, "pacat", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Player() {
        // The check matters beyond tidiness: `kill` with -1 would signal every process this user
        // may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, so that no zombie stays behind and the process has surely ended
            // when the destructor returns.
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and reap the same process a second time, when its number may already
    // belong to another one.
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Another client of the server, connected with the given client properties for as long as it lives.
class OtherClient {
public:
    // Blocks until the connection is either ready or has failed, and keeps the outcome in
    // `ready_`. The test checks `ready()` before it relies on the server knowing this client.
    OtherClient(const QString& server, const std::map<std::string, std::string>& properties) {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(loop_);
        // The loop thread is already running, so each libpulse call on the context from this
        // thread needs the lock. It is held until the outcome is known, which also keeps a state
        // change from slipping in between the check and the wait below.
        pa_threaded_mainloop_lock(loop_);
        pa_proplist* list = pa_proplist_new();
        for (const auto& [key, value] : properties)
            pa_proplist_sets(list, key.c_str(), value.c_str());
        // The context takes its own copy of the properties, so the list can be freed right after.
        // They are given at creation so that the server has them from the moment the connection is
        // ready.
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "other client", list);
        pa_proplist_free(list);
        // Runs on the loop thread at each state change and wakes the wait below. A lambda that
        // captures nothing can serve as a C callback, so the loop comes in through the user data
        // pointer.
        pa_context_set_state_callback(
            context_,
            [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            loop_);
        // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting a server of its own when none
        // answers at the address.
        pa_context_connect(context_, server.toUtf8().constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        // "Good" covers the connecting states as well as READY, so the loop ends on READY or on a
        // failed or terminated context. The wait gives up the lock while it sleeps and holds it
        // again on return, and the state is read anew after each wake-up.
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) && pa_context_get_state(context_) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(loop_);
        ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop_);
    }
    ~OtherClient() {
        // The order is fixed: the context is closed and released under the lock, then the lock is
        // given back before the loop is stopped. Stopping waits for the loop thread, which could
        // not finish while this thread held the lock.
        pa_threaded_mainloop_lock(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool ready() const { return ready_; }

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

// Puts the device model and the driver link on one private server, and the preferences into a
// temporary folder. A test calls `useServer` or `useServerWithCaptureSink` first, because the
// helpers below need the running server's address.
class DriverPropertiesOnServer : public ::testing::Test {
protected:
    // The link, the hardware behind the model and the standard defaults are process-wide and would
    // carry over into the next test. They are replaced here, while `server_` and `folder_` still
    // exist, since the fixture's members are destroyed only after TearDown.
    void TearDown() override {
        MBWAudioCaptureDevice::setDriverLink(nullptr);
        mbw::stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
        platform::UserDefaults::setStandard(nullptr);
    }

    void useServer(QStringList sinks) {
        server_ = std::make_unique<PrivatePulseServer>(std::move(sinks));
        ASSERT_TRUE(server_->start()) << server_->log().toStdString();
        ASSERT_TRUE(folder_.isValid());
        // A file in the temporary folder keeps the sample rate tests from reading or changing the
        // user's own preferences.
        platform::UserDefaults::setStandard(
            std::make_shared<platform::UserDefaults>(folder_.filePath("defaults.conf")));
        platform::PulseAudioHardware::Options options;
        options.server = address().toStdString();
        auto hardware = std::make_shared<platform::PulseAudioHardware>(options);
        // The model is rebuilt on this hardware in the next step, so the hardware first gets up to
        // 10 s to become ready.
        ASSERT_TRUE(hardware->waitUntilReady(std::chrono::seconds(10)));
        mbw::stash::AudioDevice::reinitialize(hardware);
        mbw::PulseCaptureDriverLink::Options linkOptions;
        // The hardware and the link each get the same address. Otherwise the device found by the
        // model and the sink asked by the link could belong to different servers.
        linkOptions.server = options.server;
        MBWAudioCaptureDevice::setDriverLink(std::make_shared<mbw::PulseCaptureDriverLink>(linkOptions));
    }
    void useServerWithCaptureSink() { useServer({mbw::kCaptureSinkName, kOtherSink}); }

    QString address() const { return server_->address(); }

    // A missing answer is recorded as a test failure with its error text and turned into an empty
    // map. The caller's lookups then give invalid values and fail their own checks, instead of
    // reading an empty optional.
    QVariantMap state() {
        MBWError error("none", 0, "");
        const auto answer = MBWAudioCaptureDevice::getDeviceState(&error);
        EXPECT_TRUE(answer) << error.localizedDescription().toStdString();
        return answer.value_or(QVariantMap{});
    }

    // Works like `state()`. Inside `eventually` this means that a single failed read fails the
    // test, even when a later try succeeds; only a list of another length is waited for.
    QVariantList volumes() {
        MBWError error("none", 0, "");
        const auto answer = MBWAudioCaptureDevice::getAppVolumes(&error);
        EXPECT_TRUE(answer) << error.localizedDescription().toStdString();
        return answer.value_or(QVariantList{});
    }

    // Every stream index the server has now.
    std::set<std::uint32_t> allStreams() {
        // The short listing has one line per stream, with tabs between the columns and the index
        // first. When pactl fails the set is empty, which looks the same as a server without
        // streams.
        std::set<std::uint32_t> found;
        const auto listed = pactl(address(), {"list", "short", "sink-inputs"});
        for (const QString& line : listed.value_or("").split('\n', Qt::SkipEmptyParts))
            found.insert(line.section('\t', 0, 0).toUInt());
        return found;
    }

    std::unique_ptr<PrivatePulseServer> server_;
    QTemporaryDir folder_;
};

TEST_F(DriverPropertiesOnServer, ThePingIsSeenByAnotherClient) {
    useServerWithCaptureSink();
    // Taken before the ping, as the lower bound for its stamp. The upper bound is read after the
    // listing, so the stamp has to lie between the two readings of the same clock.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    MBWError error("none", 0, "");
    ASSERT_TRUE(MBWAudioCaptureDevice::sendPingToAudioDriver(&error)) << error.localizedDescription().toStdString();
    // pactl is a client of its own, so what it lists is what the server tells others about the
    // link. The link is still set at this point, which keeps its connection and the ping on it
    // alive.
    const auto clients = pactl(address(), {"list", "clients"});
    ASSERT_TRUE(clients);
    // The property name contains dots, which would match any character if they were not escaped.
    // The one group takes the digits between the quotes.
    const auto match =
        QRegularExpression(
            QString(R"re(%1 = "(\d+)")re").arg(QRegularExpression::escape(mbw::kDriverPingClientProperty)))
            .match(*clients);
    ASSERT_TRUE(match.hasMatch()) << clients->toStdString();
    EXPECT_GE(match.captured(1).toLongLong(), before);
    EXPECT_LE(match.captured(1).toLongLong(), QDateTime::currentMSecsSinceEpoch());
}

TEST_F(DriverPropertiesOnServer, TheStateKnowsWhoPingedAndWhen) {
    useServerWithCaptureSink();
    // 60'000 ms is far beyond the 5000 ms for which a ping counts as recent, so a slow test run
    // cannot change the outcome.
    const QString stale = QString::number(QDateTime::currentMSecsSinceEpoch() - 60'000);
    struct Case {
        const char* name;
        std::optional<QString> otherClientsPing; // none: the other client carries no ping
        bool pingOurselves;
        bool knownClient;
        bool recentPing;
    };
    // The cases separate the two answers: carrying the property at all makes a known client, while
    // a recent ping also needs a stamp that reads as a time. "soon" therefore gives true and
    // false.
    const Case cases[] = {
        {"no one pinged", std::nullopt, false, false, false},
        {"a ping a minute old", stale, false, true, false},
        {"a stamp that is no time", QString("soon"), false, true, false},
        {"our own ping", std::nullopt, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> properties{{"application.name", "other"}};
        // The key is left out altogether when there is no ping, because its mere presence already
        // makes the client a known one.
        if (c.otherClientsPing)
            properties[mbw::kDriverPingClientProperty] = c.otherClientsPing->toStdString();
        // Lives for one pass of the loop only. Its disconnect at the end of the pass takes its
        // ping off the server, so the next case does not find it.
        OtherClient other(address(), properties);
        ASSERT_TRUE(other.ready());
        // A fresh link each time: the ping stays on its connection for as long as it lives.
        mbw::PulseCaptureDriverLink::Options options;
        options.server = address().toStdString();
        MBWAudioCaptureDevice::setDriverLink(std::make_shared<mbw::PulseCaptureDriverLink>(options));
        if (c.pingOurselves) {
            ASSERT_TRUE(MBWAudioCaptureDevice::sendPingToAudioDriver());
        }
        const QVariantMap now = state();
        // QVariantMap keeps its keys sorted, so the expected names stand in alphabetical order.
        EXPECT_EQ(now.keys(), (QStringList{"knownClient", "playingMsg", "recentPing", "sampleRate"}));
        EXPECT_EQ(now.value("knownClient"), QVariant(c.knownClient));
        EXPECT_EQ(now.value("recentPing"), QVariant(c.recentPing));
        EXPECT_EQ(now.value("sampleRate").toDouble(),
                  mbw::stash::AudioDevice::mbwAudioCaptureHALDevice()->nominalSampleRate());
        // The other client is connected but plays nothing, so being a client does not count as a
        // stream.
        EXPECT_TRUE(now.value("playingMsg").toString().endsWith("; 0 streams playing"))
            << now.value("playingMsg").toString().toStdString();
    }
}

TEST_F(DriverPropertiesOnServer, VolumesAreThoseOfTheCaptureSinksStreamsOnly) {
    useServerWithCaptureSink();
    // The streams there before the players start. Comparing with this set finds the new ones
    // without assuming which indices the server hands out.
    const auto before = allStreams();
    Player captured(address(), mbw::kCaptureSinkName, "Captured Player");
    Player other(address(), kOtherSink, "Other Player");
    ASSERT_TRUE(captured.started() && other.started());
    // Both streams must exist before the volumes are judged. Otherwise a list of one entry could
    // merely mean that the second player had not connected yet.
    ASSERT_TRUE(eventually([&] { return allStreams().size() == before.size() + 2; }));
    ASSERT_TRUE(eventually([&] { return volumes().size() == 1; }));

    const QVariantMap stream = volumes().at(0).toMap();
    EXPECT_EQ(stream.value("application").toString(), "Captured Player");
    EXPECT_DOUBLE_EQ(stream.value("volume").toDouble(), 1.0);
    EXPECT_EQ(stream.value("muted"), QVariant(false));
    const std::uint32_t capturedIndex = stream.value("stream").toUInt();
    // Stays at the invalid index unless a stream turns up that is neither an earlier one nor the
    // captured one. With no earlier streams and new ones 0 and 1, of which 0 is captured, the loop
    // picks 1.
    std::uint32_t otherIndex = PA_INVALID_INDEX;
    for (std::uint32_t index : allStreams())
        if (!before.count(index) && index != capturedIndex)
            otherIndex = index;
    ASSERT_NE(otherIndex, PA_INVALID_INDEX);

    const QString playing = state().value("playingMsg").toString();
    EXPECT_TRUE(playing.endsWith("; 1 stream playing: Captured Player")) << playing.toStdString();

    MBWError error("none", 0, "");
    ASSERT_TRUE(MBWAudioCaptureDevice::setAppVolumes({QVariantMap{{"stream", capturedIndex}, {"volume", 0.5}}}, &error))
        << error.localizedDescription().toStdString();
    // The server keeps volumes as whole numbers, with 65536 for 100%, so the value read back may
    // differ slightly from the one written.
    EXPECT_NEAR(volumes().at(0).toMap().value("volume").toDouble(), 0.5, 0.001);

    // A list that names another sink's stream is refused whole: the capture sink's stream keeps its volume too.
    EXPECT_FALSE(MBWAudioCaptureDevice::setAppVolumes({QVariantMap{{"stream", capturedIndex}, {"volume", 0.25}},
                                                       QVariantMap{{"stream", otherIndex}, {"volume", 0.25}}},
                                                      &error));
    EXPECT_EQ(error, MBWError("MBW", 0,
                              QString("Could not set the audio volume properties on the HAL driver: %1")
                                  .arg(platform::AudioStatus::kIllegalOperation)));
    // The permitted stream came first in the refused list. Had the link written entry by entry,
    // this stream would now be at 0.25; still reading 0.5 shows that the whole list is checked
    // before anything is written.
    EXPECT_NEAR(volumes().at(0).toMap().value("volume").toDouble(), 0.5, 0.001);
    // The link's own list leaves out the other sink's stream, so pactl has to be asked about it.
    const auto otherInfo = pactl(address(), {"list", "sink-inputs"});
    ASSERT_TRUE(otherInfo);
    EXPECT_FALSE(otherInfo->contains("25%")) << otherInfo->toStdString();
}

TEST_F(DriverPropertiesOnServer, WithoutTheCaptureSinkEveryMethodGivesItsNoDeviceAnswer) {
    useServer({kOtherSink});
    MBWError error("none", 0, "");
    const auto state = MBWAudioCaptureDevice::getDeviceState(&error);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isEmpty());
    EXPECT_FALSE(MBWAudioCaptureDevice::sendPingToAudioDriver(&error));
    const auto volumes = MBWAudioCaptureDevice::getAppVolumes(&error);
    ASSERT_TRUE(volumes);
    EXPECT_TRUE(volumes->isEmpty());
    // The three calls above share this error object and none of them may write to it: a missing
    // driver is a normal state for the reads and the ping. The two calls below do report it.
    EXPECT_EQ(error, MBWError("none", 0, ""));
    EXPECT_FALSE(MBWAudioCaptureDevice::setAppVolumes({}, &error));
    EXPECT_EQ(error.localizedDescription(), "No HAL driver installed");
    EXPECT_FALSE(MBWAudioCaptureDevice::maybeRestoreSampleRateFromPreferences(&error));
    EXPECT_EQ(error.localizedDescription(), "Did not restore sample rate; no driver is installed");
}

TEST_F(DriverPropertiesOnServer, ASinkThatWentAwayHasNoObjectBehindIt) {
    useServerWithCaptureSink();
    // Fetched while the sink still exists, so that the same object can be watched until it reports
    // that it is gone.
    const auto device = mbw::stash::AudioDevice::mbwAudioCaptureHALDevice();
    ASSERT_TRUE(device);
    const auto modules = pactl(address(), {"list", "short", "modules"});
    ASSERT_TRUE(modules);
    QString module;
    // The sink is removed by unloading the module that made it. That module is found by the
    // `sink_name=` argument in its line, whose first column is the index that `unload-module`
    // takes.
    for (const QString& line : modules->split('\n'))
        if (line.contains(QString("sink_name=%1").arg(mbw::kCaptureSinkName)))
            module = line.section('\t', 0, 0);
    ASSERT_FALSE(module.isEmpty()) << modules->toStdString();
    ASSERT_TRUE(pactl(address(), {"unload-module", module}));
    // The unload is done before the news of it has reached the model, so the test waits until the
    // device itself says it is no longer alive.
    ASSERT_TRUE(eventually([&] { return !device->isAlive(); }));

    MBWError error("none", 0, "");
    EXPECT_FALSE(MBWAudioCaptureDevice::getDeviceState(&error));
    EXPECT_EQ(error, MBWError("MBW", 0, "No CA device on the HAL driver. What?!"));
    EXPECT_FALSE(MBWAudioCaptureDevice::sendPingToAudioDriver(&error));
    // The text is the one the state read gives, but the ping reports it under the domain
    // "MBWAudio" instead of "MBW".
    EXPECT_EQ(error, MBWError("MBWAudio", 0, "No CA device on the HAL driver. What?!"));
}

TEST_F(DriverPropertiesOnServer, TheServerKeepsTheSinksRateSoOnlyThatRateRestores) {
    useServerWithCaptureSink();
    const double rate = mbw::stash::AudioDevice::mbwAudioCaptureHALDevice()->nominalSampleRate();
    const auto defaults = platform::UserDefaults::standard();
    // With the flag off the method would answer false without trying any rate, and the refusal
    // checked below would prove nothing.
    defaults->setValue(mbw::kMBWAudioCaptureRestoreNominalSampleRateOnStart, true);

    defaults->setValue(mbw::kMBWAudioCaptureNominalSampleRate, rate);
    EXPECT_TRUE(MBWAudioCaptureDevice::maybeRestoreSampleRateFromPreferences());

    // Picks a rate the sink is surely not running at: 44100 is saved for a sink at 48000, and
    // 48000 for one at 44100.
    defaults->setValue(mbw::kMBWAudioCaptureNominalSampleRate, rate == 44100 ? 48000.0 : 44100.0);
    MBWError error("none", 0, "");
    EXPECT_FALSE(MBWAudioCaptureDevice::maybeRestoreSampleRateFromPreferences(&error));
    EXPECT_NE(error, MBWError("none", 0, ""));
    // The refusal must also leave the sink as it was, at the rate read at the start.
    EXPECT_EQ(mbw::stash::AudioDevice::mbwAudioCaptureHALDevice()->nominalSampleRate(), rate);
}

TEST_F(DriverPropertiesOnServer, TheLinkFailsWithAStatusOnceTheServerIsGone) {
    useServerWithCaptureSink();
    mbw::PulseCaptureDriverLink::Options options;
    options.server = address().toStdString();
    options.answerTimeout = std::chrono::seconds(20);
    mbw::PulseCaptureDriverLink link(options);
    // The link connects on first use, so this ping is what opens the connection. Without it the
    // test would cover a first connection to a dead server instead of the loss of a live one.
    ASSERT_NO_THROW(link.setPropertyData(mbw::kCaptureSinkName, mbw::MBWDriverProperty::kPing, QVariantList{}));
    server_->stop();
    // The first read meets the connection that was just lost, the second comes after that failure.
    // Both must end with the same status.
    for (const std::uint32_t selector : {mbw::MBWDriverProperty::kDeviceState, mbw::MBWDriverProperty::kAppVolumes}) {
        try {
            link.propertyData(mbw::kCaptureSinkName, selector);
            // Reached only when the read returns. The try block is used instead of EXPECT_THROW
            // because the status inside the exception is checked too.
            ADD_FAILURE() << "read with the server gone";
        } catch (const platform::AudioHardwareError& failure) {
            EXPECT_EQ(failure.status(), platform::AudioStatus::kNotRunning) << failure.what();
        }
    }
}

TEST_F(DriverPropertiesOnServer, TheLinkConnectsAgainAfterTheServerRestarted) {
    useServerWithCaptureSink();
    mbw::PulseCaptureDriverLink::Options options;
    options.server = address().toStdString();
    mbw::PulseCaptureDriverLink link(options);
    // Leaves a ping on the first connection. If anything of it outlived the restart, the state
    // read below would still report a known client.
    ASSERT_NO_THROW(link.setPropertyData(mbw::kCaptureSinkName, mbw::MBWDriverProperty::kPing, QVariantList{}));
    server_->stop();
    // The link keeps the address it was built with, so the server has to come back at that same
    // address.
    ASSERT_TRUE(server_->start()) << server_->log().toStdString();
    // The restarted server knows no ping until the link writes one on its new connection.
    EXPECT_EQ(
        link.propertyData(mbw::kCaptureSinkName, mbw::MBWDriverProperty::kDeviceState).toMap().value("knownClient"),
        QVariant(false));
    ASSERT_NO_THROW(link.setPropertyData(mbw::kCaptureSinkName, mbw::MBWDriverProperty::kPing, QVariantList{}));
    const auto clients = pactl(address(), {"list", "clients"});
    ASSERT_TRUE(clients);
    EXPECT_TRUE(clients->contains(mbw::kDriverPingClientProperty)) << clients->toStdString();
}

TEST_F(DriverPropertiesOnServer, CallsFromSeveralThreadsTakeTurnsOnTheOneLink) {
    useServerWithCaptureSink();
    // The threads only count failures, and the check follows once they are joined. The counter is
    // atomic because all four may raise it at the same time.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // As in the program: the ping from a timer queue while state and volume reads come from elsewhere.
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([thread, &failures] {
            for (int call = 0; call < 15; ++call) {
                bool ok = false;
                // Shifts the order of calls by thread: at call 0, threads 0 and 3 ping, thread 1
                // reads the state and thread 2 the volumes. Different kinds of calls thus meet on
                // the link, and each thread pings 5 times in its 15 calls.
                switch ((thread + call) % 3) {
                case 0:
                    ok = MBWAudioCaptureDevice::sendPingToAudioDriver();
                    break;
                case 1:
                    ok = MBWAudioCaptureDevice::getDeviceState().has_value();
                    break;
                default:
                    ok = MBWAudioCaptureDevice::getAppVolumes().has_value();
                    break;
                }
                if (!ok)
                    ++failures;
            }
        });
    // Joining comes before the count is read, and also because the threads hold a reference to
    // `failures`.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // The shared link is still connected and every thread pinged within its last three calls, so
    // the newest stamp should be well under 5 s old.
    EXPECT_EQ(state().value("recentPing"), QVariant(true));
}

TEST_F(DriverPropertiesOnServer, TheLinkRefusesWhatTheDriverNeverOffered) {
    useServerWithCaptureSink();
    mbw::PulseCaptureDriverLink::Options options;
    options.server = address().toStdString();
    mbw::PulseCaptureDriverLink link(options);
    struct Case {
        const char* name;
        std::function<void()> call;
        int status;
    };
    // Each kind of refusal has its own status: a known selector used in the wrong direction, an
    // unknown selector, a missing sink, and data of the wrong type. Checking the number tells them
    // apart, where catching any exception would not.
    const Case cases[] = {
        {"reading the ping", [&] { link.propertyData(mbw::kCaptureSinkName, mbw::MBWDriverProperty::kPing); },
         platform::AudioStatus::kIllegalOperation},
        {"writing the state",
         [&] { link.setPropertyData(mbw::kCaptureSinkName, mbw::MBWDriverProperty::kDeviceState, QVariantMap{}); },
         platform::AudioStatus::kIllegalOperation},
        {"an unknown selector", [&] { link.propertyData(mbw::kCaptureSinkName, platform::fourCharCode("xxxx")); },
         platform::AudioStatus::kUnknownProperty},
        {"a sink that is not there", [&] { link.propertyData("no_such_sink", mbw::MBWDriverProperty::kDeviceState); },
         platform::AudioStatus::kBadObject},
        {"volumes that are no list",
         [&] { link.setPropertyData(mbw::kCaptureSinkName, mbw::MBWDriverProperty::kAppVolumes, QVariantMap{}); },
         platform::AudioStatus::kIllegalValue},
        {"a volume that is no number",
         [&] {
             // No player was started, so stream 1 is not in the sink either. The expected
             // kIllegalValue, not kIllegalOperation, means that the volume's type is judged before
             // the stream is.
             link.setPropertyData(mbw::kCaptureSinkName, mbw::MBWDriverProperty::kAppVolumes,
                                  QVariantList{QVariantMap{{"stream", 1u}, {"volume", "loud"}}});
         },
         platform::AudioStatus::kIllegalValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "accepted";
        } catch (const platform::AudioHardwareError& failure) {
            EXPECT_EQ(failure.status(), c.status) << failure.what();
        }
    }
}

} // namespace
