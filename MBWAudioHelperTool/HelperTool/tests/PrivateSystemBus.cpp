/*
 * Builds a throwaway message bus for tests by writing a system-bus-like configuration plus the
 * shipped helper policy into a temporary folder and running a bus daemon on it. start() must
 * succeed before connect(), which dials the address stored there. Connection names are collected
 * as they are made, so disconnectAll() can drop them together, and destruction stops the daemon.
 */
#include "MBWAudioHelperTool/HelperTool/tests/PrivateSystemBus.h"

#include "testing/DbusDaemonProcess.h"

#include <QDBusError>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

// The system bus's default policy (as Debian's system.conf has it), then the test authority's allowances, then the
// shipped policy.
const char* const kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow own="org.freedesktop.PolicyKit1"/>
    <allow send_destination="org.freedesktop.PolicyKit1"/>
  </policy>
  <include>%1/helper.conf</include>
</busconfig>
)";

} // namespace

// Gives an empty string when the user database has no entry for the real user id.
QString currentUserName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

PrivateSystemBus::PrivateSystemBus(const QString& helperOwnerUser) : helperOwnerUser_(helperOwnerUser) {}

// The check matters because kill() with -1, the value before a start, would signal every process
// this user may signal. Waiting reaps the child and ensures it has exited before folder_,
// destroyed after this body, removes its files.
PrivateSystemBus::~PrivateSystemBus() {
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
}

bool PrivateSystemBus::start(QString* error) {
    QFile shipped(MBW_HELPER_PACKAGE_FOLDER "/dbus/com.mossbrookware.MBWAudioHelperTool.conf");
    if (!shipped.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + shipped.fileName();
        return false;
    }
    QString policy = QString::fromUtf8(shipped.readAll());
    const QString ownerRule = R"(<policy user="root">)";
    // Exactly one match is required: with none, the replacement below would silently change
    // nothing and root would stay the owner.
    if (policy.count(ownerRule) != 1) {
        *error = "the shipped bus policy has no single owner rule for root";
        return false;
    }
    policy.replace(ownerRule, QString(R"(<policy user="%1">)").arg(helperOwnerUser_));
    QFile helper(folder_.path() + "/helper.conf");
    QFile config(folder_.path() + "/bus.conf");
    if (!helper.open(QIODevice::WriteOnly) || helper.write(policy.toUtf8()) < 0 ||
        !config.open(QIODevice::WriteOnly) || config.write(QString(kConfig).arg(folder_.path()).toUtf8()) < 0) {
        *error = "cannot write the bus configuration";
        return false;
    }
    // Closing flushes Qt's write buffers, so the daemon finds both files complete when it reads
    // them.
    helper.close();
    config.close();
    return testing_support::spawnDbusDaemon(config.fileName(), environ, {}, &daemon_, &address_, error);
}

QDBusConnection PrivateSystemBus::connect(const QString& role) {
    static int counter = 0;
    // Qt keeps connection names per process, and reusing one would return the existing connection.
    // The counter is shared by all instances, so two calls with role "client" give, say,
    // test-client-1 and test-client-2.
    const QString name = QStringLiteral("test-%1-%2").arg(role).arg(++counter);
    connections_ << name;
    QDBusConnection made = QDBusConnection::connectToBus(address_, name);
    // A failure is recorded without stopping the test, and the unconnected object is still
    // returned.
    EXPECT_TRUE(made.isConnected()) << made.lastError().message().toStdString();
    return made;
}

void PrivateSystemBus::disconnectAll() {
    // The exchange empties the list first, so a repeated call does nothing.
    for (const QString& name : std::exchange(connections_, {}))
        QDBusConnection::disconnectFromBus(name);
}

} // namespace testing_support
