#include "MBWVideo2/Utils/MediaFiles.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/SpawnAttributes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

namespace {

// Opens `path` (told to the open observer first) for reading when it is a regular file, with its size; a descriptor
// of -1 otherwise. Non-blocking: opening a pipe with no writer, or some devices, would wait otherwise. The descriptor
// is checked before anything is read from it.
Descriptor openRegularFile(const QString& path, std::int64_t& size) {
    noteMediaFileOpen(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Descriptor{-1};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Descriptor{-1};
    }
    size = status.st_size;
    return Descriptor{fd};
}

// Reads `fd` into `bytes` from `filled` on, until `bytes` is full or the file ends (`filled` then short of its size);
// false when a read fails.
bool readUntilFull(int fd, QByteArray& bytes, qsizetype& filled) {
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += qsizetype(got);
    }
    return true;
}

} // namespace

std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t maxBytes) {
    if (path.isEmpty() || maxBytes < 0)
        return std::nullopt;
    std::int64_t size = 0;
    const Descriptor file = openRegularFile(path, size);
    if (file.fd < 0 || size > maxBytes)
        return std::nullopt;

    // The file may grow while it is read: one byte past the limit tells.
    QByteArray bytes;
    bytes.resize(qsizetype(size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (!readUntilFull(file.fd, bytes, filled))
            return std::nullopt;
        if (filled < bytes.size())
            break;
        if (filled > maxBytes)
            return std::nullopt;
        bytes.resize(qsizetype(std::min<std::int64_t>(maxBytes + 1, std::int64_t(filled) * 2 + 4096)));
    }
    bytes.truncate(filled);
    return bytes;
}

std::optional<QByteArray> readRegularFileStart(const QString& path, qsizetype maxBytes) {
    if (path.isEmpty() || maxBytes < 0)
        return std::nullopt;
    std::int64_t size = 0;
    const Descriptor file = openRegularFile(path, size);
    if (file.fd < 0)
        return std::nullopt;
    QByteArray bytes(maxBytes, Qt::Uninitialized);
    qsizetype filled = 0;
    if (!readUntilFull(file.fd, bytes, filled))
        return std::nullopt;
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

// Every name an element goes by for the SVG reader: its id, or its xml:id where the id is missing or empty. Both
// count where both are given, whichever the reader takes.
QStringList namesOf(const QXmlStreamAttributes& attributes) {
    QStringList names;
    for (const QLatin1String attribute : {QLatin1String("id"), QLatin1String("xml:id")})
        if (const QStringView name = attributes.value(attribute); !name.isEmpty())
            names.append(name.toString());
    return names;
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
    // The names of the open elements (none for one without), those of elements holding a use, and the names used.
    QList<QStringList> open;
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
            open.append(namesOf(xml.attributes()));
            // An element weighs its attributes too: a path's data is one attribute.
            std::int64_t weight = 1;
            for (const QXmlStreamAttribute& attribute : xml.attributes())
                weight += attribute.value().size();
            openWeights.append(weight);
            if (use)
                for (const QStringList& names : open)
                    for (const QString& name : names)
                        holdingUses.insert(name);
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
                    // The reader drops the first character of the value as written; untrimmed, it may name
                    // another element.
                    QSet<QString> names{value.mid(1).toString()};
                    if (const QStringView written = attribute.value(); written.size() > 1)
                        names.insert(written.mid(1).toString());
                    for (const QString& name : names) {
                        used.insert(name);
                        ++uses[name];
                    }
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
                // A name given twice: the heavier element counts.
                for (const QString& name : open.takeLast())
                    weights[name] = std::max(weights.value(name), weight);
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

std::optional<QSize> stillPictureSizeHere(const QByteArray& contents, QString* error) {
    return PictureReader(contents).open(contents, error);
}

QImage decodeStillPictureHere(const QByteArray& contents, QString* error) {
    PictureReader reader(contents);
    const std::optional<QSize> size = reader.open(contents, error);
    return size ? reader.read(*size, error) : QImage();
}

// ---- The decoder program.

namespace {

// What the decoder writes: this header, then the reason (UTF-8) when it gives none, then the rows of the picture.
struct DecoderHeader {
    char magic[4];
    std::int32_t given; // 1: a size (and, when decoding, a picture); 0: the reason why not
    std::int32_t width;
    std::int32_t height;
    std::int32_t format;
    std::int32_t bytesPerLine;
    std::int32_t reasonBytes;
};
constexpr char kDecoderMagic[4] = {'M', 'B', 'W', 'D'};
// Where the rows start: a page in, so that the program maps them as they are, without a copy.
constexpr off_t kPixelsAt = 4096;
constexpr std::int32_t kMaxReasonBytes = std::int32_t(kPixelsAt) - std::int32_t(sizeof(DecoderHeader));

// The formats a picture crosses in, each with the bytes a pixel takes; others are converted before they cross.
int bytesPerPixelOf(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return 4;
    case QImage::Format_RGB888:
        return 3;
    case QImage::Format_Grayscale8:
        return 1;
    case QImage::Format_Grayscale16:
        return 2;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return 8;
    default:
        return 0;
    }
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(fd, at, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        at += wrote;
        size -= std::size_t(wrote);
    }
    return true;
}

bool readAllAt(int fd, void* data, std::size_t size, off_t offset) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(fd, at, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= std::size_t(got);
        offset += got;
    }
    return true;
}

std::mutex decoderMutex;
QString decoderProgramOverride;
std::shared_ptr<const PictureDecoderObserver> decoderObserver;

// The folder of this process's program.
QString programFolder() {
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
}

// An executable file that no one but root or this user could have put there or changed: it and every folder above
// it are theirs, and none is writable by others (but a sticky folder, as /tmp, where others replace nothing of
// theirs). A build tree's path compiled in may name a folder another user could make on this machine. Its real path,
// every link followed, or empty: that path is the one run, since a link on the way may lie in a folder others write
// to and lead elsewhere once checked.
QString trustedProgram(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return {};
    const auto ownedSafely = [](const QString& item, bool folder) {
        struct stat status {};
        if (::lstat(QFile::encodeName(item).constData(), &status) != 0)
            return false;
        if (status.st_uid != 0 && status.st_uid != ::getuid())
            return false;
        const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        return !othersWrite || (folder && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX));
    };
    // Links are followed to the file they lead to, which is the one checked.
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !ownedSafely(real, false))
        return {};
    for (QString folder = QFileInfo(real).path();; folder = QFileInfo(folder).path()) {
        if (!ownedSafely(folder, true))
            return {};
        if (folder == QLatin1String("/"))
            return real;
    }
}

QString decoderProgram() {
    {
        std::lock_guard lock(decoderMutex);
        if (!decoderProgramOverride.isEmpty())
            return trustedProgram(decoderProgramOverride);
    }
    // Installed beside the program's other helpers; in a build tree, where the build put it.
    const QString installed =
        QDir::cleanPath(programFolder() + QStringLiteral("/../libexec/ovelta-vidmixer/MBWPictureDecoder"));
    if (const QString real = trustedProgram(installed); !real.isEmpty())
        return real;
#ifdef MBW_PICTURE_DECODER_BUILD_EXECUTABLE
    if (const QString real = trustedProgram(QStringLiteral(MBW_PICTURE_DECODER_BUILD_EXECUTABLE)); !real.isEmpty())
        return real;
#endif
    return {};
}

// A read given up tells the thread doing it, so that the decoder it waits for is ended at once.
struct ReadCancellation {
    int eventFd = -1;
    ~ReadCancellation() {
        if (eventFd >= 0)
            ::close(eventFd);
    }
};
thread_local std::shared_ptr<ReadCancellation> currentRead;

struct Decoded {
    std::optional<QSize> size;
    QImage picture;
};

bool givenUp(const std::shared_ptr<ReadCancellation>& read) {
    if (!read || read->eventFd < 0)
        return false;
    pollfd told{read->eventFd, POLLIN, 0};
    return ::poll(&told, 1, 0) == 1;
}

// Runs the decoder on `contents` ("size": the declared size only; "decode": the picture too) and waits for it
// until it ends, or, when it serves a read, until the read is given up, or else until the calling thread's limit
// passes: then it is killed.
Decoded decodeInDecoder(const char* mode, const QByteArray& contents, QString* error) {
    Decoded decoded;
    // A read already given up starts no decoder: what it gives is dropped anyway.
    if (givenUp(currentRead)) {
        tell(error, QStringLiteral("the read was given up"));
        return decoded;
    }
    const QString program = decoderProgram();
    if (program.isEmpty()) {
        tell(error, QStringLiteral("the picture decoder is not installed"));
        return decoded;
    }
    const Descriptor input{::memfd_create("picture", MFD_CLOEXEC)};
    // Sealed against shrinking once the decoder ends: a process it left behind could otherwise cut the file under
    // the mapped picture, and the program would fault reading it.
    const Descriptor output{::memfd_create("decoded", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    if (input.fd < 0 || output.fd < 0 || !writeAll(input.fd, contents.constData(), std::size_t(contents.size())) ||
        ::lseek(input.fd, 0, SEEK_SET) != 0) {
        tell(error, QStringLiteral("cannot hand the picture to its decoder: %1").arg(qt_error_string(errno)));
        return decoded;
    }
    const QByteArray programPath = QFile::encodeName(program);
    // The decoder ends at once should this process be gone before it asks to end with it.
    QByteArray parent = QByteArray::number(::getpid());
    char* const argv[] = {const_cast<char*>(programPath.constData()), const_cast<char*>(mode), parent.data(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, output.fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of the program's reaches the decoder, which reads hostile data: no socket, no file it writes, no
    // end of a pipe another reader waits on.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, programPath.constData(), &actions,
                                      platform::CleanSignalSpawnAttributes().get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        tell(error, QStringLiteral("cannot start the picture decoder: %1").arg(qt_error_string(spawned)));
        return decoded;
    }
    std::shared_ptr<const PictureDecoderObserver> observer;
    {
        std::lock_guard lock(decoderMutex);
        observer = decoderObserver;
    }
    if (observer)
        (*observer)(child);

    // Until it ends, the pid is the child's: nothing reaps it but this.
    const Descriptor ended{int(::syscall(SYS_pidfd_open, child, 0u))};
    // Within a read (readWithinLimit) the read's bound is its caller's, which gives the read up; outside one, the
    // calling thread's limit.
    const std::shared_ptr<ReadCancellation> read = currentRead;
    const MediaReadLimits now = mediaReadLimits();
    const auto limit = read && read->eventFd >= 0 ? std::chrono::milliseconds(std::chrono::hours(24 * 365))
                       : platform::DispatchQueue::isMainThread() ? now.onMainThread
                                                                 : now.elsewhere;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool exited = false;
    int status = 0;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waits[2] = {{ended.fd, POLLIN, 0}, {read ? read->eventFd : -1, POLLIN, 0}};
        // Without a process descriptor, the child is looked at again every few milliseconds.
        const int ready = ::poll(waits, 2, int(std::min<std::int64_t>(left.count(), ended.fd < 0 ? 10 : 1 << 30)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (waits[1].revents & POLLIN))
            break;
        if (ended.fd < 0) {
            exited = ::waitpid(child, &status, WNOHANG) == child;
            if (exited)
                child = -1;
            continue;
        }
        exited = ready > 0 && (waits[0].revents & POLLIN);
    }
    if (child > 0) {
        if (!exited)
            ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!exited) {
        tell(error, QStringLiteral("the picture took too long to decode"));
        return decoded;
    }
    // What a decoder that failed wrote is not taken, whatever it is.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        tell(error, QStringLiteral("the picture decoder failed"));
        return decoded;
    }

    DecoderHeader header{};
    struct stat written {};
    if (::fcntl(output.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        tell(error, QStringLiteral("the picture decoder left its answer open to change"));
        return decoded;
    }
    if (::fstat(output.fd, &written) != 0 || !readAllAt(output.fd, &header, sizeof header, 0) ||
        std::memcmp(header.magic, kDecoderMagic, sizeof kDecoderMagic) != 0 || header.reasonBytes < 0 ||
        header.reasonBytes > kMaxReasonBytes || written.st_size < off_t(sizeof header) + header.reasonBytes) {
        tell(error, QStringLiteral("the picture decoder ended without an answer"));
        return decoded;
    }
    QByteArray reason(header.reasonBytes, Qt::Uninitialized);
    if (!readAllAt(output.fd, reason.data(), std::size_t(reason.size()), off_t(sizeof header))) {
        tell(error, QStringLiteral("the picture decoder ended without an answer"));
        return decoded;
    }
    if (header.given != 1) {
        tell(error, QString::fromUtf8(reason));
        return decoded;
    }
    // What the decoder says is checked as any other outside data.
    if (header.width <= 0 || header.height <= 0 || header.width > kMaxStillPictureSide ||
        header.height > kMaxStillPictureSide || std::int64_t(header.width) * header.height > kMaxStillPicturePixels) {
        tell(error, QStringLiteral("the picture decoder gave a size out of bounds"));
        return decoded;
    }
    decoded.size = QSize(header.width, header.height);
    if (std::strcmp(mode, "decode") != 0)
        return decoded;
    const auto format = QImage::Format(header.format);
    const int pixelBytes = header.format > 0 && header.format < QImage::NImageFormats ? bytesPerPixelOf(format) : 0;
    const QSize fitted = fittedToLargestPicture(QSize(header.width, header.height));
    const std::int64_t rowBytes = std::int64_t(header.width) * pixelBytes;
    // Rows as QImage keeps them: each a multiple of four bytes.
    if (pixelBytes == 0 || fitted != QSize(header.width, header.height) || header.bytesPerLine < rowBytes ||
        header.bytesPerLine > rowBytes + 64 || header.bytesPerLine % 4 != 0 ||
        written.st_size != kPixelsAt + off_t(header.bytesPerLine) * header.height) {
        decoded.size.reset();
        tell(error, QStringLiteral("the picture decoder gave a picture out of bounds"));
        return decoded;
    }
    // The rows mapped where the decoder wrote them (a private mapping: the picture may be drawn on), kept until the
    // picture's last copy goes; the descriptor is no longer needed once mapped.
    const std::size_t mappedBytes = std::size_t(written.st_size);
    void* const mapped = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, output.fd, 0);
    if (mapped == MAP_FAILED) {
        decoded.size.reset();
        tell(error, QStringLiteral("no memory for a picture of %1 x %2").arg(header.width).arg(header.height));
        return decoded;
    }
    struct Mapping {
        void* at;
        std::size_t bytes;
    };
    auto* const mapping = new Mapping{mapped, mappedBytes};
    decoded.picture = QImage(
        static_cast<uchar*>(mapped) + kPixelsAt, header.width, header.height, header.bytesPerLine, format,
        [](void* info) {
            const auto* const ending = static_cast<Mapping*>(info);
            ::munmap(ending->at, ending->bytes);
            delete ending;
        },
        mapping);
    if (decoded.picture.isNull()) {
        ::munmap(mapped, mappedBytes);
        delete mapping;
        decoded.size.reset();
        tell(error, QStringLiteral("the picture decoder gave a picture out of bounds"));
    }
    return decoded;
}

} // namespace

std::optional<QSize> stillPictureSize(const QByteArray& contents, QString* error) {
    // A raster header is a few fields read in one pass, here; an SVG document's size is known only once the whole
    // document is read, which its decoder does.
    if (stillPictureFormat(contents) != "svg")
        return stillPictureSizeHere(contents, error);
    return decodeInDecoder("size", contents, error).size;
}

QImage decodeStillPicture(const QByteArray& contents, QString* error) {
    return decodeInDecoder("decode", contents, error).picture;
}

int runPictureDecoder(int argc, char** argv) {
    // Bounds of its own, should the program that started it be gone: no more processor time than any limit gives
    // a read, and it ends with that program.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have ended before the line above: then nothing would end this process.
    if (argc == 3 && QByteArray(argv[2]) != QByteArray::number(::getppid()))
        return 1;
    const rlimit processor{300, 300};
    ::setrlimit(RLIMIT_CPU, &processor);
    const bool decode = (argc == 2 || argc == 3) && std::strcmp(argv[1], "decode") == 0;
    const bool size = (argc == 2 || argc == 3) && std::strcmp(argv[1], "size") == 0;
    if (!decode && !size)
        return 2;
    QByteArray contents;
    for (;;) {
        char chunk[1 << 16];
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 1;
        if (got == 0)
            break;
        if (contents.size() + got > kMaxMediaFileBytes)
            return 1;
        contents.append(chunk, got);
    }
    // SVG text is laid out with fonts, which want a GUI application: the offscreen platform's, with no display. Raster
    // formats start quicker without one.
    std::unique_ptr<QGuiApplication> application;
    if (stillPictureFormat(contents) == "svg" && !QCoreApplication::instance()) {
        static int qtArgc = 3;
        static char name[] = "MBWPictureDecoder";
        static char platformOption[] = "-platform";
        static char platform[] = "offscreen";
        static char* qtArgv[] = {name, platformOption, platform, nullptr};
        application = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
    }
    QString reason;
    DecoderHeader header{};
    std::memcpy(header.magic, kDecoderMagic, sizeof kDecoderMagic);
    QImage picture;
    std::optional<QSize> declared;
    if (decode) {
        picture = decodeStillPictureHere(contents, &reason);
        if (!picture.isNull() && bytesPerPixelOf(picture.format()) == 0)
            picture = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (!picture.isNull())
            declared = picture.size();
    } else {
        declared = stillPictureSizeHere(contents, &reason);
    }
    header.given = declared ? 1 : 0;
    if (declared) {
        header.width = declared->width();
        header.height = declared->height();
    }
    if (!picture.isNull()) {
        header.format = std::int32_t(picture.format());
        header.bytesPerLine = std::int32_t(picture.bytesPerLine());
    }
    const QByteArray reasonText = declared ? QByteArray() : reason.toUtf8().left(kMaxReasonBytes);
    header.reasonBytes = std::int32_t(reasonText.size());
    if (!writeAll(1, &header, sizeof header) || !writeAll(1, reasonText.constData(), std::size_t(reasonText.size())))
        return 1;
    if (!picture.isNull() && (::lseek(1, kPixelsAt, SEEK_SET) != kPixelsAt ||
                              !writeAll(1, picture.constBits(), std::size_t(picture.sizeInBytes()))))
        return 1;
    return 0;
}

void setPictureDecoderProgram(const QString& path) {
    std::lock_guard lock(decoderMutex);
    decoderProgramOverride = path;
}

void setPictureDecoderObserver(PictureDecoderObserver observer) {
    std::lock_guard lock(decoderMutex);
    decoderObserver = observer ? std::make_shared<const PictureDecoderObserver>(std::move(observer)) : nullptr;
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

bool thisMediaReadGivenUp() { return givenUp(currentRead); }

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
    // A picture decoder the read waits for is ended as soon as the read is given up.
    auto cancellation = std::make_shared<ReadCancellation>();
    cancellation->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A thread of its own for each read: a read given up holds no worker that later reads (or the caller's own
    // queue) wait for, and the thread ends with the read, which nothing joins.
    platform::DispatchQueue::makeDedicatedThread("media read")->async([ending, cancellation,
                                                                      work = std::move(work)]() mutable {
        currentRead = cancellation;
        try {
            work();
        } catch (...) {
            // Ended all the same: the caller's work tells it what came of it.
        }
        currentRead.reset();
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
    if (cancellation->eventFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(cancellation->eventFd, &one, sizeof one);
    }
    return false;
}

} // namespace mbw
