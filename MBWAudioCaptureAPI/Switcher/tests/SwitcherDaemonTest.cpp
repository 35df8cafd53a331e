// An application switched to the capture sink and then killed outright: the per-user daemon, started by a private
// session bus from its activation file, or by the application itself where the user has no service manager, gives
// the user's output back on a private audio server.
#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "HelperCommon/DaemonProtocol.h"

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include "testing/PrivateSessionBus.h"
#include "testing/SpawnedProgram.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <thread>

#include <unistd.h>

namespace {

using testing_support::pactl;

const QString kRealSink = QStringLiteral("private_real");

// The audio server's start-up line loading the capture sink with the arguments the daemon gives it.
QStringList loadingTheCaptureSink() {
    return {QStringLiteral("load-module %1 %2")
                .arg(QString::fromLatin1(mbw::kCaptureSinkModule),
                     QString::fromStdString(mbw::captureSinkModuleArguments()))};
}

std::string defaultSink(const QString& server) {
    const auto answer = pactl(server, {"get-default-sink"});
    return answer ? answer->trimmed().toStdString() : std::string();
}

bool waitForDefault(const QString& server, const std::string& sink, int seconds = 30) {
    for (int attempt = 0; attempt < seconds * 10; ++attempt) {
        if (defaultSink(server) == sink)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(SwitcherWithDaemon, AnApplicationKilledWhileSwitchedGetsTheRealOutputBackThroughTheDaemon) {
    testing_support::PrivatePulseServer pulse{{kRealSink}, loadingTheCaptureSink()};
    ASSERT_TRUE(pulse.start()) << pulse.log().toStdString();
    testing_support::PrivateSessionBus bus;
    ASSERT_TRUE(bus.addActivation(MBWAudioDaemonProtocol::kServiceName, DAEMON_PROGRAM));
    QString error;
    ASSERT_TRUE(bus.start(&error, {"PULSE_SERVER=" + pulse.address().toStdString()})) << error.toStdString();

    testing_support::Spawned child;
    ASSERT_TRUE(child.start(SWITCHER_TEST_CHILD, {pulse.address().toStdString(), bus.address().toStdString()}));
    ASSERT_EQ(child.readLine(120), "registered") << bus.log().toStdString();
    EXPECT_EQ(defaultSink(pulse.address()), mbw::kCaptureSinkName);

    child.end(SIGKILL);
    EXPECT_TRUE(waitForDefault(pulse.address(), kRealSink.toStdString())) << bus.log().toStdString();
    bus.killOwnerOf(MBWAudioDaemonProtocol::kServiceName);
}

// The parent's id of a process, from /proc; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toInt()) : 0;
}

// No service manager of the user's, and a bus with no activation file for the daemon (or one that would start it
// without the application's audio server): the application starts the daemon itself, outside its own session and
// process group and not as its child, so that killing the application's whole process group leaves the daemon to
// give the output back.
TEST(SwitcherWithDaemon, WithoutAServiceManagerTheApplicationStartsTheDaemonThatOutlivesItsProcessGroup) {
    testing_support::PrivatePulseServer pulse{{kRealSink}, loadingTheCaptureSink()};
    ASSERT_TRUE(pulse.start()) << pulse.log().toStdString();
    testing_support::PrivateSessionBus bus;
    QString error;
    // The bus knows another audio server, or none: only the application's own environment names this one.
    ASSERT_TRUE(bus.start(&error, {"PULSE_SERVER=unix:/nonexistent/native"})) << error.toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A runtime folder where no service manager listens, and no unit installed.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("runtime"))));
    const std::vector<std::string> environment{
        "XDG_RUNTIME_DIR=" + home.filePath(QStringLiteral("runtime")).toStdString(),
        "XDG_CONFIG_HOME=" + home.filePath(QStringLiteral("config")).toStdString(),
        "XDG_DATA_HOME=" + home.filePath(QStringLiteral("data")).toStdString(),
        "PULSE_SERVER=" + pulse.address().toStdString(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus.address().toStdString()};

    testing_support::Spawned child;
    ASSERT_TRUE(child.start(SWITCHER_TEST_CHILD,
                            {pulse.address().toStdString(), bus.address().toStdString(), "-", DAEMON_PROGRAM},
                            environment, home.filePath(QStringLiteral("child.log")).toStdString()));
    const auto childLog = [&] {
        QFile log(home.filePath(QStringLiteral("child.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
    };
    ASSERT_EQ(child.readLine(120), "registered") << bus.log().toStdString();
    EXPECT_EQ(defaultSink(pulse.address()), mbw::kCaptureSinkName);

    QDBusConnection test = bus.connect(QStringLiteral("test"));
    const QDBusReply<uint> owner = test.interface()->servicePid(QString::fromLatin1(MBWAudioDaemonProtocol::kServiceName));
    ASSERT_TRUE(owner.isValid()) << "the daemon is not on the bus: " << childLog() << bus.log().toStdString();
    const pid_t daemon = pid_t(owner.value());
    EXPECT_NE(::getsid(daemon), ::getsid(child.pid()));
    EXPECT_NE(::getpgid(daemon), ::getpgid(child.pid()));
    EXPECT_NE(parentOf(daemon), child.pid());

    // The application's job ends as a terminal ends it: its whole process group, outright.
    ASSERT_EQ(::kill(-child.pid(), SIGKILL), 0);
    child.end(SIGKILL);
    EXPECT_TRUE(waitForDefault(pulse.address(), kRealSink.toStdString())) << bus.log().toStdString();
    EXPECT_EQ(::kill(daemon, 0), 0) << "the daemon did not outlive the application";
    bus.killOwnerOf(MBWAudioDaemonProtocol::kServiceName);
}

} // namespace
