/*
 * Serves fixed responses to tests over loopback. Signals drive all of it: a new connection is
 * wired up, its bytes are gathered until the headers end, and answer() then records the path,
 * looks it up and writes the reply. Nothing is answered unless the event loop runs, and a route
 * must be in place before its request arrives.
 */
#include "LoopbackHttpServer.h"

#include <QTcpSocket>

namespace testing_support {
namespace {

QByteArray reasonFor(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    // With no port given the system picks a free one; origin() reads it back from the server.
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Headers only: the tests send no bodies.
                const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                // A request may arrive in pieces, so the bytes so far stay on the socket itself,
                // and each connection has its own buffer.
                socket->setProperty("request", request);
                if (request.contains("\r\n\r\n"))
                    answer(socket, request);
            });
        }
    });
}

QUrl LoopbackHttpServer::url(const QByteArray& path) const {
    return QUrl(QString::fromLatin1(origin() + path));
}

QByteArray LoopbackHttpServer::origin() const {
    return "http://127.0.0.1:" + QByteArray::number(server_.serverPort());
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const QByteArray& request) {
    // "GET /a?x=1 HTTP/1.1" gives "/a?x=1": the query belongs to the lookup key, so a route for
    // "/a" does not match and the reply is 404, yet the path is still recorded.
    const QByteArray path = request.split(' ').value(1);
    requested_.append(path);
    const Response response = routes_.value(path, Response{404, QByteArray()});
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonFor(response.status) + "\r\n";
    reply += "Content-Type: " + response.contentType + "\r\n";
    if (!response.location.isEmpty())
        reply += "Location: " + response.location + "\r\n";
    reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    reply += response.body;
    socket->write(reply);
    // Closes only after the pending bytes are written; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}

} // namespace testing_support
