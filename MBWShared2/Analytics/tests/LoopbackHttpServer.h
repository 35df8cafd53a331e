#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: records each request and answers with a set status, or never
// answers at all. Runs on the thread that made it, through its event loop.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

class QTcpSocket;

namespace mbw::testing {

class LoopbackHttpServer final : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        std::map<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // http://127.0.0.1:<port><path>
    QUrl url(const QString& path = QStringLiteral("/batch")) const;

    // The status of every answer from now on (200 at first).
    void answerWith(int status);
    // Reads requests but never answers them.
    void neverAnswer();
    // Answers the next request with "307 Temporary Redirect" to `location`; the ones after it as before.
    void redirectNext(const QUrl& location);

    const std::vector<Request>& requests() const { return requests_; }

private:
    void accept();
    void read(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    std::vector<Request> requests_;
    int status_ = 200;
    bool answer_ = true;
    QUrl redirect_;
};

// Runs the calling thread's event loop until `done` is true or `limit` has passed; false on time-out. Waits for
// events, not for time: it wakes for each event and at the limit.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Handles whatever events are already waiting, without waiting for more.
void handlePendingEvents();

} // namespace mbw::testing
