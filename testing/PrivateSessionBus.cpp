/*
 * Runs a message bus in a temporary folder that holds its socket, configuration, log and
 * activation files. start() writes the configuration and builds the environment, then
 * spawnDbusDaemon() fills in daemon_ and address_, which connect() and killOwnerOf() rely on, so
 * start() comes before them. stop() ends the daemon, while the folder lasts as long as the object.
 */
#include "testing/PrivateSessionBus.h"
#include "testing/DbusDaemonProcess.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

const char* const kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Waits for `pid` (not necessarily our child) to end.
void waitForEnd(pid_t pid) {
    // waitpid() works only for our own children; a pidfd works for other processes too. Opening
    // one fails when the process is already gone, and there is then nothing to wait for.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0u));
    if (fd < 0)
        return;
    // A pidfd becomes readable when its process ends; the wait is limited to 20 s.
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    ::poll(&entry, 1, 20000);
    ::close(fd);
}

} // namespace

PrivateSessionBus::PrivateSessionBus() { QDir().mkpath(servicesFolder()); }

// Clients leave while the bus still runs, and the daemon has ended before folder_, destroyed after
// this body, removes its socket and log.
PrivateSessionBus::~PrivateSessionBus() {
    disconnectAll();
    stop();
}

// The file is named after the service, so a second call for the same name replaces the first.
bool PrivateSessionBus::addActivation(const QString& name, const QString& program) {
    const QString text = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, program);
    return writeFile(servicesFolder() + QLatin1Char('/') + name + QStringLiteral(".service"), text.toUtf8());
}

bool PrivateSessionBus::start(QString* error, const std::vector<std::string>& environment) {
    const QString listen = QStringLiteral("unix:path=") + folder_.path() + QStringLiteral("/bus");
    const QString config = folder_.path() + QStringLiteral("/bus.conf");
    if (!writeFile(config, QString::fromLatin1(kConfig).arg(listen, servicesFolder()).toUtf8())) {
        *error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    std::vector<std::string> entries;
    // The inherited bus address is dropped, not just followed by ours: getenv() takes the first
    // match, so programs would find the user's bus.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        if (text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            entries.push_back(text);
    }
    entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + listen.toStdString());
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // These pointers lead into the strings of `entries`, which must not change from here until the
    // spawn.
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const QByteArray logPath = QFile::encodeName(folder_.path() + QStringLiteral("/bus.log"));
    if (!spawnDbusDaemon(config, envp.data(), logPath, &daemon_, &address_, error))
        return false;
    return true;
}

QString PrivateSessionBus::log() const {
    QFile file(folder_.path() + QStringLiteral("/bus.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QDBusConnection PrivateSessionBus::connect(const QString& role) {
    // Qt's connection names are process-wide and a repeated one returns the existing connection,
    // so all objects share the counter: roles "a" and "b" give session-test-a-1 and
    // session-test-b-2.
    static int counter = 0;
    const QString name = QStringLiteral("session-test-%1-%2").arg(role).arg(++counter);
    connections_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

void PrivateSessionBus::disconnectAll() {
    // The list is emptied as it is taken, so the destructor's call after an explicit one closes
    // nothing twice.
    for (const QString& name : std::exchange(connections_, {}))
        QDBusConnection::disconnectFromBus(name);
}

bool PrivateSessionBus::killOwnerOf(const QString& name) {
    if (daemon_ <= 0)
        return false;
    pid_t pid = 0;
    {
        // `bus` must go out of scope before disconnectFromBus(): Qt keeps a connection open while
        // an object still refers to it.
        const QString connectionName = QStringLiteral("session-test-killer");
        QDBusConnection bus = QDBusConnection::connectToBus(address_, connectionName);
        const QDBusReply<uint> owner = bus.interface()->servicePid(name);
        if (owner.isValid())
            pid = pid_t(owner.value());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("session-test-killer"));
    // A pid of 0 means no owner was found; kill() with 0 would signal our own process group.
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0)
        return false;
    waitForEnd(pid);
    return true;
}

void PrivateSessionBus::stop() {
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        // Makes a later stop(), such as the destructor's, do nothing.
        daemon_ = -1;
    }
}

} // namespace testing_support
