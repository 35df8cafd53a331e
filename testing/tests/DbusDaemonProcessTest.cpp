// A test's own dbus-daemon, left behind by a test that died before it could stop it (a sanitizer's report ends the
// process at once), must not keep the test runner waiting: CTest reads a test's output until every holder of its
// pipe has closed it.
#include "testing/DbusDaemonProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

TEST(DbusDaemonProcess, ADaemonLeftBehindHoldsNoneOfTheTestsOutput) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString config = folder.path() + QStringLiteral("/bus.conf");
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow own=\"*\"/></policy>"
                                  "</busconfig>\n")
                       .arg(folder.path())
                       .toUtf8());
    }
    int output[2];
    int told[2];
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // The dying test: its output is the runner's pipe; it starts a bus and ends without stopping it.
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        ::close(output[0]);
        ::close(output[1]);
        pid_t daemon = -1;
        QString address;
        QString error;
        testing_support::spawnDbusDaemon(config, environ, {}, &daemon, &address, &error);
        (void)!::write(told[1], &daemon, sizeof daemon);
        ::_exit(0);
    }
    ::close(output[1]);
    ::close(told[1]);
    pid_t daemon = -1;
    ASSERT_EQ(::read(told[0], &daemon, sizeof daemon), ssize_t(sizeof daemon));
    ::close(told[0]);
    ::waitpid(test, nullptr, 0);
    ASSERT_GT(daemon, 0) << "the bus did not start";
    // The runner's view: the output ends once the test has.
    pollfd readable{output[0], POLLIN, 0};
    bool ended = false;
    while (::poll(&readable, 1, 5000) > 0) {
        char buffer[256];
        if (::read(output[0], buffer, sizeof buffer) <= 0) {
            ended = true;
            break;
        }
    }
    ::close(output[0]);
    ::kill(daemon, SIGTERM);
    EXPECT_TRUE(ended) << "the daemon left behind still holds the test's output";
}

} // namespace
