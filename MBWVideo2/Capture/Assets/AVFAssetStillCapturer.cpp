#include "MBWVideo2/Capture/Assets/AVFAssetStillCapturer.h"

#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Utils/MediaFiles.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace mbw {

namespace {

// A PDF file may carry a few bytes before its header; readers look at the first kilobyte.
bool holdsAPDF(const QByteArray& contents) { return contents.left(1024).contains("%PDF-"); }

std::shared_ptr<Poppler::Document> openDocument(const QByteArray& contents) {
    auto document = PDFPage::openDocument(contents);
    return document && document->numPages() > 0 ? document : nullptr;
}

// The first page at its size in points, within the largest picture.
QImage pictureOf(const std::shared_ptr<Poppler::Document>& document) {
    const auto page = PDFPage::fromDocument(document, 0);
    if (!page)
        return {};
    const QSizeF points = page->mediaBoxSize();
    return page->render(QSize(std::max(1, int(std::lround(points.width()))),
                              std::max(1, int(std::lround(points.height())))));
}

} // namespace

AssetStillCapturerCore::AssetStillCapturerCore(std::shared_ptr<StaticImageStream> stream,
                                               std::shared_ptr<platform::DispatchQueue> reader)
    : reader_(reader ? std::move(reader) : platform::DispatchQueue::global()) {
    if (!stream || !stream->url())
        throw AVFAssetCapturerErrors(AVFAssetCapturerErrors::NoURL);
    stream_ = std::move(stream);
    pageState_ = stream_->observableState();
    currentPage_ = pageState_->currentPageNumber.get();
    namedAsDocument_ = StaticImageStream::representsAPDF(*stream_->url());
}

AssetStillCapturerCore::~AssetStillCapturerCore() { V2Logging::capture()->debug("Bye"); }

std::shared_ptr<StaticImageStream> AssetStillCapturerCore::stream() const {
    const std::lock_guard lock(streamMutex_);
    return stream_;
}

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
}

struct AssetStillCapturerCore::Loaded {
    bool document = false;
    std::shared_ptr<Poppler::Document> pdfDoc;
    // The document's bytes: its pages are drawn apart from it, each with a document of its own.
    QByteArray pdfContents;
    QImage image;
};

void AssetStillCapturerCore::loadFile() {
    const QUrl url = *stream()->url();
    // The queue holds the capturer weakly: one let go while its file is read takes nothing up.
    reader_->async([weak = self_, url] {
        Loaded loaded = readFile(url);
        platform::DispatchQueue::main()->async([weak, loaded = std::move(loaded)]() mutable {
            if (const auto self = weak.lock())
                self->takeUp(std::move(loaded));
        });
    });
}

AssetStillCapturerCore::Loaded AssetStillCapturerCore::readFile(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty()) {
        V2Logging::capture()->error("Not a local file, not showing it: {}", loggableURL(url));
        return {};
    }
    // Where it can be given up: a file slow to read or decode holds no reader, nor the quit.
    std::optional<Loaded> loaded = readWithinLimit<Loaded>([path, url] {
        Loaded read;
        // Read once through one descriptor: a pipe or a device named by a document would block the reader.
        const std::optional<QByteArray> contents = readRegularFile(path);
        if (!contents) {
            V2Logging::capture()->error("Not a readable local regular file, not showing it: {}", loggableURL(url));
            return read;
        }
        if (holdsAPDF(*contents)) {
            read.document = true;
            read.pdfDoc = openDocument(*contents);
            if (!read.pdfDoc) {
                V2Logging::capture()->error("Could not open the document {}", loggableURL(url));
                return read;
            }
            read.pdfContents = *contents;
            // The document is used on the main thread from now on, never on two threads at once.
            read.image = pictureOf(read.pdfDoc);
            return read;
        }
        QString error;
        read.image = decodeStillPicture(*contents, &error);
        // A read given up was told of already, when it was.
        if (read.image.isNull() && !thisMediaReadGivenUp())
            V2Logging::capture()->error("No picture in {}: {}", loggableURL(url), error);
        return read;
    });
    if (!loaded) {
        V2Logging::capture()->error("Reading {} took too long, not showing it", loggableURL(url));
        return {};
    }
    return std::move(*loaded);
}

void AssetStillCapturerCore::takeUp(Loaded loaded) {
    if (destroyed_ || loaded_)
        return;
    loaded_ = true;
    pdfDoc_ = std::move(loaded.pdfDoc);
    pdfContents_ = std::move(loaded.pdfContents);
    image_ = std::move(loaded.image);
    if (loaded.document) {
        const std::int64_t count = pdfDoc_ ? pdfDoc_->numPages() : 0;
        if (pageState_->numberOfPages.get() != count)
            pageState_->numberOfPages.set(count);
    }
    if (pdfDoc_) {
        vendCurrentPagesImage();
        subscribeToStore().store(subscriptions());
    }
    picturePublisher_->send(image_);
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
        if (auto page = PDFPage::fromDocument(pdfDoc_, int(held), pdfContents_))
            pagePublisher_->send(std::move(page));
    }
    // Written back after sending: the echo of this write finds its page sent already.
    if (pageState_->currentPageNumber.get() != held)
        pageState_->currentPageNumber.set(held);
}

void AssetStillCapturerCore::adoptLatest(const std::shared_ptr<BaseStreamImpl>& latest) {
    if (auto still = std::dynamic_pointer_cast<StaticImageStream>(latest)) {
        const std::lock_guard lock(streamMutex_);
        stream_ = std::move(still);
    }
}

void AssetStillCapturerCore::capturerBeingDestroyed() {
    // The document and the page belong to the main thread.
    if (!platform::DispatchQueue::isMainThread()) {
        // Held until it has run: the factory lets go now.
        if (auto self = self_.lock())
            platform::DispatchQueue::main()->async([self = std::move(self)] { self->capturerBeingDestroyed(); });
        return;
    }
    destroyed_ = true;
    currentPage_ = 0;
    pdfDoc_.reset();
    pdfContents_.clear();
    AbstractCapturer::capturerBeingDestroyed();
}

} // namespace mbw
