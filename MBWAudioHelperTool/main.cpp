// The privileged helper tool, started by the system bus for a call to its name. It takes no options and reads no
// settings: what it writes and where are fixed when it is built.
#include "MBWAudioHelperTool/HelperTool/HelperTool.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM reaches the event loop through this pipe: the handler only writes to it.
int stopPipe[2] = {-1, -1};

extern "C" void onTerminate(int) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], "x", 1);
    errno = saved;
}

} // namespace

int main(int, char** argv) {
    // Nothing from the command line reaches Qt either.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "MBWAudioHelperTool: no system bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    mbw::HelperTool tool(bus, "/", MBW_PACKAGE_SNIPPET_FOLDER, std::chrono::minutes(1));
    QObject::connect(&tool, &mbw::HelperTool::idle, &app, &QCoreApplication::quit);

    // systemd stops the tool with SIGTERM (as soon as it gives up its name, and at shutdown): the callers in
    // progress are answered and their checks withdrawn from polkit before it ends.
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("MBWAudioHelperTool: pipe2");
        return 1;
    }
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &tool, [&tool] {
        char drained[16];
        while (::read(stopPipe[0], drained, sizeof drained) > 0) {
        }
        tool.stop();
    });
    struct sigaction terminate {};
    terminate.sa_handler = onTerminate;
    sigemptyset(&terminate.sa_mask);
    terminate.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &terminate, nullptr) != 0) {
        std::perror("MBWAudioHelperTool: sigaction");
        return 1;
    }

    QString error;
    if (!tool.run(&error)) {
        std::fprintf(stderr, "MBWAudioHelperTool: %s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
