#pragma once
// Holds an answer to the size its client expects. A reply left unread keeps its whole body in memory, however
// large the server makes it; this reads the body as it arrives, keeps at most `limit` bytes of it, and aborts
// the reply as soon as the body (or the length the server announces) is larger. A child of the reply; main
// thread, as the reply.

#include <QByteArray>
#include <QObject>

class QNetworkReply;

namespace mbw {

class LimitedReplyBody final : public QObject {
public:
    // Watches `reply` from now on; call it before the event loop runs again.
    LimitedReplyBody(QNetworkReply* reply, qint64 limit);

    // The answer was larger than the limit and the reply was aborted.
    bool exceeded() const { return exceeded_; }
    // The body read so far, with whatever the reply still holds; empty once exceeded.
    QByteArray take();

private:
    void readAvailable();
    void exceed();

    QNetworkReply* const reply_;
    const qint64 limit_;
    QByteArray body_;
    bool exceeded_ = false;
};

} // namespace mbw
