#include "app/Model/Store/WorldDocument.h"
#include "MBWVideo2/Model/Serialization/ParsedJSON.h"

#include "app/Logging/AppLogging.h"

#include "MBWShared2/Apps/BundleExtensions.h"
#include "MBWShared2/Utils/Folders.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace mbw {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr qint64 kLargestDocument = WorldDocument::kLargestDocument;

// The document's "scenes" list, when there is one.
const Json* sceneList(const Json& document) {
    const Json* scenes = json::member(document, "scenes");
    const Json* list = scenes && scenes->is_object() ? json::member(*scenes, "scenes") : nullptr;
    return list && list->is_array() ? list : nullptr;
}

// The number of scenes in the document's "scenes" list.
std::size_t sceneCount(const Json& document) {
    const Json* list = sceneList(document);
    return list ? list->size() : 0;
}

// The number of inputs of all its scenes.
std::size_t inputCount(const Json& document) {
    const Json* list = sceneList(document);
    std::size_t count = 0;
    if (list) {
        for (const Json& scene : *list) {
            const Json* inputs = scene.is_object() ? json::member(scene, "inputs") : nullptr;
            if (inputs && inputs->is_array())
                count += inputs->size();
        }
    }
    return count;
}

// `name` cut to the longest name kept, with a warning. The cut falls between two characters as the user sees them:
// never inside a surrogate pair, nor between a letter and its combining marks (or the halves of a flag), which would
// leave a different character at the end.
void cutLongName(QString& name, const QString& what, ReadWarnings& warnings) {
    if (name.size() <= WorldDocument::kLongestName)
        return;
    const qsizetype length = name.size();
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
    characters.setPosition(WorldDocument::kLongestName);
    qsizetype cut = characters.isAtBoundary() ? WorldDocument::kLongestName : characters.toPreviousBoundary();
    // One "character" longer than a whole name (a letter under hundreds of marks) is cut between code points.
    if (cut <= 0) {
        cut = WorldDocument::kLongestName;
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
    }
    name.truncate(cut);
    warnings.push_back(QStringLiteral("%1: its name of %2 characters is cut to its first %3")
                           .arg(what)
                           .arg(length)
                           .arg(name.size()));
}

// JSON cannot hold NaN or an infinity: a tree holding one has no text (the writer would put null in its place).
bool holdsOnlyFiniteNumbers(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
        for (const Json& item : value)
            if (!holdsOnlyFiniteNumbers(item))
                return false;
        return true;
    default:
        return true;
    }
}

std::optional<QByteArray> jsonText(const Json& value, bool pretty) {
    if (!holdsOnlyFiniteNumbers(value))
        return std::nullopt;
    const std::string text = value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    if (text.empty())
        return std::nullopt;
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// What is at the document's path.
struct Existing {
    enum class Kind { missing, readable, unreadable } kind = Kind::missing;
    // Open on the regular file when readable; the taker closes it.
    int fd = -1;
    // The file's, when readable.
    struct stat status {};
    QString error;
};

// The link on the way to `name` (the document or a folder above it) that leads nowhere, when open() found nothing
// there because of one: its disk or synchronised folder may not be there yet, and the document with it.
std::optional<QByteArray> linkLeadingNowhere(QByteArray name) {
    while (!name.isEmpty()) {
        struct stat status {};
        if (::lstat(name.constData(), &status) == 0)
            return S_ISLNK(status.st_mode) && ::stat(name.constData(), &status) != 0 ? std::optional(name)
                                                                                     : std::nullopt;
        const qsizetype slash = name.lastIndexOf('/');
        if (slash <= 0)
            break;
        name.truncate(slash);
    }
    return std::nullopt;
}

// Opens without blocking (a FIFO at the path would otherwise wait for a writer) and only keeps a regular file.
Existing openExisting(const QString& path) {
    Existing existing;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        existing.kind = error == ENOENT ? Existing::Kind::missing : Existing::Kind::unreadable;
        existing.error = systemError(error);
        if (error == ENOENT) {
            if (const auto link = linkLeadingNowhere(name)) {
                existing.kind = Existing::Kind::unreadable;
                existing.error = QStringLiteral("the link %1 leads to nothing").arg(QFile::decodeName(*link));
            }
        }
        return existing;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        existing.error = systemError(errno);
    else if (!S_ISREG(status.st_mode))
        existing.error = QStringLiteral("not a regular file");
    else if (status.st_size > kLargestDocument)
        existing.error = QStringLiteral("%1 bytes, too large to be read").arg(qint64(status.st_size));
    if (!existing.error.isEmpty()) {
        existing.kind = Existing::Kind::unreadable;
        ::close(fd);
        return existing;
    }
    existing.kind = Existing::Kind::readable;
    existing.fd = fd;
    existing.status = status;
    return existing;
}

// Reads the whole file and closes it. No more than the largest document is read, whatever size the file gave
// beforehand: a file that grows meanwhile, or one whose size says nothing (a kernel's or a network file system's,
// size 0 with no end to its bytes), would otherwise be read into memory without bound.
std::optional<QByteArray> readAndClose(int fd, QString* error) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return std::nullopt;
    }
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray bytes;
    for (;;) {
        if (bytes.size() > kLargestDocument) {
            *error = QStringLiteral("more than %1 bytes, too large to be read").arg(kLargestDocument);
            return std::nullopt;
        }
        const qsizetype before = bytes.size();
        bytes.resize(before + kChunk);
        const qint64 got = file.read(bytes.data() + before, kChunk);
        if (got < 0 || file.error() != QFileDevice::NoError) {
            *error = file.errorString();
            return std::nullopt;
        }
        bytes.resize(before + got);
        if (got == 0)
            return bytes;
    }
}

// Flushes the folder `path` names to the disk, so that a name made or replaced in it outlives a power cut. 0 or the
// errno.
int syncFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int failure = 0;
    if (::fsync(fd) != 0)
        failure = errno;
    ::close(fd);
    // A folder that cannot be flushed (some file systems refuse it) has nothing more to flush.
    return failure == EINVAL || failure == EROFS ? 0 : failure;
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Writes all of `bytes` to `fd`: 0 or the errno.
int writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : EIO;
        written += qsizetype(count);
    }
    return 0;
}

std::int64_t modifiedNs(const struct stat& status) {
    return std::int64_t(status.st_mtim.tv_sec) * 1000000000 + std::int64_t(status.st_mtim.tv_nsec);
}

void remember(WorldDocumentOnDisk& onDisk, const struct stat& status, QByteArray bytes) {
    onDisk.known = true;
    onDisk.exists = true;
    onDisk.device = std::uint64_t(status.st_dev);
    onDisk.inode = std::uint64_t(status.st_ino);
    onDisk.size = std::int64_t(status.st_size);
    onDisk.modifiedNs = modifiedNs(status);
    onDisk.bytes = std::move(bytes);
}

// Whether `status` is the file `onDisk` knows, unchanged since.
bool isKnownFile(const WorldDocumentOnDisk& onDisk, const struct stat& status) {
    return onDisk.exists && onDisk.device == std::uint64_t(status.st_dev) &&
           onDisk.inode == std::uint64_t(status.st_ino) && onDisk.size == std::int64_t(status.st_size) &&
           onDisk.modifiedNs == modifiedNs(status);
}

// The file a link at `path` leads to (through further links), which a save replaces in place of the link; `path`
// itself when it is no link, or when the links go round.
QString linkTarget(const QString& path) {
    QFileInfo file(path);
    for (int depth = 0; depth < 40 && file.isSymLink(); ++depth) {
        const QString target = file.symLinkTarget();
        if (target.isEmpty())
            return path;
        file.setFile(target);
    }
    return file.isSymLink() ? path : file.filePath();
}

enum class Replaced { no, yesButNotFlushed, yes };

bool renameNoReplace(const QByteArray& from, const QByteArray& to);
std::optional<QString> moveBeside(const QByteArray& from, const QString& path, const QString& infix, QString* error);

// Puts the file `from` at `to`, in one step with whatever is there: `swapped` when something was, which is then at
// `from`. 0 or the errno.
int swapIntoPlace(const QByteArray& from, const QByteArray& to, bool& swapped) {
    swapped = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
            swapped = true;
            return 0;
        }
        if (errno != ENOENT)
            break;
        // Nothing there to swap with: the new file goes there, unless something came meanwhile.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EEXIST)
            break;
    }
    // A file system that cannot swap two names: the plain replacement.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// Whether what came out of the document's place, now at `name`, is a document `onDisk` does not know: one another
// program put there, or rewrote, while the save was written. Nothing is known of an unchecked save's but that what
// is no file (a folder, a link put there meanwhile) is no document of this program's.
bool isAnotherDocument(const QByteArray& name, const WorldDocumentOnDisk& onDisk) {
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
        return true;
    if (!onDisk.known)
        return false;
    if (isKnownFile(onDisk, status))
        return false;
    if (!onDisk.exists)
        return true;
    // The same bytes are the same document (a sync client, a backup put back unchanged).
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return true;
    QString readError;
    const auto bytes = readAndClose(fd, &readError);
    return !bytes || *bytes != onDisk.bytes;
}

// Replaces `target` by `bytes` atomically and durably: a new file beside it, written and flushed, swapped with it,
// and the folder flushed. A file of mode `mode`; what it is on disk in `written` once it took the place. What came
// out of the place is removed, but for a document `onDisk` does not know (another program's, put there while the
// save was under way): that one is kept beside, at `keptAt`, as one put there before the save is.
Replaced replaceDurably(const QString& target, const QByteArray& bytes, mode_t mode, const WorldDocumentOnDisk& onDisk,
                        struct stat* written, std::optional<QString>* keptAt, QString* error) {
    const QString folder = folderOf(target);
    QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(WorldDocument::kSavingPrefix)) +
                      QByteArrayLiteral("XXXXXX");
    // Private from the start; the mode the document had is set once it is written.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("writing %1 failed: %2").arg(target, systemError(errno));
        return Replaced::no;
    }
    int failure = writeAll(fd, bytes);
    if (failure == 0 && ::fchmod(fd, mode) != 0)
        failure = errno;
    if (failure == 0 && ::fdatasync(fd) != 0)
        failure = errno;
    if (failure == 0 && ::fstat(fd, written) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        *error = QStringLiteral("writing %1 failed: %2").arg(target, systemError(failure));
        ::unlink(name.constData());
        return Replaced::no;
    }
    const QByteArray targetName = QFile::encodeName(target);
    bool swapped = false;
    if (const int placeFailure = swapIntoPlace(name, targetName, swapped); placeFailure != 0) {
        *error = QStringLiteral("replacing %1 failed: %2").arg(target, systemError(placeFailure));
        ::unlink(name.constData());
        return Replaced::no;
    }
    if (swapped && isAnotherDocument(name, onDisk)) {
        QString keepError;
        if (const auto kept = moveBeside(name, target, QStringLiteral("original"), &keepError)) {
            storeLog()->warning("The settings at {} were changed by another program while they were saved; they are "
                                "kept as they were at {}",
                                target, *kept);
            *keptAt = kept;
        } else {
            // Theirs goes back: nothing of it may be lost.
            ::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, targetName.constData(), RENAME_EXCHANGE);
            ::unlink(name.constData());
            *error = QStringLiteral("%1 was changed by another program while it was saved and no copy of it could be "
                                    "kept (%2); it is left as it is")
                         .arg(target, keepError);
            return Replaced::no;
        }
    } else if (swapped) {
        ::unlink(name.constData());
    }
    if (const int folderFailure = syncFolder(folder); folderFailure != 0) {
        *error = QStringLiteral("flushing the folder %1 to the disk failed: %2").arg(folder, systemError(folderFailure));
        return Replaced::yesButNotFlushed;
    }
    return Replaced::yes;
}

// Removes the new files of saves that a kill cut short before they took the document's place.
void removeCutShortSaves(const QString& folder) {
    const QDir dir(folder);
    const QStringList left = dir.entryList({QLatin1String(WorldDocument::kSavingPrefix) + QLatin1Char('*')},
                                           QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : left) {
        const QString path = dir.filePath(name);
        struct stat status {};
        // Only files: a link of that name is left alone.
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::unlink(QFile::encodeName(path).constData()) == 0)
            storeLog()->info("Removed {}, left by a save that did not finish", path);
    }
}

// Renames without ever replacing what is at `to`. False with errno set.
bool renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a new link fails rather than replace.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

// Moves the file `from` to a time-stamped name beside the document at `path` ("settings.INFIX-STAMP.json"),
// never replacing anything; the new path, or absent with `error` set.
std::optional<QString> moveBeside(const QByteArray& from, const QString& path, const QString& infix, QString* error) {
    QString base = path;
    if (base.endsWith(QStringLiteral(".json")))
        base.chop(5);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt <= 100; ++attempt) {
        QString target = base + QLatin1Char('.') + infix + QLatin1Char('-') + stamp;
        if (attempt > 1)
            target += QLatin1Char('-') + QString::number(attempt);
        target += QStringLiteral(".json");
        if (renameNoReplace(from, QFile::encodeName(target)))
            return target;
        if (errno != EEXIST) {
            *error = systemError(errno);
            return std::nullopt;
        }
    }
    *error = QStringLiteral("no free name beside it");
    return std::nullopt;
}

// Moves the document to a time-stamped name beside it; the new path, or absent with `error` set.
std::optional<QString> moveAside(const QString& path, QString* error) {
    return moveBeside(QFile::encodeName(path), path, QStringLiteral("unreadable"), error);
}

// Whether writing `written` in place of `original` keeps everything `original` holds. Every member of an object
// must come back with a value that keeps its own, arrays element by element; a number must stay a number, and texts
// that differ are the same when both are one identifier in another case, or JSON text (sizes, offsets and flags
// are stored as text) that reads the same. A null holds nothing to keep. `where` names the first thing lost.
bool keepsEverything(const Json& original, const Json& written, std::string& where) {
    switch (original.type()) {
    case Json::value_t::null:
        return true;
    case Json::value_t::object: {
        if (!written.is_object()) {
            where = "an object";
            return false;
        }
        for (auto member = original.begin(); member != original.end(); ++member) {
            if (member.value().is_null())
                continue;
            const auto found = written.find(member.key());
            if (found == written.end())
                where.clear();
            if (found == written.end() || !keepsEverything(member.value(), *found, where)) {
                where = where.empty() ? '"' + member.key() + '"' : '"' + member.key() + "\" " + where;
                return false;
            }
        }
        return true;
    }
    case Json::value_t::array: {
        if (!written.is_array() || written.size() != original.size()) {
            where = "a list of " + std::to_string(original.size());
            return false;
        }
        for (std::size_t index = 0; index < original.size(); ++index) {
            if (!keepsEverything(original[index], written[index], where)) {
                where = "[" + std::to_string(index) + "] " + where;
                return false;
            }
        }
        return true;
    }
    case Json::value_t::string: {
        if (written == original)
            return true;
        if (written.is_string()) {
            const std::string& before = original.get_ref<const std::string&>();
            const std::string& after = written.get_ref<const std::string&>();
            const QUuid id(QAnyStringView(QByteArrayView(before.data(), qsizetype(before.size()))));
            if (!id.isNull() && id == QUuid(QAnyStringView(QByteArrayView(after.data(), qsizetype(after.size())))))
                return true;
            const auto beforeValue = json::parseText(before);
            const auto afterValue = json::parseText(after);
            if (beforeValue && afterValue) {
                std::string inner;
                if (keepsEverything(*beforeValue, *afterValue, inner))
                    return true;
            }
        }
        where.clear();
        return false;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // A number stays a number; its value may be the reader's to set (an input's size and rate come from its
        // media once it is read, and the values the reader bounds are warned about).
        if (written.is_number())
            return true;
        where.clear();
        return false;
    default:
        if (written == original)
            return true;
        where.clear();
        return false;
    }
}

// Writes `bytes` to a new time-stamped name beside the document, never replacing anything; the new path, or absent
// with `error` set (and nothing left behind).
std::optional<QString> keepCopyBeside(const QString& path, const QByteArray& bytes, QString* error) {
    QString base = path;
    if (base.endsWith(QStringLiteral(".json")))
        base.chop(5);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt <= 100; ++attempt) {
        QString target = base + QStringLiteral(".original-") + stamp;
        if (attempt > 1)
            target += QLatin1Char('-') + QString::number(attempt);
        target += QStringLiteral(".json");
        const QByteArray name = QFile::encodeName(target);
        // Private, as the document is.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = systemError(errno);
            return std::nullopt;
        }
        int failure = writeAll(fd, bytes);
        if (failure == 0 && ::fsync(fd) != 0)
            failure = errno;
        if (::close(fd) != 0 && failure == 0)
            failure = errno;
        // The copy is what the document was: it outlives a power cut as the document would have.
        if (failure == 0)
            failure = syncFolder(folderOf(target));
        if (failure != 0) {
            ::unlink(name.constData());
            *error = systemError(failure);
            return std::nullopt;
        }
        return target;
    }
    *error = QStringLiteral("no free name beside it");
    return std::nullopt;
}

QString applicationName() {
    return BundleExtensions::applicationName(QString::fromLatin1(WorldDocument::kDefaultApplicationName));
}

} // namespace

namespace {

std::atomic<int> stoppedUnfinishedLoads{0};

// Runs `write`, unless `stop` stopped the load.
bool writeUnlessStopped(WorldLoadStop* stop, const std::function<void()>& write) {
    if (!stop) {
        write();
        return true;
    }
    return stop->unlessStopped(write);
}

// What a stopped load gives: nothing read, nothing to save.
WorldLoadResult stoppedLoad(WorldLoadResult result) {
    result.outcome = WorldLoadOutcome::unreadable;
    result.state.reset();
    result.error = QStringLiteral("the load was stopped");
    return result;
}

} // namespace

// ---- Bytes

WorldDocumentReadResult WorldDocument::read(QByteArrayView bytes) { return read(bytes, nullptr); }

WorldDocumentReadResult WorldDocument::read(QByteArrayView bytes, Json* tree) {
    WorldDocumentReadResult result;
    std::string_view text(bytes.data(), std::size_t(bytes.size()));
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    json::ParsedText parsed = json::parseBounded(text);
    if (!parsed.value) {
        result.warnings.push_back(parsed.tooDeep ? QStringLiteral("the document is nested too deeply to be read")
                                                 : QStringLiteral("the document is not JSON text"));
        return result;
    }
    if (!parsed.value->is_object()) {
        result.warnings.push_back(QStringLiteral("the document is not a JSON object"));
        return result;
    }
    result.parsed = true;
    if (const std::size_t scenes = sceneCount(*parsed.value); scenes > kMostScenes) {
        result.refused = QStringLiteral("%1 scenes, more than the %2 that can be opened").arg(scenes).arg(kMostScenes);
        return result;
    }
    if (const std::size_t inputs = inputCount(*parsed.value); inputs > kMostInputs) {
        result.refused = QStringLiteral("%1 inputs, more than the %2 that can be opened").arg(inputs).arg(kMostInputs);
        return result;
    }
    if (parsed.numbersOutOfRange > 0)
        result.warnings.push_back(
            QStringLiteral("%1 numbers beyond the range of a double were read as null").arg(parsed.numbersOutOfRange));
    result.state = WorldState::fromJSON(*parsed.value, &result.warnings);
    std::size_t index = 0;
    for (Scene& scene : result.state.scenes.scenes) {
        const QString where = QStringLiteral("scene %1").arg(index++);
        cutLongName(scene.name, where, result.warnings);
        std::size_t input = 0;
        for (const StreamRef& stream : scene.streams) {
            QString name = stream->name();
            if (name.size() > kLongestName) {
                cutLongName(name, QStringLiteral("%1 input %2").arg(where).arg(input), result.warnings);
                stream->setName(name);
            }
            ++input;
        }
    }
    if (tree)
        *tree = std::move(*parsed.value);
    return result;
}

std::optional<QByteArray> WorldDocument::write(const WorldState& state) { return jsonText(state.toJSON(), true); }

bool WorldDocument::keepOriginalIfChanged(WorldLoadResult& result, const QByteArray& bytes, const Json& tree,
                                          WorldLoadStop* stop) {
    std::string where;
    if (result.warnings.empty()) {
        // The streams write the values they were read with: the comparison opens none of their files.
        if (keepsEverything(tree, result.state->toJSON(), where))
            return true;
        result.warnings.push_back(
            QStringLiteral("%1 cannot be written back as it is").arg(QString::fromStdString(where)));
        storeLog()->warning("settings.json: {}", result.warnings.back());
    }
    QString error;
    std::optional<QString> kept;
    // A copy cut short by the end of the process would lie beside the document as if it were one.
    if (!writeUnlessStopped(stop, [&] { kept = keepCopyBeside(result.path, bytes, &error); }))
        return false;
    if (kept) {
        storeLog()->warning("The settings at {} were not read whole; they are kept as they were at {}", result.path,
                            *kept);
        result.keptOriginalAt = kept;
        return true;
    }
    storeLog()->error("The settings at {} were not read whole and could not be kept beside ({}); nothing will be "
                      "saved over them",
                      result.path, error);
    result.keepError = error;
    return true;
}

// ---- The file

QString WorldDocument::folder() { return appSupportFolder(applicationName(), false); }

QString WorldDocument::path() { return folder() + QLatin1Char('/') + QLatin1String(kFileName); }

void WorldLoadStop::stop() {
    const std::lock_guard lock(mutex_);
    if (stopped_ || handedOver_)
        return;
    stopped_ = true;
    stoppedUnfinishedLoads.fetch_add(1);
}

bool WorldLoadStop::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

bool WorldLoadStop::unlessStopped(const std::function<void()>& write) {
    const std::lock_guard lock(mutex_);
    if (stopped_)
        return false;
    write();
    return true;
}

bool WorldLoadStop::handOver() {
    const std::lock_guard lock(mutex_);
    if (stopped_)
        return false;
    handedOver_ = true;
    return true;
}

bool WorldDocument::loadsStoppedUnfinished() { return stoppedUnfinishedLoads.load() > 0; }

std::shared_ptr<WorldLoadStop> WorldDocument::loadInBackground(std::function<void(WorldLoadResult)> done) {
    auto stop = std::make_shared<WorldLoadStop>();
    const auto queue = platform::DispatchQueue::makeDedicated("com.mbw.settings.load");
    queue->async([stop, done = std::move(done)]() mutable {
        auto loaded = std::make_shared<WorldLoadResult>(load(stop.get()));
        if (stop->stopped())
            return;
        platform::DispatchQueue::main()->async([stop, loaded, done = std::move(done)] {
            // A quit between the post and now: the start it would finish is not wanted any more.
            if (stop->handOver())
                done(std::move(*loaded));
        });
    });
    return stop;
}

WorldLoadResult WorldDocument::load(WorldLoadStop* stop) {
    WorldLoadResult result;
    result.outcome = WorldLoadOutcome::unreadable;
    try {
        result.path = path();
    } catch (const std::exception& error) {
        result.error = QString::fromStdString(error.what());
        return result;
    }
    if (!writeUnlessStopped(stop, [&] { removeCutShortSaves(folderOf(result.path)); }))
        return stoppedLoad(std::move(result));
    // What the saves of this run will find there unless another program writes it.
    result.onDisk.known = true;
    const Existing existing = openExisting(result.path);
    if (existing.kind == Existing::Kind::missing) {
        result.outcome = WorldLoadOutcome::firstRun;
        return result;
    }
    std::optional<QByteArray> bytes;
    if (existing.kind == Existing::Kind::readable)
        bytes = readAndClose(existing.fd, &result.error);
    else
        result.error = existing.error;
    if (bytes)
        remember(result.onDisk, existing.status, *bytes);
    if (!bytes) {
        storeLog()->error("The settings at {} cannot be read, they are left as they are: {}", result.path,
                          result.error);
        return result;
    }

    if (stop && stop->stopped())
        return stoppedLoad(std::move(result));
    Json tree;
    WorldDocumentReadResult document = WorldDocument::read(*bytes, &tree);
    if (stop && stop->stopped())
        return stoppedLoad(std::move(result));
    result.warnings = std::move(document.warnings);
    if (document.refused) {
        result.error = *document.refused;
        storeLog()->error("The settings at {} are not opened, they are left as they are: {}", result.path,
                          result.error);
        return result;
    }
    if (document.parsed) {
        for (const QString& warning : result.warnings)
            storeLog()->warning("settings.json: {}", warning);
        result.outcome = WorldLoadOutcome::loaded;
        result.state = std::move(document.state);
        if (!keepOriginalIfChanged(result, *bytes, tree, stop))
            return stoppedLoad(std::move(result));
        return result;
    }

    result.error = result.warnings.empty() ? QStringLiteral("the document is not a JSON object") : result.warnings.front();
    QString moveError;
    std::optional<QString> movedTo;
    if (!writeUnlessStopped(stop, [&] { movedTo = moveAside(result.path, &moveError); }))
        return stoppedLoad(std::move(result));
    if (movedTo) {
        storeLog()->error("The settings at {} could not be read ({}); they were moved to {}", result.path, result.error,
                          *movedTo);
        result.outcome = WorldLoadOutcome::movedAside;
        result.movedAsideTo = movedTo;
        result.onDisk = WorldDocumentOnDisk{};
        result.onDisk.known = true;
        return result;
    }
    storeLog()->error("The settings at {} could not be read ({}) nor moved aside ({}); they are left as they are",
                      result.path, result.error, moveError);
    result.error += QStringLiteral("; moving it aside failed: ") + moveError;
    return result;
}

bool WorldDocument::save(const WorldState& state, QString* error) {
    WorldDocumentOnDisk unknown;
    const WorldSaveResult saved = save(state, unknown);
    if (!saved.saved && error)
        *error = saved.error;
    return saved.saved;
}

WorldSaveResult WorldDocument::save(const WorldState& state, WorldDocumentOnDisk& onDisk) {
    WorldSaveResult result;
    const auto fail = [&result](const QString& text) {
        result.error = text;
        return result;
    };
    const auto text = write(state);
    if (!text)
        return fail(QStringLiteral("the state cannot be written as JSON (a number that JSON cannot hold)"));
    QString folder;
    try {
        folder = appSupportFolder(applicationName(), false);
    } catch (const std::exception& failure) {
        return fail(QString::fromStdString(failure.what()));
    }
    // The document holds the user's paths, devices and window titles: folders made here are private.
    QString folderError;
    if (!platform::StandardFolders::makePrivateFolders(folder, &folderError))
        return fail(folderError);
    const QString file = folder + QLatin1Char('/') + QLatin1String(kFileName);
    // Whatever is there and cannot be read is the user's and stays: it is never replaced unread.
    const Existing existing = openExisting(file);
    if (existing.kind == Existing::Kind::unreadable)
        return fail(QStringLiteral("%1 exists but cannot be read (%2); it is left as it is").arg(file, existing.error));
    // The document is private, unless the one it replaces was made otherwise.
    mode_t mode = S_IRUSR | S_IWUSR;
    if (existing.kind == Existing::Kind::readable) {
        mode = existing.status.st_mode & 07777;
        // Another program's document at the path: the user's, kept beside before it is replaced (unless it holds
        // what this program last read or wrote there).
        const auto keepTheirs = [&](const QByteArray& bytes) -> std::optional<QString> {
            if (onDisk.exists && bytes == onDisk.bytes)
                return std::nullopt;
            QString keepError;
            const auto kept = keepCopyBeside(file, bytes, &keepError);
            if (!kept)
                return QStringLiteral("%1 was changed by another program and no copy of it could be kept (%2); it is "
                                      "left as it is")
                    .arg(file, keepError);
            storeLog()->warning("The settings at {} were changed by another program; they are kept as they were at {} "
                                "before they are saved over",
                                file, *kept);
            result.keptAt = kept;
            return std::nullopt;
        };
        if (onDisk.known && !isKnownFile(onDisk, existing.status)) {
            // Another program wrote it since this one last read or wrote it: the user's, kept before it is replaced.
            QString readError;
            const auto bytes = readAndClose(existing.fd, &readError);
            if (!bytes)
                return fail(QStringLiteral("%1 was changed by another program and cannot be read to keep a copy (%2); "
                                           "it is left as it is")
                                .arg(file, readError));
            if (const auto keepFailure = keepTheirs(*bytes))
                return fail(*keepFailure);
            // Kept, or the same bytes: a save that fails now keeps no second copy when it is tried again.
            remember(onDisk, existing.status, *bytes);
        } else if (onDisk.known && onDisk.exists && *text == onDisk.bytes) {
            // This program's own document, untouched since, with the same bytes: nothing to write (the quit's save
            // of a workspace the autosave has just written: a durable replace of megabytes while the user waits).
            // Its size and time alone do not say so: a write within one tick of a coarse clock, a time put back or
            // a reused inode look the same. So it is read (far cheaper than the replace) and flushed, with its
            // folder: the last save's flush may have failed, and a save told done must be on the disk.
            const int dataFailure = ::fdatasync(existing.fd) == 0 ? 0 : errno;
            QString readError;
            const auto bytes = readAndClose(existing.fd, &readError);
            if (bytes && *bytes == *text) {
                if (dataFailure != 0)
                    return fail(QStringLiteral("flushing %1 to the disk failed: %2").arg(file, systemError(dataFailure)));
                const QString target = folderOf(linkTarget(file));
                if (const int folderFailure = syncFolder(target); folderFailure != 0)
                    return fail(QStringLiteral("flushing the folder %1 to the disk failed: %2")
                                    .arg(target, systemError(folderFailure)));
                result.saved = true;
                return result;
            }
            // Other bytes under the same size and time: another program's, kept as any other is, then replaced.
            if (!bytes)
                return fail(QStringLiteral("%1 cannot be read to compare it with what is saved (%2); it is left as it "
                                           "is")
                                .arg(file, readError));
            if (const auto keepFailure = keepTheirs(*bytes))
                return fail(*keepFailure);
            remember(onDisk, existing.status, *bytes);
        } else {
            ::close(existing.fd);
        }
    }

    struct stat written {};
    QString writeError;
    const Replaced replaced =
        replaceDurably(linkTarget(file), *text, mode, onDisk, &written, &result.keptAt, &writeError);
    if (replaced != Replaced::no)
        remember(onDisk, written, *text);
    if (replaced != Replaced::yes)
        return fail(writeError);
    result.saved = true;
    return result;
}

// ---- WorldState's file and single-value forms

void WorldState::saveToAppStorage() const {
    QString error;
    if (!WorldDocument::save(*this, &error))
        storeLog()->severe("Could not save the settings: {}", error);
}

WorldState WorldState::loadFromAppStorage() {
    WorldLoadResult loaded = WorldDocument::load();
    if (loaded.outcome == WorldLoadOutcome::loaded && loaded.state)
        return std::move(*loaded.state);
    throw StateErrors(StateErrors::Case::FileDoesNotExist, QStringLiteral("Could not find settings: ") + loaded.path);
}

namespace {

std::optional<QString> singleValueText(const Json& value) {
    const auto text = jsonText(value, false);
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(*text);
}

// The text's value mapped onto the default state; the default state when it is no JSON text.
template <typename State>
State fromSingleValue(const QString& text) {
    const auto value = json::parseText(json::toStd(text));
    return value ? State::fromJSON(*value) : State();
}

} // namespace

std::optional<QString> WorldState::encodeSingleValue() const { return singleValueText(toJSON()); }

WorldState WorldState::decodeSingleValue(const QString& text) { return fromSingleValue<WorldState>(text); }

std::optional<QString> ScenesState::encodeSingleValue() const { return singleValueText(toJSON()); }

ScenesState ScenesState::decodeSingleValue(const QString& text) { return fromSingleValue<ScenesState>(text); }

} // namespace mbw
