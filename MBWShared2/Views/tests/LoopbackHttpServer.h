#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for web tests: fixed responses by path, one request per connection, and a
// record of the paths asked for. Main thread (it runs on the event loop).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>

namespace testing_support {

class LoopbackHttpServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray location; // for redirects
    };

    LoopbackHttpServer();

    void route(const QByteArray& path, Response response) { routes_.insert(path, std::move(response)); }
    void route(const QByteArray& path, const QByteArray& html) { route(path, Response{200, html}); }

    QUrl url(const QByteArray& path) const;
    // "http://127.0.0.1:port"
    QByteArray origin() const;
    const QList<QByteArray>& requestedPaths() const { return requested_; }

private:
    void answer(QTcpSocket* socket, const QByteArray& request);

    QTcpServer server_;
    QHash<QByteArray, Response> routes_;
    QList<QByteArray> requested_;
};

} // namespace testing_support
