#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"
#include "MBWVideo2/Utils/FileTypes.h"
#include "MBWVideo2/Utils/MediaFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <poppler-qt6.h>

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

std::shared_ptr<ObservablePageable> StaticImageStream::observableState() const {
    // The page count comes from the file.
    readDeferredSourceValues();
    return observableState_;
}

QString StaticImageStream::positionLabel() const {
    return observableState()->pageLabel();
}

void StaticImageStream::handleAction(TransportAction action) {
    // The page number is anyone's to write (the capturer, a view): a step from either end of the range stays put
    // rather than overflowing, and the clamp below brings it into the document.
    const auto pages = observableState();
    std::int64_t page = pages->currentPageNumber.get();
    if (action == TransportAction::next && page < std::numeric_limits<std::int64_t>::max())
        ++page;
    else if (action == TransportAction::previous && page > std::numeric_limits<std::int64_t>::min())
        --page;
    const std::int64_t clamped = pages->clampedPageIndex(page);
    const bool moved = clamped != pages->currentPageNumber.get();
    pages->currentPageNumber.set(clamped);
    // The pages of a document need not share one size: the stream takes the shown page's.
    if (moved && hasTransportControls_)
        readParamsFromAsset();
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
    // The file is opened when its values are first wanted, not while a document is read; the probe holds the
    // URL and the page, not the stream.
    if (url_)
        deferSourceValues([url = *url_, page = observableState_->currentPageNumber.get()]() -> SourceApply {
            return [values = probeAsset(url, page)](BaseVisibleImpl& stream) {
                static_cast<StaticImageStream&>(stream).applyAsset(values);
            };
        }, QStringLiteral("still %1 %2").arg(observableState_->currentPageNumber.get()).arg(url_->toString()));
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

namespace {

// The page count of a PDF file and the size in points of one page (its rotation applied), the page index held
// within the document. Absent when the file cannot be read as a PDF document.
struct DocumentPage {
    int pageCount = 0;
    QSizeF size;
};

std::optional<DocumentPage> readDocumentPage(const QByteArray& contents, std::int64_t index) {
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(contents);
    if (!document || document->isLocked() || document->numPages() <= 0)
        return std::nullopt;
    DocumentPage found;
    found.pageCount = document->numPages();
    if (const std::unique_ptr<Poppler::Page> page =
            document->page(int(std::clamp<std::int64_t>(index, 0, found.pageCount - 1))))
        found.size = page->pageSizeF();
    return found;
}

} // namespace

StaticImageStream::AssetValues StaticImageStream::probeAsset(const QUrl& url, std::int64_t pageIndex) {
    if (!url.isLocalFile())
        return {};
    // Read and looked at where it can be given up: no file holds the caller (the main thread, when an input is
    // made or a page turned), however slow it is to read.
    const bool document = representsAPDF(url);
    return readWithinLimit<AssetValues>([path = url.toLocalFile(), document, pageIndex] {
               AssetValues values;
               // Read once through one descriptor: a pipe or a device named by a document would block the reader.
               const std::optional<QByteArray> contents = readRegularFile(path);
               if (!contents)
                   return values;
               if (document) {
                   // A document: the page count, then the size of the page shown (the first of a new stream).
                   const std::optional<DocumentPage> found = readDocumentPage(*contents, pageIndex);
                   if (!found)
                       return values;
                   values.pageCount = found->pageCount;
                   // A side written with more digits than a double holds reads as infinite, and nothing can be laid
                   // out by it.
                   if (found->size.isValid() && !found->size.isEmpty() && std::isfinite(found->size.width()) &&
                       std::isfinite(found->size.height()))
                       values.size = found->size;
                   return values;
               }
               // The header alone, in the format the bytes are in.
               if (const std::optional<QSize> size = stillPictureSize(*contents))
                   values.size = QSizeF(*size);
               return values;
           })
        .value_or(AssetValues{});
}

void StaticImageStream::applyAsset(const AssetValues& values) {
    if (values.pageCount && observableState_->numberOfPages.get() != *values.pageCount)
        observableState_->numberOfPages.set(*values.pageCount);
    if (values.size)
        setSize(*values.size);
}

void StaticImageStream::readParamsFromAsset() {
    if (url_)
        applyAsset(probeAsset(*url_, observableState_->currentPageNumber.get()));
}

void registerStaticImageStreamType() {
    registerStreamType<StaticImageStream>(StreamTypeMapping::StaticImageStream);
}

} // namespace mbw
