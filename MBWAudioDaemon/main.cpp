// The per-user audio daemon: gives a registered client's output device back as the default output when that client
// ends. Started by the session bus on the first call to its name (through the user's service manager where one
// runs, else by the program itself); it ends 15 seconds after its last client is gone, when its bus goes while no
// client is registered, and on SIGTERM once it has put the output back.
#include "MBWAudioDaemon/Service/ServiceDelegate.h"

#include "HelperCommon/DaemonProtocol.h"
#include "MBWShared2/Logging/Logging.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include <QCoreApplication>
#include <QDBusConnection>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Its log lines are the daemon's only trace: to standard error, which the service manager keeps.
    mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
    mbw::Logging::shared()->loggingEnabled("app", true);
    mbw::stash::LoggingBridge::setAllLoggersToLevel(3);
    // Connect to the audio server now, so that its devices are known by the first check.
    mbw::stash::AudioDevice::initialize();

    mbw::daemon::ServiceDelegate delegate(QDBusConnection::sessionBus(),
                                          [](int status) { QCoreApplication::exit(status); });
    QString error;
    if (!delegate.listen(&error)) {
        MBW_APP_LOG(1, "Cannot listen for connections: %s", error.toUtf8().constData());
        return 1;
    }
    MBW_APP_LOG(3, "Listening for connections with %s", MBWAudioDaemonProtocol::kServiceName);
    const int status = QCoreApplication::exec();
    MBW_APP_LOG(3, "About to exit!");
    return status;
}
