/*
 * Takes HTTP requests over loopback sockets, keeps each one once it is complete and replies
 * without a body, all through signals on one event loop. Accepting a connection gives it a buffer,
 * and incoming data fills that buffer until a request is whole; the request is recorded before a
 * reply is chosen. The reply depends on state shared by all connections: a pending redirect goes
 * first, then the set status, or silence. The two free functions at the end run the event loop,
 * without which nothing here moves.
 */
#include "LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTimer>

namespace mbw::testing {
namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    // Port 0 lets the system pick a free port, so several servers can run side by side; url()
    // reads the chosen port back.
    server_.listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    server_.close();
    // abort() can emit disconnected, whose handler removes the socket from buffers_; keys() is a
    // copy, so the loop does not notice. This has to happen while buffers_ still exists, as the
    // QObject base deletes the child sockets only later.
    for (QTcpSocket* socket : buffers_.keys())
        socket->abort();
}

QUrl LoopbackHttpServer::url(const QString& path) const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(server_.serverPort());
    url.setPath(path);
    return url;
}

void LoopbackHttpServer::answerWith(int status) {
    status_ = status;
    answer_ = true;
}

void LoopbackHttpServer::neverAnswer() { answer_ = false; }

void LoopbackHttpServer::redirectNext(const QUrl& location) { redirect_ = location; }

void LoopbackHttpServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        buffers_.insert(socket, QByteArray());
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // Every complete request in the buffer (a kept-alive connection may carry several).
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.target = start.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers[name] = value;
            if (name == "content-length")
                length = value.toLongLong();
        }
        // Nothing is taken from the buffer until the body is whole; the next readyRead parses the
        // headers again. With the blank line at 100 and a length of 20, that takes 124 bytes.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        requests_.push_back(std::move(request));
        // Tested before answer_, so a redirect goes out even after neverAnswer(), and only once.
        if (!redirect_.isEmpty()) {
            socket->write("HTTP/1.1 307 " + reason(307) + "\r\nLocation: " + redirect_.toEncoded() +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            redirect_.clear();
            socket->disconnectFromHost();
            return;
        }
        if (answer_) {
            socket->write("HTTP/1.1 " + QByteArray::number(status_) + ' ' + reason(status_) +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
    }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    QTimer wake; // makes sure the wait below ends by the limit
    wake.setSingleShot(true);
    wake.start(limit);
    while (!done()) {
        // done() is tried first, so a condition that comes true just at the limit still counts.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void handlePendingEvents() {
    // A few rounds: handling one event (a connection) may make the next ready (its data).
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

} // namespace mbw::testing
