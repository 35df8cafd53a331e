#include "MBWVideo2/Capture/Assets/AVFAssetStillCapturer.h"

#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Utils/FileTypes.h"

#include <QFile>
#include <QImageReader>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace mbw {

namespace {

// A PDF file may carry a few bytes before its header; readers look at the first kilobyte.
bool holdsAPDF(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(1024).contains("%PDF-");
}

std::shared_ptr<Poppler::Document> openDocument(const QString& path) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() <= 0)
        return nullptr;
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    return std::shared_ptr<Poppler::Document>(std::move(document));
}

// The first page at its size in points.
QImage pictureOf(const std::shared_ptr<Poppler::Document>& document) {
    const auto page = PDFPage::fromDocument(document, 0);
    if (!page)
        return {};
    const QSizeF points = page->mediaBoxSize();
    return page->render(QSize(std::max(1, int(std::lround(points.width()))),
                              std::max(1, int(std::lround(points.height())))));
}

} // namespace

AssetStillCapturerCore::AssetStillCapturerCore(std::shared_ptr<StaticImageStream> stream) {
    if (!stream || !stream->url())
        throw AVFAssetCapturerErrors::NoURL();
    stream_ = std::move(stream);
    pageState_ = stream_->observableState();
    currentPage_ = pageState_->currentPageNumber.get();
}

AssetStillCapturerCore::~AssetStillCapturerCore() { V2Logging::capture()->debug("Bye"); }

void AssetStillCapturerCore::start(const std::shared_ptr<AssetStillCapturerCore>& self) {
    self_ = self;
    // Nothing is open yet: the first value only sets the page asked for.
    pageState_->currentPageNumber.publisher()
        .sink([weak = self_](std::int64_t page) {
            if (const auto capturer = weak.lock())
                capturer->pageNumberChanged(page);
        })
        .store(subscriptions());
    loadFile();
    if (pdfDoc_)
        subscribeToStore().store(subscriptions());
}

void AssetStillCapturerCore::loadFile() {
    const QUrl url = *stream_->url();
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // A pipe or a device named by a document would block the reader.
    if (path.isEmpty() || !isRegularFile(path)) {
        V2Logging::capture()->error("Not a local regular file, not showing it: {}", loggableURL(url));
        return;
    }
    if (holdsAPDF(path)) {
        pdfDoc_ = openDocument(path);
        const std::int64_t count = pdfDoc_ ? pdfDoc_->numPages() : 0;
        if (pageState_->numberOfPages.get() != count)
            pageState_->numberOfPages.set(count);
        if (!pdfDoc_) {
            V2Logging::capture()->error("Could not open the document {}", loggableURL(url));
            return;
        }
        image_ = pictureOf(pdfDoc_);
        vendCurrentPagesImage();
        return;
    }
    QImageReader reader(path);
    image_ = reader.read();
    if (image_.isNull())
        V2Logging::capture()->error("No picture in {}: {}", loggableURL(url), reader.errorString());
}

void AssetStillCapturerCore::pageNumberChanged(std::int64_t page) {
    currentPage_ = page;
    vendCurrentPagesImage();
}

void AssetStillCapturerCore::vendCurrentPagesImage() {
    if (!pdfDoc_)
        return;
    const std::int64_t held = std::clamp<std::int64_t>(currentPage_, 0, pdfDoc_->numPages() - 1);
    currentPage_ = held;
    const std::shared_ptr<PDFPage> shown = pagePublisher_->value();
    if (!shown || shown->index() != held) {
        if (auto page = PDFPage::fromDocument(pdfDoc_, int(held)))
            pagePublisher_->send(std::move(page));
    }
    // Written back after sending: the echo of this write finds its page sent already.
    if (pageState_->currentPageNumber.get() != held)
        pageState_->currentPageNumber.set(held);
}

void AssetStillCapturerCore::adoptLatest(const std::shared_ptr<BaseStreamImpl>& latest) {
    if (auto still = std::dynamic_pointer_cast<StaticImageStream>(latest))
        stream_ = std::move(still);
}

void AssetStillCapturerCore::capturerBeingDestroyed() {
    currentPage_ = 0;
    pdfDoc_.reset();
    AbstractCapturer::capturerBeingDestroyed();
}

} // namespace mbw
