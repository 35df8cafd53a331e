// The daemon connection on a private session bus: against the daemon program, which the bus starts on the first
// call, and against a stand-in daemon served by this test (on the main thread, answered while the test waits) for
// refusals, lost replies and held calls. Waits are for completions, with generous guards.
#include "MBWAudioCaptureAPI/Switcher/AudioDaemonClient.h"

#include "HelperCommon/DaemonProtocol.h"
#include "MBWShared2/Logging/Logging.h"
#include "MBWStash/Logging/LoggingBridge.h"
#include "testing/CapturingLogSink.h"
#include "testing/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusContext>
#include <QDBusMessage>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using mbw::AudioDaemonClient;
using mbw::MBWError;
using testing_support::CapturingLogSink;
using testing_support::PrivateSessionBus;

namespace protocol = MBWAudioDaemonProtocol;

// ThreadSanitizer and Qt (see testing/QtThreadSuppressions.cpp): calls made from inside Qt, GLib and the bus
// library are not tracked. Also the stand-in's moc code: QtDBus registers the object from its own thread while the
// main thread waits on a Qt lock that ThreadSanitizer cannot see. The daemon program, which the bus starts, gets
// the same list through its environment.
namespace {
[[maybe_unused]] constexpr const char* kTsanSuppressions = "called_from_lib:libQt6Core.so.6\n"
                                                           "called_from_lib:libQt6DBus.so.6\n"
                                                           "called_from_lib:libdbus-1.so.3\n"
                                                           "called_from_lib:libglib-2.0.so.0\n"
                                                           "race:StandInDaemon::metaObject\n";
} // namespace
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return kTsanSuppressions; }
#endif

namespace {

// What the bus passes on to the programs it starts: under ThreadSanitizer, the suppressions above.
std::vector<std::string> busEnvironment(const QTemporaryDir& folder) {
#if defined(__SANITIZE_THREAD__)
    const QString file = folder.filePath(QStringLiteral("tsan.supp"));
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(kTsanSuppressions);
    return {"TSAN_OPTIONS=" + qEnvironmentVariable("TSAN_OPTIONS").toStdString() + " suppressions=" +
            file.toStdString()};
#else
    (void)folder;
    return {};
#endif
}

constexpr auto kGuard = std::chrono::seconds(90);

// Spins the main thread's event loop (the stand-in answers there) until `done` or the guard runs out.
template <typename Predicate>
bool waitUntil(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What the completions were called with, in the order they ran.
struct Completion {
    std::string tag;
    std::optional<MBWError> error;
    bool ok = false;
    double version = 0;
};

class Completions {
public:
    AudioDaemonClient::Done done(std::string tag) {
        return [this, tag](const std::optional<MBWError>& error) { add({tag, error, !error, 0}); };
    }
    AudioDaemonClient::VersionDone versionDone(std::string tag) {
        return [this, tag](bool ok, double version, const std::optional<MBWError>& error) {
            add({tag, error, ok, version});
        };
    }
    bool waitForCount(std::size_t count) {
        return waitUntil([&] { return size() >= count; });
    }
    std::vector<Completion> all() {
        std::lock_guard lock(mutex_);
        return list_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return list_.size();
    }

private:
    void add(Completion completion) {
        std::lock_guard lock(mutex_);
        list_.push_back(std::move(completion));
    }
    std::mutex mutex_;
    std::vector<Completion> list_;
};

std::string text(const std::optional<MBWError>& error) {
    return error ? error->localizedDescription().toStdString() : std::string("(none)");
}

// The attempt lines of the app-audio log, kept for every test (the bridged loggers live for the process).
std::shared_ptr<CapturingLogSink> logSink() {
    static auto shared = std::make_shared<CapturingLogSink>();
    return shared;
}

int attemptLines() {
    int count = 0;
    for (const auto& line : logSink()->lines())
        count += line.text.rfind("Failed to get connection to daemon, attempt ", 0) == 0;
    return count;
}

class LoggedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        mbw::Logging::setEnabled(true);
        static bool attached = false;
        if (!attached) {
            mbw::stash::StashLogging::appAudioCapture()->addDestination(logSink());
            attached = true;
        }
        mbw::stash::LoggingBridge::enableCategory(mbw::stash::OldLogCategory::kAppAudioCapture);
        mbw::stash::LoggingBridge::setAllLoggersToLevel(5);
    }
    static void TearDownTestSuite() { mbw::Logging::setShared(nullptr); }
    void SetUp() override { logSink()->clear(); }
};

} // namespace

// A stand-in daemon: records the calls that reach it and answers each by a script (an error, or no answer at all
// until the test lets it go); with the script used up it answers as the daemon does.
class StandInDaemon : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.mossbrookware.MBWAudioDaemon")

public:
    struct Answer {
        QString errorName; // empty: hold the call unanswered
        QString errorText;
    };
    std::vector<Answer> script;
    QStringList calls;
    std::vector<QDBusMessage> held;

    // Answers every held call as the daemon would.
    void release(QDBusConnection bus) {
        for (const auto& call : std::exchange(held, {}))
            bus.send(call.member() == protocol::kDaemonVersionNumber ? call.createReply(12.0) : call.createReply());
    }

public Q_SLOTS:
    double daemonVersionNumber() {
        record(QStringLiteral("version"));
        return 12.0;
    }
    void registerApp(int pid, const QString& deviceUID) {
        record(QStringLiteral("register %1 %2").arg(pid).arg(deviceUID));
    }
    void unregisterApp(int pid) { record(QStringLiteral("unregister %1").arg(pid)); }

private:
    void record(const QString& call) {
        calls << call;
        if (script.empty())
            return;
        const Answer answer = script.front();
        script.erase(script.begin());
        if (answer.errorName.isEmpty()) {
            setDelayedReply(true);
            held.push_back(message());
        } else {
            sendErrorReply(answer.errorName, answer.errorText);
        }
    }
};

namespace {

// QtDBus's thread reads the stand-in's object data for every call that reaches it, under Qt's own locks, which
// ThreadSanitizer cannot see: a stand-in made or freed while that thread runs would show as a race. So there is one,
// made before any thread of QtDBus's starts and kept for the process; each test starts it afresh.
StandInDaemon& sharedStandIn() {
    static StandInDaemon* const standIn = new StandInDaemon;
    return *standIn;
}
const bool standInMade = (sharedStandIn(), true);

class AgainstStandIn : public LoggedTest {
protected:
    // The stand-in leaves each test's connection before the next test's is made.
    ~AgainstStandIn() override { service.unregisterObject(QString::fromLatin1(protocol::kObjectPath)); }

    void SetUp() override {
        daemon.script.clear();
        daemon.calls.clear();
        daemon.held.clear();
        LoggedTest::SetUp();
        QString error;
        ASSERT_TRUE(bus.start(&error)) << error.toStdString();
        service = bus.connect(QStringLiteral("standin"));
        ASSERT_TRUE(service.registerObject(QString::fromLatin1(protocol::kObjectPath), &daemon,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QString::fromLatin1(protocol::kServiceName)));
    }

    std::unique_ptr<AudioDaemonClient> makeClient(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return std::make_unique<AudioDaemonClient>(bus.connect(QStringLiteral("client")), timeout);
    }

    PrivateSessionBus bus;
    QDBusConnection service{QString()};
    StandInDaemon& daemon = sharedStandIn();
    Completions completions;
};

TEST_F(AgainstStandIn, OnlyFailuresToReachTheDaemonAreTriedAgain) {
    struct Case {
        const char* errorName;
        int failures; // scripted failures before the daemon answers
        int expectedCalls;
        bool expectOk;
    };
    const Case cases[] = {
        // The daemon went away as the call reached it; the next attempt reaches it again.
        {"org.freedesktop.DBus.Error.ServiceUnknown", 1, 2, true},
        {"org.freedesktop.DBus.Error.NoReply", 2, 3, true},
        {"org.freedesktop.DBus.Error.Disconnected", 1, 2, true},
        {"org.freedesktop.DBus.Error.Spawn.ChildExited", 1, 2, true},
        // Three failures use up the attempts.
        {"org.freedesktop.DBus.Error.ServiceUnknown", 3, 3, false},
        // Refusals are the daemon's answer: asking again changes nothing.
        {"org.freedesktop.DBus.Error.AccessDenied", 1, 1, false},
        {"org.freedesktop.DBus.Error.InvalidArgs", 1, 1, false},
        {"org.freedesktop.DBus.Error.UnknownMethod", 1, 1, false},
    };
    auto client = makeClient();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.errorName) + " x" + std::to_string(c.failures));
        daemon.calls.clear();
        logSink()->clear();
        daemon.script.assign(std::size_t(c.failures), {QString::fromLatin1(c.errorName), QStringLiteral("scripted")});
        const std::size_t before = completions.size();
        client->registerApp(QStringLiteral("registerWithAudioDaemon"), ::getpid(), QStringLiteral("private_b"),
                            completions.done("register"));
        ASSERT_TRUE(completions.waitForCount(before + 1));
        const auto outcome = completions.all().back();
        EXPECT_EQ(daemon.calls.size(), c.expectedCalls);
        EXPECT_EQ(outcome.ok, c.expectOk) << text(outcome.error);
        EXPECT_EQ(attemptLines(), std::min(c.failures, c.expectedCalls));
        if (!c.expectOk) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->domain(), "MBW");
            EXPECT_EQ(outcome.error->code(), 0);
            EXPECT_EQ(outcome.error->localizedDescription(),
                      QStringLiteral("Failed to make call to remote from 'registerWithAudioDaemon'. Got error while "
                                     "trying to make remote connection: ") +
                          c.errorName + QStringLiteral(": scripted"));
            EXPECT_EQ(outcome.error->userInfo().value(AudioDaemonClient::kBusErrorNameKey), c.errorName);
        }
    }
}

TEST_F(AgainstStandIn, PercentSignsInTheCallerAndTheBusTextComeOutLiterally) {
    daemon.script = {{QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("no %1 %s %@ %n %%")}};
    auto client = makeClient();
    client->unregisterApp(QStringLiteral("caller %1 %s"), ::getpid(), completions.done("unregister"));
    ASSERT_TRUE(completions.waitForCount(1));
    EXPECT_EQ(text(completions.all().front().error),
              "Failed to make call to remote from 'caller %1 %s'. Got error while trying to make remote connection: "
              "org.freedesktop.DBus.Error.AccessDenied: no %1 %s %@ %n %%");
    const auto lines = logSink()->lines();
    ASSERT_EQ(attemptLines(), 1);
    EXPECT_NE(lines.back().text.find("no %1 %s %@ %n %%"), std::string::npos) << lines.back().text;
}

TEST_F(AgainstStandIn, ACallTheDaemonNeverAnswersTimesOutThreeTimes) {
    daemon.script.assign(3, {});
    auto client = makeClient(std::chrono::milliseconds(300));
    client->daemonVersionNumber(QStringLiteral("getDriverVersionFromHAL"), completions.versionDone("version"));
    ASSERT_TRUE(completions.waitForCount(1));
    // The client stops waiting after its own time: on a loaded machine the bus may hand the stand-in the last
    // attempt only after that.
    ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() >= 3; })) << "three attempts reaching the stand-in";
    const auto outcome = completions.all().front();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.version, 0.2);
    EXPECT_EQ(daemon.calls, QStringList({"version", "version", "version"}));
    EXPECT_EQ(attemptLines(), 3);
    EXPECT_EQ(outcome.error->userInfo().value(AudioDaemonClient::kBusErrorNameKey),
              "org.freedesktop.DBus.Error.NoReply");
}

TEST_F(AgainstStandIn, CallsReachTheDaemonAndCompleteInTheOrderMade) {
    auto client = makeClient();
    const pid_t pid = ::getpid();
    client->registerApp("a", pid, "first", completions.done("register first"));
    client->daemonVersionNumber("b", completions.versionDone("version"));
    client->unregisterApp("c", pid, completions.done("unregister"));
    client->registerApp("d", pid, "second", completions.done("register second"));
    ASSERT_TRUE(completions.waitForCount(4));
    std::vector<std::string> tags;
    for (const auto& completion : completions.all()) {
        tags.push_back(completion.tag);
        EXPECT_TRUE(completion.ok) << completion.tag << ": " << text(completion.error);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"register first", "version", "unregister", "register second"}));
    const QString p = QString::number(pid);
    EXPECT_EQ(daemon.calls,
              QStringList({"register " + p + " first", "version", "unregister " + p, "register " + p + " second"}));
}

TEST_F(AgainstStandIn, CallsNotStartedWhenTheClientGoesCompleteOnceWithAnErrorWithoutReachingTheBus) {
    daemon.script = {{}}; // the first call is held
    auto client = makeClient();
    client->registerApp("held", ::getpid(), "uid", completions.done("held"));
    ASSERT_TRUE(waitUntil([&] { return daemon.held.size() == 1; }));
    client->unregisterApp("queued", ::getpid(), completions.done("queued"));
    client->daemonVersionNumber("queued version", completions.versionDone("queued version"));
    client.reset();
    // The call on its way still gets its answer.
    daemon.release(service);
    ASSERT_TRUE(completions.waitForCount(3));
    const auto all = completions.all();
    EXPECT_EQ(all[0].tag, "held");
    EXPECT_TRUE(all[0].ok) << text(all[0].error);
    EXPECT_EQ(all[1].tag, "queued");
    EXPECT_EQ(text(all[1].error), "The audio daemon connection was closed before the call from 'queued' was made");
    EXPECT_EQ(all[2].tag, "queued version");
    EXPECT_FALSE(all[2].ok);
    EXPECT_EQ(all[2].version, 0.2);
    EXPECT_EQ(text(all[2].error), "Could not get remote proxy to talk to Audio Daemon. Error The audio daemon "
                                  "connection was closed before the call from 'queued version' was made");
    EXPECT_EQ(daemon.calls.size(), 1);
    // Nothing runs twice: a later call on another client passes behind them all.
    auto other = makeClient();
    other->daemonVersionNumber("after", completions.versionDone("after"));
    ASSERT_TRUE(completions.waitForCount(4));
    EXPECT_EQ(completions.size(), 4u);
}

TEST_F(AgainstStandIn, AFailedAttemptIsNotTriedAgainOnceTheClientIsGone) {
    daemon.script = {{}}; // held, then lost
    auto client = makeClient(std::chrono::seconds(60));
    client->registerApp("lost", ::getpid(), "uid", completions.done("lost"));
    ASSERT_TRUE(waitUntil([&] { return daemon.held.size() == 1; }));
    client.reset();
    // The daemon leaves the bus without answering: the attempt fails with the call still waiting.
    // (Our copy of the connection would keep it open.)
    const QString name = service.name();
    service = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
    ASSERT_TRUE(completions.waitForCount(1));
    EXPECT_FALSE(completions.all().front().ok);
    EXPECT_EQ(attemptLines(), 1);
}

// The daemon program, started by the bus from its activation file.
class AgainstDaemon : public LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        ASSERT_TRUE(bus.addActivation(QString::fromLatin1(protocol::kServiceName), DAEMON_PROGRAM));
        QString error;
        ASSERT_TRUE(bus.start(&error, busEnvironment(folder))) << error.toStdString();
        client = std::make_unique<AudioDaemonClient>(bus.connect(QStringLiteral("client")));
    }
    void TearDown() override {
        client.reset();
        bus.killOwnerOf(QString::fromLatin1(protocol::kServiceName));
        if (HasFailure())
            std::fprintf(stderr, "The bus and the daemon wrote:\n%s\n", bus.log().toUtf8().constData());
    }

    QTemporaryDir folder;
    PrivateSessionBus bus;
    std::unique_ptr<AudioDaemonClient> client;
    Completions completions;
};

TEST_F(AgainstDaemon, TheVersionComesFromTheDaemonTheBusStarts) {
    client->daemonVersionNumber("getDriverVersionFromHAL", completions.versionDone("version"));
    ASSERT_TRUE(completions.waitForCount(1));
    const auto outcome = completions.all().front();
    EXPECT_TRUE(outcome.ok) << text(outcome.error);
    EXPECT_EQ(outcome.version, protocol::MBWAudioDaemonVersionNumber);
    EXPECT_FALSE(outcome.error);
}

TEST_F(AgainstDaemon, OurRegistrationReachesTheDaemonAndIsAnswered) {
    const pid_t pid = ::getpid();
    client->registerApp("registerWithAudioDaemon", pid, "private_b", completions.done("register"));
    client->unregisterApp("unregisterFromAudioDaemon", pid, completions.done("unregister"));
    ASSERT_TRUE(completions.waitForCount(2));
    for (const auto& completion : completions.all())
        EXPECT_TRUE(completion.ok) << completion.tag << ": " << text(completion.error);
    // The daemon heard both, for this process.
    const QString log = bus.log();
    EXPECT_TRUE(log.contains(QStringLiteral("for PID: %1").arg(pid))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Unregistered audio device for PID: %1").arg(pid))) << log.toStdString();
}

TEST_F(AgainstDaemon, ARegistrationForAnotherProcessIsRefusedAtTheFirstAttempt) {
    pid_t other = -1;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    ASSERT_EQ(::posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ), 0);
    client->registerApp("registerWithAudioDaemon", other, "private_b", completions.done("register"));
    ASSERT_TRUE(completions.waitForCount(1));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    const auto outcome = completions.all().front();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->userInfo().value(AudioDaemonClient::kBusErrorNameKey),
              "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(attemptLines(), 1);
}

TEST_F(AgainstDaemon, ADaemonThatWasKilledIsStartedAgainByTheNextCall) {
    client->daemonVersionNumber("first", completions.versionDone("first"));
    ASSERT_TRUE(completions.waitForCount(1));
    ASSERT_TRUE(bus.killOwnerOf(QString::fromLatin1(protocol::kServiceName)));
    client->daemonVersionNumber("second", completions.versionDone("second"));
    ASSERT_TRUE(completions.waitForCount(2));
    for (const auto& completion : completions.all())
        EXPECT_TRUE(completion.ok) << completion.tag << ": " << text(completion.error);
}

// A bus with no daemon on it and none to start.
class WithoutDaemon : public LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        QString error;
        ASSERT_TRUE(bus.start(&error)) << error.toStdString();
        client = std::make_unique<AudioDaemonClient>(bus.connect(QStringLiteral("client")));
    }
    PrivateSessionBus bus;
    std::unique_ptr<AudioDaemonClient> client;
    Completions completions;
};

TEST_F(WithoutDaemon, ACallIsTriedThreeTimesThenFailsNamingItsCaller) {
    client->registerApp("registerWithAudioDaemon", ::getpid(), "private_b", completions.done("register"));
    ASSERT_TRUE(completions.waitForCount(1));
    const std::string expected = "Failed to make call to remote from 'registerWithAudioDaemon'. Got error while trying "
                                 "to make remote connection: org.freedesktop.DBus.Error.ServiceUnknown: ";
    EXPECT_EQ(text(completions.all().front().error).rfind(expected, 0), 0u) << text(completions.all().front().error);
    std::vector<std::string> attempts;
    for (const auto& line : logSink()->lines())
        attempts.push_back(line.text.substr(0, line.text.find('.')));
    EXPECT_EQ(attempts, (std::vector<std::string>{"Failed to get connection to daemon, attempt 0",
                                                  "Failed to get connection to daemon, attempt 1",
                                                  "Failed to get connection to daemon, attempt 2"}));
}

TEST_F(WithoutDaemon, TheVersionIsThePlaceholderWithTheErrorExactlyOnce) {
    client->daemonVersionNumber("getDriverVersionFromHAL", completions.versionDone("version"));
    // A later call completes after the first one: by then a second completion of the first would have run.
    client->unregisterApp("later", ::getpid(), completions.done("later"));
    ASSERT_TRUE(completions.waitForCount(2));
    const auto all = completions.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].tag, "version");
    EXPECT_FALSE(all[0].ok);
    EXPECT_EQ(all[0].version, AudioDaemonClient::kUnreachableVersion);
    EXPECT_EQ(text(all[0].error).rfind("Could not get remote proxy to talk to Audio Daemon. Error Failed to make call "
                                       "to remote from 'getDriverVersionFromHAL'. Got error",
                                       0),
              0u)
        << text(all[0].error);
}

// Where the bus does not start the daemon, the client's starter does: asked only while the daemon's name has no
// owner, and the call waits for the name to be taken rather than failing at once. A starter that fails changes
// nothing: the call is tried and fails as before.
TEST_F(WithoutDaemon, TheStarterRunsWhileTheDaemonIsAwayAndTheCallWaitsForItsName) {
    struct Case {
        const char* what;
        bool starts; // the starter's daemon takes the name, a moment after the starter returns
        int starterCalls;
        const char* errorName;
        int attempts;
    };
    const Case cases[] = {
        // Taken by a connection that serves nothing: the call reaches it and is refused as unknown, at once.
        {"a daemon is started", true, 1, "org.freedesktop.DBus.Error.UnknownObject", 1},
        {"the starter fails", false, 3, "org.freedesktop.DBus.Error.ServiceUnknown", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logSink()->clear();
        std::atomic<int> calls{0};
        QDBusConnection late = bus.connect(QStringLiteral("late"));
        std::thread taker;
        auto starting = std::make_unique<AudioDaemonClient>(
            bus.connect(QStringLiteral("starting")), std::chrono::seconds(60), [&](QString* error) {
                ++calls;
                if (!c.starts) {
                    *error = QStringLiteral("no daemon here");
                    return false;
                }
                taker = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    QDBusMessage request = QDBusMessage::createMethodCall(
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
                    request << QString::fromLatin1(protocol::kServiceName) << 0u;
                    late.call(request);
                });
                return true;
            });
        Completions done;
        starting->registerApp("registerWithAudioDaemon", ::getpid(), "private_b", done.done("register"));
        ASSERT_TRUE(done.waitForCount(1));
        if (taker.joinable())
            taker.join();
        EXPECT_EQ(calls.load(), c.starterCalls);
        const auto all = done.all();
        ASSERT_TRUE(all.front().error);
        EXPECT_EQ(all.front().error->userInfo().value(QString::fromLatin1(AudioDaemonClient::kBusErrorNameKey)),
                  QString::fromLatin1(c.errorName))
            << text(all.front().error);
        EXPECT_EQ(attemptLines(), c.attempts);
        starting.reset();
        late.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                 QStringLiteral("/org/freedesktop/DBus"),
                                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"))
                  << QString::fromLatin1(protocol::kServiceName));
    }
}

TEST(AudioDaemonClientAlone, ABusThatIsNotConnectedFailsEveryCallAfterThreeAttempts) {
    AudioDaemonClient client(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                           QStringLiteral("nowhere")));
    Completions completions;
    client.daemonVersionNumber("nowhere", completions.versionDone("version"));
    ASSERT_TRUE(completions.waitForCount(1));
    EXPECT_FALSE(completions.all().front().ok);
    EXPECT_EQ(completions.all().front().error->userInfo().value(AudioDaemonClient::kBusErrorNameKey),
              "org.freedesktop.DBus.Error.Disconnected");
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

} // namespace

#include "AudioDaemonClientTest.moc"
