// Stands in for the audio daemon where the session bus starts it from an installed activation file: owns the
// daemon's name on the bus that started it until it is ended. (The daemon itself would reach for an audio server
// from the bus's environment.)
#include "HelperCommon/DaemonProtocol.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::ActivationBus, QStringLiteral("starter"));
    if (!bus.isConnected() || !bus.registerService(QString::fromLatin1(MBWAudioDaemonProtocol::kServiceName))) {
        std::fprintf(stderr, "daemon stand-in: cannot own the daemon's name: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    return QCoreApplication::exec();
}
