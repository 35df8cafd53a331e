#pragma once
// One page of a PDF document, shared by whoever shows it. Keeps its document open as long as the page lives.
// render() uses the shared document: one thread at a time (the document is not safe for concurrent use).
// renderAlone() opens a document of its own from the file's bytes for each drawing, so it may run on any thread, as
// many at once as wanted, and a drawing given up while it runs on shares nothing with later ones. The size is read
// once, when the page is made: asking for it touches no document.

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <memory>

namespace Poppler {
class Document;
class Page;
} // namespace Poppler

namespace mbw {

class PDFPage {
public:
    // Page `index` (from 0) of the PDF file at `path`; null when the file cannot be read or has no such page.
    static std::shared_ptr<PDFPage> open(const QString& path, int index);
    // Page `index` of an open document; null when there is no such page. `contents`, the bytes the document was
    // opened from, let renderAlone() draw it apart; without them it draws with the shared document.
    static std::shared_ptr<PDFPage> fromDocument(const std::shared_ptr<Poppler::Document>& document, int index,
                                                 QByteArray contents = {});
    // The number of pages of the file at `path`; 0 when it cannot be read.
    static int pageCount(const QString& path);
    // The document in the local regular file at `path` (read once, see readRegularFile), or in `contents`; null
    // when it is no unlocked PDF document. Antialiased text and drawing.
    static std::shared_ptr<Poppler::Document> openDocument(const QString& path);
    static std::shared_ptr<Poppler::Document> openDocument(const QByteArray& contents);

    ~PDFPage();
    PDFPage(const PDFPage&) = delete;
    PDFPage& operator=(const PDFPage&) = delete;

    int index() const { return index_; }
    // The media box's size in points, as the page is shown (its rotation applied).
    QSizeF mediaBoxSize() const;
    // The whole page drawn to `pixels` (stretched to it) on white paper; a null image for an empty size. A size
    // beyond kLargestPicture is drawn at the largest size of its shape that fits (see fittedToLargestPicture): a
    // tiny file may declare a page metres wide, so callers draw the picture into their target.
    QImage render(QSize pixels) const;
    // The same picture, drawn with a document of its own opened from the file's bytes (render() when the page was
    // made without them). Any thread.
    QImage renderAlone(QSize pixels) const;

    // A drawing of this page was given up: it overran the read limit. Any thread.
    void markOverran() { overran_.store(true, std::memory_order_relaxed); }
    bool overran() const { return overran_.load(std::memory_order_relaxed); }

private:
    PDFPage(std::shared_ptr<Poppler::Document> document, std::unique_ptr<Poppler::Page> page, int index,
            QByteArray contents);

    std::shared_ptr<Poppler::Document> document_;
    std::unique_ptr<Poppler::Page> page_;
    int index_;
    QSizeF mediaBoxSize_;
    const QByteArray contents_;
    std::atomic<bool> overran_{false};
};

} // namespace mbw
