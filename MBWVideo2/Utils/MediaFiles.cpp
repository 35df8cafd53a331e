#include "MBWVideo2/Utils/MediaFiles.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mbw {

namespace {

// Closes the descriptor however the read ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

using namespace std::string_view_literals;

std::mutex observerMutex;
// Shared: an observer replaced while another thread calls it lives until that call ends.
std::shared_ptr<const MediaFileOpenObserver> openObserver;

} // namespace

void setMediaFileOpenObserver(MediaFileOpenObserver observer) {
    std::lock_guard lock(observerMutex);
    openObserver = observer ? std::make_shared<const MediaFileOpenObserver>(std::move(observer)) : nullptr;
}

void noteMediaFileOpen(const QString& path) {
    std::shared_ptr<const MediaFileOpenObserver> observer;
    {
        std::lock_guard lock(observerMutex);
        observer = openObserver;
    }
    if (observer)
        (*observer)(path);
}

std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t maxBytes) {
    if (path.isEmpty() || maxBytes < 0)
        return std::nullopt;
    noteMediaFileOpen(path);
    // Non-blocking: opening a pipe with no writer, or some devices, would wait otherwise. The descriptor is
    // checked before anything is read from it.
    const Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxBytes)
        return std::nullopt;

    // The file may grow while it is read: one byte past the limit tells.
    QByteArray bytes;
    bytes.resize(qsizetype(status.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes)
                return std::nullopt;
            bytes.resize(qsizetype(std::min<std::int64_t>(maxBytes + 1, std::int64_t(filled) * 2 + 4096)));
        }
        const ssize_t got = ::read(file.fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += qsizetype(got);
    }
    if (filled > maxBytes)
        return std::nullopt;
    bytes.truncate(filled);
    return bytes;
}

std::optional<QByteArray> readRegularFileStart(const QString& path, qsizetype maxBytes) {
    if (path.isEmpty() || maxBytes < 0)
        return std::nullopt;
    noteMediaFileOpen(path);
    const Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    QByteArray bytes(maxBytes, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < maxBytes) {
        const ssize_t got = ::read(file.fd, bytes.data() + filled, size_t(maxBytes - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += qsizetype(got);
    }
    bytes.truncate(filled);
    return bytes;
}

// ---- Still pictures.

namespace {

// The first bytes of each offered raster format, at an offset; a second mark where the format has two.
struct Signature {
    std::string_view mark;
    const char* format;
    std::string_view secondMark = {};
    qsizetype secondOffset = 0;
};

constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n"sv, "png"},
    {"\xFF\xD8\xFF"sv, "jpeg"},
    {"GIF87a"sv, "gif"},
    {"GIF89a"sv, "gif"},
    {"BM"sv, "bmp"},
    {"RIFF"sv, "webp", "WEBP"sv, 8},
    {"II*\0"sv, "tiff"},
    {"MM\0*"sv, "tiff"},
    {"\0\0\1\0"sv, "ico"},
    {"\0\0\2\0"sv, "cur"},
    {"/* XPM */"sv, "xpm"},
    // Portable maps: the digit names the kind, and whitespace follows it.
    {"P1"sv, "pbm"},
    {"P4"sv, "pbm"},
    {"P2"sv, "pgm"},
    {"P5"sv, "pgm"},
    {"P3"sv, "ppm"},
    {"P6"sv, "ppm"},
};

bool holdsAt(const QByteArray& contents, qsizetype offset, std::string_view mark) {
    return contents.size() >= offset + qsizetype(mark.size()) &&
           std::string_view(contents.constData() + offset, mark.size()) == mark;
}

// The statics a read uses are never torn down: a read given up may still run while the process exits.
bool supportedHere(const QByteArray& format) {
    static const auto* const formats = new QList<QByteArray>(QImageReader::supportedImageFormats());
    return formats->contains(format);
}

// Where the text of an XML document starts: past a UTF-8 byte-order mark and whitespace.
qsizetype textStart(const QByteArray& contents) {
    qsizetype at = holdsAt(contents, 0, "\xEF\xBB\xBF"sv) ? 3 : 0;
    while (at < contents.size() && QChar::isSpace(uchar(contents[at])))
        ++at;
    return at;
}

QByteArray rasterFormat(const QByteArray& contents) {
    for (const Signature& signature : kSignatures) {
        if (!holdsAt(contents, 0, signature.mark))
            continue;
        if (!signature.secondMark.empty() && !holdsAt(contents, signature.secondOffset, signature.secondMark))
            continue;
        if (signature.mark.size() == 2 && signature.mark[0] == 'P' &&
            !(contents.size() > 2 && QChar::isSpace(uchar(contents[2]))))
            continue;
        return signature.format;
    }
    return {};
}

void tell(QString* error, const QString& reason) {
    if (error)
        *error = reason;
}

// A reference to anything but an element of the document itself, in an attribute value or a style sheet.
bool namesSomethingOutside(QStringView text) {
    static const auto* const outside = new QRegularExpression(QStringLiteral(R"(url\s*\(\s*(?!['"]?\s*#)|@import)"),
                                                              QRegularExpression::CaseInsensitiveOption);
    return outside->match(text).hasMatch();
}

// Whether `contents` is an SVG document that names nothing outside itself, read as the SVG reader reads it (names as
// written, no namespaces). Conservative: a document type (entities could spell a name), a processing instruction, an
// image element with any reference (its reader opens whatever is not inline data by name, relative ones against the
// working folder, and decodes inline data by guessing its format), or any other reference that is not to an element
// of the document, and the document is refused. So is one where an element that uses others is itself used: each
// level of such nesting multiplies the drawing, and a few hundred bytes would keep a reader busy for hours. Uses on
// one level multiply it too (a long text or path used a thousand times): what they draw again, counted in elements
// and the characters of their text and attributes, may be no more than the document holds itself or a small
// allowance, so that the drawing stays in proportion to the bytes.
bool isSelfContainedSVG(const QByteArray& contents, QString* error) {
    // What uses may draw again beyond the document's own size, in elements and characters.
    constexpr std::int64_t kUseAllowance = std::int64_t(1) << 16;
    QXmlStreamReader xml(contents);
    xml.setNamespaceProcessing(false);
    bool root = true;
    // The ids of the open elements (empty for one without), those of elements holding a use, and the ids used.
    QList<QString> open;
    QSet<QString> holdingUses;
    QSet<QString> used;
    // The elements and characters inside each open element so far, those of each element with an id once it has ended,
    // and how often each id is used.
    QList<std::int64_t> openWeights;
    QHash<QString, std::int64_t> weights;
    QHash<QString, std::int64_t> uses;
    std::int64_t documentWeight = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            tell(error, QStringLiteral("an SVG document with a document type is not drawn"));
            return false;
        case QXmlStreamReader::ProcessingInstruction:
            tell(error, QStringLiteral("an SVG document with processing instructions is not drawn"));
            return false;
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (root && name != u"svg") {
                tell(error, QStringLiteral("not an SVG document"));
                return false;
            }
            root = false;
            const bool image = name == u"image" || name.endsWith(u":image");
            const bool use = name == u"use" || name.endsWith(u":use");
            open.append(xml.attributes().value(QLatin1String("id")).toString());
            // An element weighs its attributes too: a path's data is one attribute.
            std::int64_t weight = 1;
            for (const QXmlStreamAttribute& attribute : xml.attributes())
                weight += attribute.value().size();
            openWeights.append(weight);
            if (use)
                for (const QString& id : open)
                    if (!id.isEmpty())
                        holdingUses.insert(id);
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                const QString attributeName = attribute.qualifiedName().toString().toLower();
                const bool reference = attributeName == u"href" || attributeName.endsWith(u":href") ||
                                       attributeName == u"src" || attributeName.endsWith(u":src");
                const QStringView value = attribute.value().trimmed();
                if ((reference && (image || !value.startsWith(u'#'))) || namesSomethingOutside(value)) {
                    tell(error, QStringLiteral("an SVG document that refers to other files is not drawn"));
                    return false;
                }
                if (use && reference) {
                    used.insert(value.mid(1).toString());
                    ++uses[value.mid(1).toString()];
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.isEmpty()) {
                const std::int64_t weight = openWeights.takeLast();
                if (!openWeights.isEmpty())
                    openWeights.last() += weight;
                else
                    documentWeight += weight;
                // An id given twice: the heavier element counts.
                if (const QString id = open.takeLast(); !id.isEmpty())
                    weights[id] = std::max(weights.value(id), weight);
            }
            break;
        case QXmlStreamReader::Characters:
            if (namesSomethingOutside(xml.text())) {
                tell(error, QStringLiteral("an SVG document that refers to other files is not drawn"));
                return false;
            }
            if (!openWeights.isEmpty())
                openWeights.last() += xml.text().size();
            break;
        default:
            break;
        }
    }
    if (xml.hasError() || root) {
        tell(error, QStringLiteral("not a well-formed SVG document: %1").arg(xml.errorString()));
        return false;
    }
    if (used.intersects(holdingUses)) {
        tell(error, QStringLiteral("an SVG document that uses elements using others is not drawn"));
        return false;
    }
    // No product overflows: the counts and the weights are each below the document's size in bytes.
    std::int64_t drawnAgain = 0;
    for (auto use = uses.cbegin(); use != uses.cend(); ++use)
        drawnAgain += use.value() * weights.value(use.key());
    if (drawnAgain > std::max(documentWeight, kUseAllowance)) {
        tell(error, QStringLiteral("an SVG document whose uses draw more than it holds is not drawn"));
        return false;
    }
    return true;
}

// A reader of the contents in their own format, its header checked.
class PictureReader {
public:
    explicit PictureReader(const QByteArray& contents) {
        buffer_.setData(contents);
        buffer_.open(QIODevice::ReadOnly);
    }

    // The declared size, once the format and, for SVG, the document are checked; nothing when refused.
    std::optional<QSize> open(const QByteArray& contents, QString* error) {
        const QByteArray format = stillPictureFormat(contents);
        if (format.isEmpty()) {
            tell(error, QStringLiteral("not in a picture format the program reads"));
            return std::nullopt;
        }
        if (format == "svg" && contents.size() > kMaxSVGDocumentBytes) {
            tell(error,
                 QStringLiteral("an SVG document larger than %1 MB is not drawn").arg(kMaxSVGDocumentBytes >> 20));
            return std::nullopt;
        }
        if (format == "svg" && !isSelfContainedSVG(contents, error))
            return std::nullopt;
        reader_.setDevice(&buffer_);
        reader_.setFormat(format);
        // Only the format the bytes were found to be in reads them.
        reader_.setAutoDetectImageFormat(false);
        reader_.setDecideFormatFromContent(false);
        const QSize size = reader_.size();
        if (!size.isValid() || size.isEmpty()) {
            tell(error, QStringLiteral("the %1 picture declares no size").arg(QString::fromLatin1(format)));
            return std::nullopt;
        }
        if (size.width() > kMaxStillPictureSide || size.height() > kMaxStillPictureSide ||
            std::int64_t(size.width()) * size.height() > kMaxStillPicturePixels) {
            tell(error, QStringLiteral("the picture declares %1 x %2 pixels, more than the program reads")
                            .arg(size.width())
                            .arg(size.height()));
            return std::nullopt;
        }
        return size;
    }

    QImage read(QSize size, QString* error) {
        if (fittedToLargestPicture(size) != size)
            reader_.setScaledSize(fittedToLargestPicture(size));
        QImage picture = reader_.read();
        if (picture.isNull())
            tell(error, reader_.errorString());
        return picture;
    }

private:
    QBuffer buffer_;
    QImageReader reader_;
};

} // namespace

QByteArray stillPictureFormat(const QByteArray& contents) {
    QByteArray format = rasterFormat(contents);
    // Text that starts as markup may be an SVG document; the whole of it is checked before it is read.
    if (format.isEmpty() && textStart(contents) < contents.size() && contents[textStart(contents)] == '<')
        format = "svg";
    return !format.isEmpty() && supportedHere(format) ? format : QByteArray();
}

QList<QByteArray> offeredStillPictureFormats() {
    QList<QByteArray> formats;
    for (const Signature& signature : kSignatures)
        if (supportedHere(signature.format) && !formats.contains(signature.format))
            formats.append(signature.format);
    if (supportedHere("svg"))
        formats.append("svg");
    return formats;
}

std::optional<QSize> stillPictureSize(const QByteArray& contents, QString* error) {
    return PictureReader(contents).open(contents, error);
}

QImage decodeStillPicture(const QByteArray& contents, QString* error) {
    PictureReader reader(contents);
    const std::optional<QSize> size = reader.open(contents, error);
    return size ? reader.read(*size, error) : QImage();
}

// ---- Reading within a limit.

namespace {

std::mutex limitsMutex;
MediaReadLimits limits;
// Reads given up that have not ended yet.
std::atomic<int> givenUpReads{0};
// Reads whose thread has not ended, given up or not.
std::atomic<int> runningReads{0};

} // namespace

MediaReadLimits mediaReadLimits() {
    std::lock_guard lock(limitsMutex);
    return limits;
}

void setMediaReadLimits(MediaReadLimits newLimits) {
    std::lock_guard lock(limitsMutex);
    limits = newLimits;
}

bool mediaReadsGivenUpStillRun() { return givenUpReads.load() > 0; }

bool mediaReadsStillRun() { return runningReads.load() > 0; }

bool runWithinLimit(std::function<void()> work) {
    const MediaReadLimits now = mediaReadLimits();
    const auto limit = platform::DispatchQueue::isMainThread() ? now.onMainThread : now.elsewhere;
    if (givenUpReads.load() >= kMaxGivenUpMediaReads)
        return false;
    struct Ending {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool givenUp = false;
    };
    const auto ending = std::make_shared<Ending>();
    ++runningReads;
    // A thread of its own for each read: a read given up holds no worker that later reads (or the caller's own
    // queue) wait for, and the thread ends with the read, which nothing joins.
    platform::DispatchQueue::makeDedicatedThread("media read")->async([ending, work = std::move(work)]() mutable {
        try {
            work();
        } catch (...) {
            // Ended all the same: the caller's work tells it what came of it.
        }
        // What the read holds and gave (the caller's pictures and documents, when it was given up) goes while it
        // still counts: their ends reach into the libraries that an exit takes away once nothing runs.
        work = nullptr;
        std::lock_guard lock(ending->mutex);
        ending->done = true;
        if (ending->givenUp)
            --givenUpReads;
        --runningReads;
        ending->ended.notify_all();
    });
    std::unique_lock lock(ending->mutex);
    if (ending->ended.wait_for(lock, limit, [&] { return ending->done; }))
        return true;
    ending->givenUp = true;
    ++givenUpReads;
    return false;
}

} // namespace mbw
