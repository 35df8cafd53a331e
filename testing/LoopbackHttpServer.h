#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: records each request, and answers it from a route for its path,
// else with a set status (200 at first); it can also redirect the next request or never answer at all. One answer
// per connection. Runs on the thread that made it, through its event loop.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

class QTcpSocket;

namespace testing_support {

class LoopbackHttpServer final : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        std::map<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/html; charset=utf-8"; // none sent when empty
        QByteArray location;                                 // for redirects
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // http://127.0.0.1:<port><path>; `path` may carry a query.
    QUrl url(const QByteArray& path = "/") const;
    // "http://127.0.0.1:<port>"
    QByteArray origin() const;

    // Answers requests for `path` (the request target, to the letter) with `response` from now on.
    void route(const QByteArray& path, Response response) { routes_.insert(path, std::move(response)); }
    void route(const QByteArray& path, const QByteArray& html) { route(path, Response{200, html}); }
    // Answers requests for `path` whatever their query (one the client makes up from the machine it runs on), where
    // no route above matches the whole target.
    void routeAnyQuery(const QByteArray& path, Response response) { anyQueryRoutes_.insert(path, std::move(response)); }

    // The status, with an empty body, of every answer from now on to a path with no route (200 at first).
    void answerWith(int status);
    // Reads requests but never answers them.
    void neverAnswer();
    // Answers the next request with "307 Temporary Redirect" to `location`; the ones after it as before.
    void redirectNext(const QUrl& location);

    const std::vector<Request>& requests() const { return requests_; }
    // The target of each request, in order.
    QList<QByteArray> requestedPaths() const;

private:
    void accept();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Response& response);

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QHash<QByteArray, Response> routes_;
    QHash<QByteArray, Response> anyQueryRoutes_;
    std::vector<Request> requests_;
    int status_ = 200;
    bool answer_ = true;
    QUrl redirect_;
};

// Runs the calling thread's event loop until `done` is true or `limit` has passed; false on time-out. Looks at `done`
// after each event and every 10 ms, so a change no event announces (another thread's) is seen too. On a thread with
// no event loop it only sleeps between looks. The default limit is far above what anything awaited takes here: on a
// loaded machine a step of half a second can take ten, and a wait that ends on its condition costs nothing more.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Handles whatever events are already waiting, without waiting for more.
void handlePendingEvents();

} // namespace testing_support
