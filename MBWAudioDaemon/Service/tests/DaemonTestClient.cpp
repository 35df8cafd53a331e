// A client process of the daemon for the bus tests: makes one call on the bus at ADDRESS and prints "ok" or the
// error's name, then, with --stay, waits to be killed. With --leave it does not wait for the answer: it makes sure
// the bus has the call, prints "sent" and ends.
//   usage: MBWAudioDaemonTestClient ADDRESS registerApp|unregisterApp PID|self [UID] [--stay|--leave]
#include "HelperCommon/DaemonProtocol.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool stay = arguments.removeAll("--stay") > 0;
    const bool leave = arguments.removeAll("--leave") > 0;
    if (arguments.size() < 3)
        return 2;
    const QString method = arguments[1];
    const int pid = arguments[2] == "self" ? int(::getpid()) : arguments[2].toInt();
    auto connection = QDBusConnection::connectToBus(arguments[0], "client");
    namespace protocol = MBWAudioDaemonProtocol;
    auto call = QDBusMessage::createMethodCall(protocol::kServiceName, protocol::kObjectPath, protocol::kInterface,
                                               method);
    call << pid;
    if (method == protocol::kRegisterApp)
        call << arguments.value(3);
    if (leave) {
        connection.send(call);
        // The bus answers in order: once it has answered this, it has the call above.
        connection.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetId"),
                        QDBus::Block, 30000);
        std::printf("sent\n");
        return 0;
    }
    const QDBusMessage reply = connection.call(call, QDBus::Block, 30000);
    const QByteArray answer = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName().toUtf8() : "ok";
    std::printf("%s\n", answer.constData());
    std::fflush(stdout);
    while (stay)
        ::pause();
    return 0;
}
