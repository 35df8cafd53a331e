// The privileged helper tool, started by the system bus for a call to its name. It takes no options and reads no
// settings: what it writes and where are fixed when it is built.
#include "MBWAudioHelperTool/HelperTool/HelperTool.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <chrono>
#include <cstdio>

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
    QString error;
    if (!tool.run(&error)) {
        std::fprintf(stderr, "MBWAudioHelperTool: %s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
