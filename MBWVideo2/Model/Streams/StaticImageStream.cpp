#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"
#include "MBWVideo2/Utils/FileTypes.h"

#include <QImageReader>

#include <limits>

namespace mbw {

StaticImageStream::StaticImageStream(const QUrl& url)
    : BaseVisibleImpl(url.fileName()), url_(url) {
    hasTransportControls_ = representsAPDF(url);
    readParamsFromAsset();
}

StaticImageStream::StaticImageStream(QString name) : BaseVisibleImpl(std::move(name)) {}

StaticImageStream::StaticImageStream(FromJSONTag tag) : BaseVisibleImpl(tag) {}

bool StaticImageStream::representsAPDF(const QUrl& url) {
    return mbw::representsAPDF(url);
}

std::vector<TransportAction> StaticImageStream::transportParts() const {
    if (!hasTransportControls_)
        return {};
    return {TransportAction::previous, TransportAction::next};
}

QString StaticImageStream::positionLabel() const {
    return observableState_->pageLabel();
}

void StaticImageStream::handleAction(TransportAction action) {
    // The page number is anyone's to write (the capturer, a view): a step from either end of the range stays put
    // rather than overflowing, and the clamp below brings it into the document.
    std::int64_t page = observableState_->currentPageNumber.get();
    if (action == TransportAction::next && page < std::numeric_limits<std::int64_t>::max())
        ++page;
    else if (action == TransportAction::previous && page > std::numeric_limits<std::int64_t>::min())
        --page;
    observableState_->currentPageNumber.set(observableState_->clampedPageIndex(page));
}

namespace {
// The identity every still-image stream without a file shares.
struct NoPictureFile {
    bool operator==(const NoPictureFile&) const = default;
};
[[maybe_unused]] std::size_t qHash(NoPictureFile, std::size_t seed) {
    return seed;
}
} // namespace

SemanticIdentity StaticImageStream::semanticIdentity() const {
    if (url_)
        return SemanticIdentity(*url_);
    return SemanticIdentity(NoPictureFile{});
}

std::shared_ptr<BaseStreamImpl> StaticImageStream::deepCopy() const {
    auto copy = std::static_pointer_cast<StaticImageStream>(BaseVisibleImpl::deepCopy());
    copy->observableState_ = observableState_;
    return copy;
}

QString StaticImageStream::defaultImageName() const {
    return QStringLiteral("Stream/Photo");
}

QString StaticImageStream::serializerTypeName() const {
    return rawValue(StreamTypeMapping::StaticImageStream);
}

void StaticImageStream::readJSON(const Json& object) {
    BaseVisibleImpl::readJSON(object);
    if (auto url = MBWCodableTransform<QUrl>::fromJSON(json::member(object, "url")))
        url_ = std::move(*url);
    readParamsFromAsset();
    updateTransportControls();
}

void StaticImageStream::writeJSON(Json& object) const {
    BaseVisibleImpl::writeJSON(object);
    if (url_)
        if (auto text = MBWCodableTransform<QUrl>::toJSON(*url_))
            object["url"] = std::move(*text);
    updateTransportControls();
}

void StaticImageStream::updateTransportControls() const {
    if (url_)
        hasTransportControls_ = representsAPDF(*url_);
}

void StaticImageStream::readParamsFromAsset() {
    if (!url_ || !url_->isLocalFile())
        return;
    QImageReader reader(url_->toLocalFile());
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty())
        setSize(QSizeF(size));
}

void registerStaticImageStreamType() {
    registerStreamType<StaticImageStream>(StreamTypeMapping::StaticImageStream);
}

} // namespace mbw
