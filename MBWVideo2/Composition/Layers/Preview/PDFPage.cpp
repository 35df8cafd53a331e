/*
 * Opens documents from their bytes, hands out single pages that keep their document alive, and
 * draws them to pictures of a wanted size. render() uses the page's own open document, while
 * renderAlone() opens another from the same bytes. Sources whose drawing overran go into a
 * process-wide record behind a mutex; the drawing functions do not consult it, so callers ask
 * overran() first. Failures come back as null pages, null pictures or a count of zero.
 */
#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"

#include "MBWVideo2/Utils/MediaFiles.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace mbw {

namespace {

// The whole page drawn to `pixels` (stretched to it) on white paper.
QImage renderPage(const Poppler::Page& page, QSizeF points, QSize pixels) {
    if (pixels.isEmpty() || points.isEmpty())
        return {};
    // Limited before the resolutions are worked out, so that an oversized request never reaches
    // the renderer at its full size.
    pixels = fittedToLargestPicture(pixels);
    // A page is measured in points, 72 to the inch: 612 points across 1224 pixels gives 144 dpi.
    // Each axis has its own resolution, which is what stretches the page.
    const double xres = 72.0 * pixels.width() / points.width();
    const double yres = 72.0 * pixels.height() / points.height();
    QImage image = page.renderToImage(xres, yres);
    if (image.isNull())
        return {};
    // The resolution gives the size up to rounding: make it exact.
    if (image.size() != pixels)
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The sources whose drawing overran, their bytes kept: a buffer kept is never another document's.
struct Overran {
    std::mutex mutex;
    std::vector<PDFPage::Source> sources;

    bool holds(const PDFPage::Source& source) const;
};
Overran& overranRecord() {
    static auto* const record = new Overran; // outlives static teardown
    return *record;
}

// Compares the buffer's address, not its bytes, so the cost does not grow with the document; equal
// bytes in a different buffer count as another source.
bool sameSource(const PDFPage::Source& a, const PDFPage::Source& b) {
    return a.index == b.index && a.contents.constData() == b.contents.constData() &&
           a.contents.size() == b.contents.size();
}

} // namespace

// Needs a non-null page. Members are initialised in declaration order, so page_ must stay declared
// before mediaBoxSize_, which reads the size through it.
PDFPage::PDFPage(std::shared_ptr<Poppler::Document> document, std::unique_ptr<Poppler::Page> page, int index,
                 QByteArray contents)
    : document_(std::move(document)), page_(std::move(page)), index_(index), mediaBoxSize_(page_->pageSizeF()),
      contents_(std::move(contents)) {}

// The page goes before its document.
PDFPage::~PDFPage() { page_.reset(); }

std::shared_ptr<PDFPage> PDFPage::open(const QString& path, int index) {
    const std::optional<QByteArray> contents = readRegularFile(path);
    return contents ? fromDocument(openDocument(*contents), index, *contents) : nullptr;
}

std::shared_ptr<PDFPage> PDFPage::fromDocument(const std::shared_ptr<Poppler::Document>& document, int index,
                                               QByteArray contents) {
    // Indexes start at zero: a document of 3 pages accepts 0 to 2.
    if (!document || index < 0 || index >= document->numPages())
        return nullptr;
    std::unique_ptr<Poppler::Page> page = document->page(index);
    if (!page)
        return nullptr;
    return std::shared_ptr<PDFPage>(new PDFPage(document, std::move(page), index, std::move(contents)));
}

int PDFPage::pageCount(const QString& path) {
    const auto document = openDocument(path);
    return document ? document->numPages() : 0;
}

std::shared_ptr<Poppler::Document> PDFPage::openDocument(const QString& path) {
    const std::optional<QByteArray> contents = readRegularFile(path);
    return contents ? openDocument(*contents) : nullptr;
}

std::shared_ptr<Poppler::Document> PDFPage::openDocument(const QByteArray& contents) {
    // The document keeps a share of the bytes.
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(contents);
    // A document still locked by a password counts as one that cannot be opened, so pageCount()
    // gives 0 for it.
    if (!document || document->isLocked())
        return nullptr;
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    return std::shared_ptr<Poppler::Document>(std::move(document));
}

QSizeF PDFPage::mediaBoxSize() const { return mediaBoxSize_; }

QImage PDFPage::render(QSize pixels) const { return renderPage(*page_, mediaBoxSize_, pixels); }

// Takes no lock itself: the caller must already hold the record's mutex, which is not recursive.
bool Overran::holds(const PDFPage::Source& source) const {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const PDFPage::Source& known) { return sameSource(known, source); });
}

void PDFPage::markOverran(const Source& source) {
    // Without bytes there is no buffer to tell one document from another, and renderAlone() draws
    // nothing from such a source anyway.
    if (source.contents.isEmpty())
        return;
    Overran& record = overranRecord();
    std::lock_guard lock(record.mutex);
    if (!record.holds(source))
        record.sources.push_back(source);
}

bool PDFPage::overran(const Source& source) {
    if (source.contents.isEmpty())
        return false;
    Overran& record = overranRecord();
    std::lock_guard lock(record.mutex);
    return record.holds(source);
}

QImage PDFPage::renderAlone(const Source& source, QSize pixels) {
    if (source.contents.isEmpty() || pixels.isEmpty() || source.points.isEmpty())
        return {};
    // A document of its own shares no Poppler objects with the page on the main thread, so this
    // can run on another thread meanwhile.
    const auto document = openDocument(source.contents);
    if (!document || source.index < 0 || source.index >= document->numPages())
        return {};
    // Declared after the document, so it is destroyed before it, the same order the destructor
    // keeps.
    const std::unique_ptr<Poppler::Page> page = document->page(source.index);
    return page ? renderPage(*page, source.points, pixels) : QImage();
}

} // namespace mbw
