#pragma once
// One page of a PDF document, shared by whoever shows it. Keeps its document open as long as the page lives.
// render() uses the shared document: one thread at a time (the document is not safe for concurrent use).
// A page's source() (the file's bytes, its index, its size) draws it apart (renderAlone): with a document of its own
// opened for each drawing, on any thread, as many at once as wanted; a drawing given up while it runs on shares
// nothing with later ones, nor with the page. The size is read once, when the page is made: asking for it touches
// no document.

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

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
    // opened from, let it be drawn apart (source()); without them renderAlone() draws nothing.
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

    // What drawing the page apart takes: a value, shared with no page or document.
    struct Source {
        QByteArray contents;
        int index = 0;
        QSizeF points;
    };
    Source source() const { return {contents_, index_, mediaBoxSize_}; }
    // The picture render() gives, drawn with a document of its own opened from the source's bytes; a null image
    // without bytes, or when they give no such page. Any thread.
    static QImage renderAlone(const Source& source, QSize pixels);

    // A drawing of the source's page was given up: it overran the read limit. Known by the bytes and the index,
    // so that every page made of them again knows it (it would only hold another thread for as long); the bytes
    // are kept for the life of the process, as the drawing given up keeps them anyway. Any thread.
    static void markOverran(const Source& source);
    static bool overran(const Source& source);

private:
    PDFPage(std::shared_ptr<Poppler::Document> document, std::unique_ptr<Poppler::Page> page, int index,
            QByteArray contents);

    std::shared_ptr<Poppler::Document> document_;
    std::unique_ptr<Poppler::Page> page_;
    int index_;
    QSizeF mediaBoxSize_;
    const QByteArray contents_;
};

} // namespace mbw
