// The daemon program as users get it: started by a private session bus from its activation file on the first call
// to its name, giving output devices back on a private audio server, with client processes of the test's own.
// Waits are for events (the audio server's default-output change, a process's end), never for the clock.
#include "HelperCommon/DaemonProtocol.h"

#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include "testing/SpawnedProgram.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using testing_support::PrivatePulseServer;
using testing_support::Spawned;

extern char** environ;

// ThreadSanitizer and the bus libraries: Qt, libdbus and GLib (Qt's event loop) are not built for it, and their
// locks are invisible to it, so QtDBus handing a connection between its own thread and the main thread looks like
// races on memory those libraries allocate and lock. Calls made from inside them are not tracked, in this program
// and, through the environment, in the clients and (the bus passes it on) the daemon; our own code stays checked.
namespace {
[[maybe_unused]] constexpr const char* kBusLibrarySuppressions = "called_from_lib:libQt6Core.so.6\n"
                                                                 "called_from_lib:libQt6DBus.so.6\n"
                                                                 "called_from_lib:libdbus-1.so.3\n"
                                                                 "called_from_lib:libglib-2.0.so.0\n";
} // namespace
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return kBusLibrarySuppressions; }
#endif

namespace {

namespace protocol = MBWAudioDaemonProtocol;

const QString kCaptureSink = QString::fromStdString(*platform::serverNameForDeviceUID("MBWAudioCapture:3"));

QString fill(QString text, const QString& key, const QString& value) { return text.replace("@" + key + "@", value); }

bool writeFile(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// Whether `pid` ends within `seconds`, watched through its process descriptor.
bool waitForEnd(pid_t pid, int seconds) {
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0u));
    if (fd < 0)
        return errno == ESRCH;
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, seconds * 1000);
    ::close(fd);
    return ready == 1;
}

// A client process (see DaemonTestClient.cpp) and its answer.
struct Client {
    Spawned process;
    std::string answer;
    pid_t pid() const { return process.pid(); }
    void kill() { process.end(); }
};

class DaemonOnPrivateBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The bus lets go of a program it started once that program holds its name: the daemon then becomes a
        // child of this process, whose exit status the test can take.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(pulse.start()) << pulse.log().toStdString();
        platform::PulseAudioHardware::Options options;
        options.server = pulse.address().toStdString();
        hardware = std::make_shared<platform::PulseAudioHardware>(options);
        ASSERT_TRUE(hardware->waitUntilReady(std::chrono::seconds(60))) << "no connection to the private audio server";
        listener = hardware->addSystemListener(platform::DispatchQueue::makeSerial("daemon.test.defaults"),
                                               [this](platform::AudioSystemEvent event) {
                                                   if (event == platform::AudioSystemEvent::defaultOutputChanged)
                                                       noteDefaultOutput();
                                               });
        // An application has diverted the output to the capture device.
        hardware->setDefaultDevice(false, false, hardware->deviceForUID("MBWAudioCapture:3"));
        ASSERT_TRUE(waitForDefault("MBWAudioCapture:3"));

        const QString dir = folder.path();
        ASSERT_TRUE(QDir().mkpath(dir + "/services"));
        QFile serviceTemplate(DAEMON_BUS_ACTIVATION_TEMPLATE);
        ASSERT_TRUE(serviceTemplate.open(QIODevice::ReadOnly));
        ASSERT_TRUE(writeFile(dir + "/services/" + protocol::kServiceName + ".service",
                              fill(QString::fromUtf8(serviceTemplate.readAll()), "MBW_AUDIO_DAEMON_EXECUTABLE",
                                   activationExec())));
        address = "unix:path=" + dir + "/bus";
        // A session bus like the user's, serving the test's activation file.
        ASSERT_TRUE(writeFile(dir + "/bus.conf", QString(R"(<busconfig>
  <type>session</type>
  <listen>%1</listen>
  <servicedir>%2/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(address, dir)));
        // What the bus hands to the programs it starts: this bus, and the private audio server.
#if defined(__SANITIZE_THREAD__)
        ASSERT_TRUE(writeFile(dir + "/tsan.supp", kBusLibrarySuppressions));
        sanitizerEnvironment.push_back("TSAN_OPTIONS=" + qEnvironmentVariable("TSAN_OPTIONS").toStdString() +
                                       " suppressions=" + (dir + "/tsan.supp").toStdString());
#endif
        std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + address.toStdString(),
                                             "PULSE_SERVER=" + pulse.address().toStdString()};
        environment.insert(environment.end(), sanitizerEnvironment.begin(), sanitizerEnvironment.end());
        ASSERT_TRUE(bus.start("dbus-daemon",
                              {"--config-file=" + (dir + "/bus.conf").toStdString(), "--nofork", "--print-address=1"},
                              environment, (dir + "/bus.log").toStdString()));
        // It prints its address once it listens.
        ASSERT_FALSE(bus.readLine(60).empty()) << "the bus did not start";
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QUuid::createUuid().toString()));
        ASSERT_TRUE(connection->isConnected()) << connection->lastError().message().toStdString();
    }

    void TearDown() override {
        for (auto& client : clients)
            client->kill();
        // A daemon the test did not call itself is ended all the same (a running one holds its name).
        if (daemonPid <= 0 && connection) {
            const QDBusReply<uint> pid = connection->interface()->servicePid(protocol::kServiceName);
            if (pid.isValid() && pid.value() > 0)
                daemonPid = pid_t(pid.value());
        }
        if (daemonPid > 0) {
            ::kill(daemonPid, SIGKILL);
            ::waitpid(daemonPid, nullptr, 0);
        }
        if (connection)
            QDBusConnection::disconnectFromBus(connection->name());
        bus.end(SIGTERM);
        listener.cancel();
        if (HasFailure()) {
            QFile log(folder.path() + "/bus.log");
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "The bus and the daemon wrote:\n%s\n", log.readAll().constData());
        }
    }

    // What the bus runs to start the daemon.
    virtual QString activationExec() const { return DAEMON_PROGRAM; }

    void noteDefaultOutput() {
        const auto uid = hardware->deviceUID(hardware->defaultDevice(false, false));
        std::lock_guard lock(mutex);
        defaults.push_back(uid);
        changed.notify_all();
    }

    // Whether the audio server makes `uid` the default output within `seconds` (far above the usual fraction of a
    // second, for a loaded machine).
    bool waitForDefault(const std::string& uid, int seconds = 60) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds),
                                [&] { return !defaults.empty() && defaults.back() == uid; });
    }
    std::vector<std::string> defaultsSeen() {
        std::lock_guard lock(mutex);
        return defaults;
    }

    QDBusMessage callDaemon(const char* method, const QVariantList& arguments = {}) {
        auto call = QDBusMessage::createMethodCall(protocol::kServiceName, protocol::kObjectPath, protocol::kInterface,
                                                   method);
        call.setArguments(arguments);
        // The first call starts the daemon.
        const auto reply = connection->call(call, QDBus::Block, 60000);
        if (daemonPid <= 0) {
            const QDBusReply<uint> pid = connection->interface()->servicePid(protocol::kServiceName);
            if (pid.isValid())
                daemonPid = pid_t(pid.value());
        }
        return reply;
    }

    // A client that makes one call and stays until killed (unless the arguments say otherwise); its answer is read.
    Client& startClient(const QStringList& arguments, const char* ending = "--stay") {
        clients.push_back(std::make_unique<Client>());
        Client& client = *clients.back();
        std::vector<std::string> words{address.toStdString()};
        for (const QString& argument : arguments)
            words.push_back(argument.toStdString());
        words.push_back(ending);
        if (client.process.start(DAEMON_TEST_CLIENT, words, sanitizerEnvironment))
            client.answer = client.process.readLine(60);
        return client;
    }

    // Sends SIGTERM to the daemon and takes its exit status; absent when it did not end.
    std::optional<int> terminateDaemon() {
        if (daemonPid <= 0 || ::kill(daemonPid, SIGTERM) != 0)
            return std::nullopt;
        int status = 0;
        if (!waitForEnd(daemonPid, 60) || ::waitpid(daemonPid, &status, 0) != daemonPid)
            return std::nullopt;
        daemonPid = 0;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-WTERMSIG(status));
    }

    QTemporaryDir folder;
    PrivatePulseServer pulse{{"private_a", "private_b", kCaptureSink}};
    std::shared_ptr<platform::PulseAudioHardware> hardware;
    platform::AnyCancellable listener;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> defaults;
    QString address;
    // For the bus's programs and the clients alike.
    std::vector<std::string> sanitizerEnvironment;
    Spawned bus;
    std::unique_ptr<QDBusConnection> connection;
    std::vector<std::unique_ptr<Client>> clients;
    pid_t daemonPid = 0;
};

TEST_F(DaemonOnPrivateBus, TheBusStartsTheDaemonWhichAnswersItsVersion) {
    const auto reply = callDaemon(protocol::kDaemonVersionNumber);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(reply.arguments().size(), 1);
    EXPECT_EQ(reply.arguments().front().metaType().id(), QMetaType::Double);
    EXPECT_EQ(reply.arguments().front().toDouble(), 12.0);
    ASSERT_GT(daemonPid, 0);
    EXPECT_EQ(QFileInfo(QString("/proc/%1/exe").arg(daemonPid)).symLinkTarget(),
              QFileInfo(DAEMON_PROGRAM).canonicalFilePath());
}

TEST_F(DaemonOnPrivateBus, AClientKilledOutrightGetsItsDeviceBack) {
    Client& client = startClient({protocol::kRegisterApp, "self", "private_b"});
    ASSERT_EQ(client.answer, "ok");
    callDaemon(protocol::kDaemonVersionNumber);
    client.kill();
    EXPECT_TRUE(waitForDefault("private_b"));
}

// The daemon confined as its unit confines it, where no user manager runs: a user namespace of its own with no
// capabilities, no network (abstract sockets out of reach), every file read-only, private /tmp and devices; only the
// bus's and the audio server's folders are seen in /tmp, as $XDG_RUNTIME_DIR is under the unit. bwrap makes the
// namespaces the user manager would.
class DaemonInItsUnitsConfinement : public DaemonOnPrivateBus {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("bwrap").isEmpty())
            GTEST_SKIP() << "no bwrap here";
        QProcess probe;
        probe.start("bwrap", {"--unshare-user", "--unshare-net", "--ro-bind", "/", "/", "true"});
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
            GTEST_SKIP() << "no user namespaces here";
        DaemonOnPrivateBus::SetUp();
    }

    QString activationExec() const override {
        const QString pulseFolder = QFileInfo(pulse.address().mid(QStringLiteral("unix:").size())).path();
        return QStringList{QStandardPaths::findExecutable("bwrap"), "--unshare-user", "--unshare-net", "--unshare-ipc", "--unshare-uts",
                           "--ro-bind", "/", "/", "--dev", "/dev", "--bind", "/proc", "/proc", "--tmpfs", "/tmp",
                           "--ro-bind", folder.path(), folder.path(), "--ro-bind", pulseFolder, pulseFolder,
                           "--cap-drop", "ALL", "--", DAEMON_PROGRAM}
            .join(' ');
    }
};

TEST_F(DaemonInItsUnitsConfinement, AnswersAndGivesAKilledClientsDeviceBack) {
    const auto reply = callDaemon(protocol::kDaemonVersionNumber);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_GT(daemonPid, 0);
    EXPECT_EQ(QFileInfo(QString("/proc/%1/exe").arg(daemonPid)).symLinkTarget(),
              QFileInfo(DAEMON_PROGRAM).canonicalFilePath());
    // In namespaces of its own.
    for (const char* kind : {"user", "net", "mnt"})
        EXPECT_NE(QFile::symLinkTarget(QString("/proc/%1/ns/%2").arg(daemonPid).arg(kind)),
                  QFile::symLinkTarget(QString("/proc/self/ns/%1").arg(kind)))
            << kind;
    Client& client = startClient({protocol::kRegisterApp, "self", "private_b"});
    ASSERT_EQ(client.answer, "ok");
    client.kill();
    EXPECT_TRUE(waitForDefault("private_b"));
}

TEST_F(DaemonOnPrivateBus, ARegistrationNamingAnotherProcessIsRefusedAndChangesNothing) {
    clients.push_back(std::make_unique<Client>());
    Client& victim = *clients.back();
    ASSERT_TRUE(victim.process.start("sleep", {"600"}));
    Client& liar = startClient({protocol::kRegisterApp, QString::number(victim.pid()), "private_b"});
    EXPECT_EQ(liar.answer, "org.freedesktop.DBus.Error.AccessDenied");
    callDaemon(protocol::kDaemonVersionNumber);
    // After SIGTERM the daemon gives back the device of a registration it holds: there must be none.
    EXPECT_EQ(terminateDaemon(), 0);
    for (const auto& uid : defaultsSeen())
        EXPECT_EQ(uid, "MBWAudioCapture:3");
}

TEST_F(DaemonOnPrivateBus, ARegistrationFromAClientThatHasLeftChangesNothing) {
    Client& client = startClient({protocol::kRegisterApp, "self", "private_b"}, "--leave");
    ASSERT_EQ(client.answer, "sent");
    ASSERT_TRUE(waitForEnd(client.pid(), 60)) << "the client did not leave";
    client.kill();
    callDaemon(protocol::kDaemonVersionNumber);
    // Its process can be neither vouched for nor watched: no registration, so SIGTERM has nothing to give back.
    EXPECT_EQ(terminateDaemon(), 0);
    for (const auto& uid : defaultsSeen())
        EXPECT_EQ(uid, "MBWAudioCapture:3");
}

TEST_F(DaemonOnPrivateBus, OnlyTheClientItselfCanUnregister) {
    Client& client = startClient({protocol::kRegisterApp, "self", "private_b"});
    ASSERT_EQ(client.answer, "ok");
    Client& other = startClient({protocol::kUnregisterApp, QString::number(client.pid())});
    EXPECT_EQ(other.answer, "org.freedesktop.DBus.Error.AccessDenied");
    client.kill();
    EXPECT_TRUE(waitForDefault("private_b"));
}

TEST_F(DaemonOnPrivateBus, SigtermPutsTheOutputBackAndExitsWithZero) {
    Client& client = startClient({protocol::kRegisterApp, "self", "private_b"});
    ASSERT_EQ(client.answer, "ok");
    callDaemon(protocol::kDaemonVersionNumber);
    EXPECT_EQ(terminateDaemon(), 0);
    EXPECT_TRUE(waitForDefault("private_b"));
}

// The session's bus goes (the user logged out of a session with no service manager to end the daemon): a daemon
// with no application registered ends with it; one still watching an application stays to give its output back
// when that application ends.
TEST_F(DaemonOnPrivateBus, TheBusGoingEndsADaemonWithNothingToWatch) {
    ASSERT_EQ(callDaemon(protocol::kDaemonVersionNumber).type(), QDBusMessage::ReplyMessage);
    ASSERT_GT(daemonPid, 0);
    QDBusConnection::disconnectFromBus(connection->name());
    connection.reset();
    bus.end(SIGTERM);
    ASSERT_TRUE(waitForEnd(daemonPid, 60)) << "the daemon outlived its bus";
    int status = -1;
    EXPECT_EQ(::waitpid(daemonPid, &status, 0), daemonPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    daemonPid = 0;
}

TEST_F(DaemonOnPrivateBus, ADaemonWatchingAnApplicationOutlivesItsBus) {
    Client& client = startClient({protocol::kRegisterApp, "self", "private_b"});
    ASSERT_EQ(client.answer, "ok");
    ASSERT_EQ(callDaemon(protocol::kDaemonVersionNumber).type(), QDBusMessage::ReplyMessage);
    QDBusConnection::disconnectFromBus(connection->name());
    connection.reset();
    bus.end(SIGTERM);
    client.kill();
    EXPECT_TRUE(waitForDefault("private_b")) << "the output was not given back after the bus went";
}

// Runs `program` with `arguments` (standard output and error the test's own) and waits for it; its exit status, or
// -1 when it could not run or did not exit.
int runToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> entries(extraEnvironment);
    for (char** entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

constexpr const char* kInNamespace = "MBW_DAEMON_TEST_IN_PID_NAMESPACE";

// The bus names the process that opened a connection; a child that inherited the connection outlives it, and the
// identifier can then be handed to an unrelated process. Registering that identifier must not make the daemon
// watch the unrelated process. Identifiers are handed out again on purpose only in a process namespace of the
// test's own, so the test runs itself again inside one.
TEST_F(DaemonOnPrivateBus, AConnectionOutlivingItsOpenerCannotRegisterAnIdentifierTakenOver) {
#ifdef __SANITIZE_THREAD__
    // The client that keeps the connection is a GLib program, and GLib's own thread hand-offs are invisible to
    // ThreadSanitizer (GLib is not instrumented): it reports races inside GLib. The plain and AddressSanitizer runs
    // take this test.
    GTEST_SKIP() << "GLib client under ThreadSanitizer";
#endif
    if (qEnvironmentVariableIsEmpty(kInNamespace)) {
        const std::vector<std::string> namespaces{"--user", "--map-root-user", "--pid", "--fork", "--mount-proc"};
        std::vector<std::string> probe(namespaces);
        probe.push_back("true");
        if (runToEnd("unshare", probe) != 0)
            GTEST_SKIP() << "no user and process namespaces here";
        std::vector<std::string> inner(namespaces);
        inner.push_back(QCoreApplication::applicationFilePath().toStdString());
        inner.push_back("--gtest_filter=DaemonOnPrivateBus.AConnectionOutlivingItsOpenerCannotRegisterAnIdentifierTakenOver");
        EXPECT_EQ(runToEnd("unshare", inner, {std::string(kInNamespace) + "=1"}), 0);
        return;
    }
    // The daemon runs, and hears of every connection from now on.
    ASSERT_EQ(callDaemon(protocol::kDaemonVersionNumber).type(), QDBusMessage::ReplyMessage);

    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string program = DAEMON_INHERITED_CLIENT;
    std::string socketPath = (folder.path() + "/bus").toStdString();
    std::string uid = "private_b";
    char* argv[] = {program.data(), socketPath.data(), uid.data(), nullptr};
    pid_t opener = -1;
    ASSERT_EQ(::posix_spawn(&opener, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    FILE* lines = ::fdopen(output[0], "r");
    char line[256] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, lines));
    int openerSeen = 0;
    pid_t keeper = -1;
    ASSERT_EQ(std::sscanf(line, "ready %d %d", &openerSeen, &keeper), 2) << line;
    ASSERT_EQ(openerSeen, opener);
    // The opener has ended; its identifier is free once it is reaped.
    ASSERT_EQ(::waitpid(opener, nullptr, 0), opener);

    // The next clock tick, so that the process below starts visibly after the connection was seen; then the
    // opener's identifier handed to an unrelated process.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const long tick = 1000000000L / ::sysconf(_SC_CLK_TCK);
    const long long seen = (now.tv_sec * 1000000000LL + now.tv_nsec) / tick;
    do
        ::clock_gettime(CLOCK_BOOTTIME, &now);
    while ((now.tv_sec * 1000000000LL + now.tv_nsec) / tick == seen);
    {
        QFile last("/proc/sys/kernel/ns_last_pid");
        ASSERT_TRUE(last.open(QIODevice::WriteOnly));
        last.write(QByteArray::number(opener - 1));
    }
    Client& unrelated = *clients.emplace_back(std::make_unique<Client>());
    ASSERT_TRUE(unrelated.process.start("sleep", {"600"}));
    ASSERT_EQ(unrelated.pid(), opener) << "the identifier went elsewhere";

    ASSERT_EQ(::kill(keeper, SIGUSR1), 0);
    ASSERT_TRUE(std::fgets(line, sizeof line, lines));
    EXPECT_EQ(std::string(line), "org.freedesktop.DBus.Error.AccessDenied\n");
    std::fclose(lines);
    ::kill(keeper, SIGKILL);
    ::waitpid(keeper, nullptr, 0);
    // After SIGTERM the daemon gives back the device of a registration it holds: there must be none.
    EXPECT_EQ(terminateDaemon(), 0);
    for (const auto& device : defaultsSeen())
        EXPECT_EQ(device, "MBWAudioCapture:3");
}

// The user unit as the installer writes it (the daemon built here, version 1), in a folder of its own.
QString writtenUnit(const QTemporaryDir& folder) {
    QFile unitTemplate(DAEMON_UNIT_TEMPLATE);
    if (!unitTemplate.open(QIODevice::ReadOnly))
        return {};
    QString unit = QString::fromUtf8(unitTemplate.readAll());
    unit.replace("@MBW_AUDIO_DAEMON_EXECUTABLE@", DAEMON_PROGRAM).replace("@MBW_AUDIO_DAEMON_VERSION@", "1");
    const QString path = folder.path() + "/" + protocol::kServiceName + ".service";
    QFile written(path);
    if (!written.open(QIODevice::WriteOnly) || written.write(unit.toUtf8()) < 0)
        return {};
    return path;
}

// The score systemd gives the unit as a user unit, read offline as the user manager would read it (it wants a
// runtime folder of the user's, a fresh one here), and what systemd-analyze verify says of it.
struct UnitAssessment {
    double exposure = -1;
    QString report;
    QString verified;
    int verifyExitCode = -1;
};

UnitAssessment assess(const QString& unitPath) {
    UnitAssessment assessment;
    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    QProcess security;
    security.setProcessEnvironment(environment);
    security.setProcessChannelMode(QProcess::MergedChannels);
    security.start("systemd-analyze", {"security", "--user", "--offline=true", unitPath});
    if (!security.waitForFinished(60000))
        return assessment;
    assessment.report = QString::fromUtf8(security.readAll());
    const QRegularExpressionMatch level =
        QRegularExpression("Overall exposure level for \\S+: (\\d+\\.\\d+)").match(assessment.report);
    if (level.hasMatch())
        assessment.exposure = level.captured(1).toDouble();
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start("systemd-analyze", {"verify", unitPath});
    if (verify.waitForFinished(60000)) {
        assessment.verified = QString::fromUtf8(verify.readAll());
        assessment.verifyExitCode = verify.exitCode();
    }
    return assessment;
}

// The daemon runs as its user and only that user's bus reaches it; its unit confines it to what it needs: its
// user's bus and audio server over local sockets, its clients' entries under /proc, files read-only, no
// capabilities, no network, no code made at run time and none of the privileged, clock, kernel or scheduling calls.
// systemd's own assessment of it as a user unit rates it "SAFE".
TEST(DaemonUserUnit, ConfinedToWhatItNeeds) {
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        GTEST_SKIP() << "no systemd-analyze here";
    QTemporaryDir folder;
    const QString unitPath = writtenUnit(folder);
    ASSERT_FALSE(unitPath.isEmpty());
    QFile unitFile(unitPath);
    ASSERT_TRUE(unitFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(unitFile.readAll()).split('\n');
    for (const char* setting :
         {"NoNewPrivileges=yes", "PrivateUsers=yes", "CapabilityBoundingSet=", "PrivateNetwork=yes",
          "RestrictAddressFamilies=AF_UNIX", "ProtectSystem=strict", "ProtectHome=read-only", "PrivateTmp=yes",
          "PrivateDevices=yes", "MemoryDenyWriteExecute=yes", "SystemCallFilter=@system-service",
          "SystemCallFilter=~@clock @cpu-emulation @debug @module @mount @obsolete @privileged @raw-io @reboot "
          "@resources @swap",
          "SystemCallErrorNumber=EPERM", "UMask=0077", "KeyringMode=private"})
        EXPECT_TRUE(lines.contains(setting)) << setting;
    // Nothing it writes: no folder is made writable for it.
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith("ReadWritePaths=")) << line.toStdString();

    const UnitAssessment assessment = assess(unitPath);
    ASSERT_GE(assessment.exposure, 0) << assessment.report.toStdString();
    // 9.6 without any confinement, 5.9 with what works without a user namespace alone.
    EXPECT_LE(assessment.exposure, 2.0) << assessment.report.toStdString();
    EXPECT_EQ(assessment.verified.toStdString(), "");
    EXPECT_EQ(assessment.verifyExitCode, 0);
}

} // namespace
