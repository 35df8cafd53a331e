// Entry point. The application's windows are not built yet: it sets up logging, says so and exits.
#include "MBWShared2/Logging/Logging.h"
#include "MBWShared2/Serial/Serial.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Bundle.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto bundle = platform::Bundle::main();
    QCoreApplication::setApplicationName(bundle.displayName().value_or(bundle.identifier()));
    QCoreApplication::setApplicationVersion(bundle.version());

    mbw::Serial::registerDefaults(*platform::UserDefaults::standard());

    auto log = mbw::Logging::loggerWithID("app");
    mbw::Logging::shared()->loggingEnabled(*log, true);
    log->info("{} {} started", QCoreApplication::applicationName(), bundle.version());

    std::printf("%s %s: the workspace, presentation and controller windows are not built yet.\n",
                qPrintable(QCoreApplication::applicationName()), qPrintable(bundle.version()));
    return 0;
}
