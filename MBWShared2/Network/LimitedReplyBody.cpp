#include "MBWShared2/Network/LimitedReplyBody.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <utility>

namespace mbw {
namespace {

// What the network thread may hold for the reply before this has read it: the connection waits meanwhile.
constexpr qint64 kReadBufferBytes = 64 * 1024;

} // namespace

LimitedReplyBody::LimitedReplyBody(QNetworkReply* reply, qint64 limit)
    : QObject(reply), reply_(reply), limit_(std::max<qint64>(limit, 0)) {
    reply_->setReadBufferSize(std::min(kReadBufferBytes, limit_ + 1));
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit_)
            exceed();
    });
    QObject::connect(reply_, &QNetworkReply::readyRead, this, [this] { readAvailable(); });
}

QByteArray LimitedReplyBody::take() {
    readAvailable();
    return std::exchange(body_, QByteArray());
}

void LimitedReplyBody::readAvailable() {
    while (!exceeded_ && reply_->bytesAvailable() > 0) {
        // One byte past the limit is enough to know.
        body_ += reply_->read(limit_ + 1 - body_.size());
        if (body_.size() > limit_)
            exceed();
    }
}

void LimitedReplyBody::exceed() {
    if (exceeded_)
        return;
    exceeded_ = true;
    body_ = QByteArray();
    reply_->abort();
}

} // namespace mbw
