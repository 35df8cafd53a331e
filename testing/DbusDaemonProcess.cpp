#include "testing/DbusDaemonProcess.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

namespace testing_support {

bool spawnDbusDaemon(const QString& configPath, char* const* envp, const QByteArray& logPath, pid_t* pid,
                     QString* address, QString* error) {
    *pid = -1;
    int addressPipe[2];
    if (::pipe2(addressPipe, O_CLOEXEC) != 0) {
        *error = QStringLiteral("no pipe");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, addressPipe[1], 3);
    // Not the test's own output: a daemon left behind by a test that died (a sanitizer's report ends it at once)
    // would hold the test runner's pipe open, and the runner would wait for it until the test's time ran out.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.isEmpty() ? "/dev/null" : logPath.constData(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    const QByteArray configArgument = QFile::encodeName(QStringLiteral("--config-file=") + configPath);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArgument.constData()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address=3"), nullptr};
    const int spawned = ::posix_spawnp(pid, "dbus-daemon", &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(addressPipe[1]);
    if (spawned != 0) {
        *pid = -1;
        ::close(addressPipe[0]);
        *error = QStringLiteral("cannot start dbus-daemon");
        return false;
    }
    QByteArray line;
    pollfd readable{addressPipe[0], POLLIN, 0};
    while (!line.contains('\n') && ::poll(&readable, 1, 60000) > 0) {
        char buffer[256];
        const ssize_t got = ::read(addressPipe[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, got);
    }
    ::close(addressPipe[0]);
    if (!line.contains('\n')) {
        *error = QStringLiteral("dbus-daemon did not give its address");
        return false;
    }
    *address = QString::fromUtf8(line).trimmed();
    return true;
}

} // namespace testing_support
