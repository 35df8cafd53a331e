#include "testing/LoopbackHttpServer.h"

#include <algorithm>
#include <thread>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTimer>

namespace testing_support {
namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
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
    server_.listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    server_.close();
    for (QTcpSocket* socket : buffers_.keys())
        socket->abort();
}

QUrl LoopbackHttpServer::url(const QByteArray& path) const { return QUrl(QString::fromLatin1(origin() + path)); }

QByteArray LoopbackHttpServer::origin() const {
    return "http://127.0.0.1:" + QByteArray::number(server_.serverPort());
}

void LoopbackHttpServer::answerWith(int status) {
    status_ = status;
    answer_ = true;
}

void LoopbackHttpServer::neverAnswer() { answer_ = false; }

void LoopbackHttpServer::redirectNext(const QUrl& location) { redirect_ = location; }

QList<QByteArray> LoopbackHttpServer::requestedPaths() const {
    QList<QByteArray> paths;
    for (const Request& request : requests_)
        paths.append(request.target);
    return paths;
}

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
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        const QByteArray target = request.target;
        requests_.push_back(std::move(request));
        if (!redirect_.isEmpty()) {
            const QByteArray location = redirect_.toEncoded();
            redirect_.clear();
            answer(socket, Response{307, {}, {}, location});
            return;
        }
        if (answer_) {
            auto route = routes_.constFind(target);
            if (route == routes_.constEnd()) {
                const qsizetype query = target.indexOf('?');
                route = anyQueryRoutes_.constFind(query < 0 ? target : target.first(query));
                if (route == anyQueryRoutes_.constEnd()) {
                    answer(socket, Response{status_, {}, {}, {}});
                    return;
                }
            }
            answer(socket, *route);
            return;
        }
    }
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const Response& response) {
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        reply += "Content-Type: " + response.contentType + "\r\n";
    if (!response.location.isEmpty())
        reply += "Location: " + response.location + "\r\n";
    reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    reply += response.body;
    socket->write(reply);
    socket->disconnectFromHost();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    // Looks again at least this often: what `done` reads may change with no event here (another thread's write, the X
    // server's window list), and a wait for an event alone would see it only at the limit.
    constexpr qint64 kRecheckMs = 10;
    const auto nextWake = [&] {
        const qint64 left = deadline.remainingTime(); // -1: never ends
        return int(left < 0 ? kRecheckMs : std::clamp<qint64>(left, 1, kRecheckMs));
    };
    if (!QAbstractEventDispatcher::instance()) {
        // No event loop on this thread (none yet, or one already torn down): a timer cannot start and processEvents
        // returns at once, so this sleeps between looks rather than spinning.
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(nextWake()));
        }
        return true;
    }
    // Armed again each round: a timer that fired a little early would otherwise leave the next wait with nothing to
    // end it.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        wake.start(nextWake());
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void handlePendingEvents() {
    // A few rounds: handling one event (a connection) may make the next ready (its data).
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

} // namespace testing_support
