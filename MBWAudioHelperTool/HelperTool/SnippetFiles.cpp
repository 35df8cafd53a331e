#include "MBWAudioHelperTool/HelperTool/SnippetFiles.h"

#include "MBWAudioHelperTool/HelperTool/CaptureSinkSnippets.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <utility>
#include <vector>

namespace mbw {

namespace {

// A snippet is a few lines; anything larger in the package folder is not ours.
constexpr qint64 kMaxSnippetBytes = 64 * 1024;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString under(const QString& root, const char* path) { return QDir::cleanPath(root + "/" + path); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now, for a close whose failure matters (a write not yet on disk).
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

bool readSnippet(const QString& path, QByteArray* contents, QString* error) {
    // Non-blocking: opening a pipe would otherwise wait for a writer; anything but a regular file is refused below.
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaxSnippetBytes) {
        const int cause = fd.get() < 0 ? errno : 0;
        *error = QString("Unable to install driver. The package's file %1 cannot be read%2")
                     .arg(path, cause ? ": " + systemText(cause) : QString());
        return false;
    }
    contents->resize(status.st_size);
    qint64 done = 0;
    while (done < status.st_size) {
        const ssize_t got = ::read(fd.get(), contents->data() + done, status.st_size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *error = QString("Unable to install driver. The package's file %1 cannot be read").arg(path);
            return false;
        }
        done += got;
    }
    return true;
}

bool writeAll(int fd, const QByteArray& contents) {
    qint64 done = 0;
    while (done < contents.size()) {
        const ssize_t put = ::write(fd, contents.constData() + done, contents.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

// Opens `dropInFolder` (absolute, under `root`) one folder at a time from "/", never through a link, so that a link
// planted at any folder of the path (or swapped in while a prompt waited) is refused rather than followed. From
// `root` down, each folder must belong to root (or to the user the tool runs as, which is root when installed) and
// be writable by no group or other user: nobody else can then swap anything below it. With `create`, missing
// folders of the drop-in path are made, root's and 0755. Returns the folder's descriptor; -1 with *error set, or
// -1 with *absent true when the folder does not exist and `create` is off.
int openDropInFolder(const QString& root, const char* dropInFolder, bool create, bool* absent, QString* error) {
    *absent = false;
    const QStringList rootParts = QDir::cleanPath(root).split('/', Qt::SkipEmptyParts);
    const QStringList ownParts = QString::fromLatin1(dropInFolder).split('/', Qt::SkipEmptyParts);
    const QString folder = under(root, dropInFolder);
    const uid_t self = ::geteuid();
    const auto refuse = [&](const QString& why) {
        *error = QString("Unable to use folder %1: %2").arg(folder, why);
        return -1;
    };
    // Why the open folder at `path` cannot be trusted; empty when it can.
    const auto distrust = [&](int fd, const QString& path) -> QString {
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return QString("%1 cannot be read: %2").arg(path, systemText(errno));
        if (status.st_uid != 0 && status.st_uid != self)
            return QString("%1 belongs to another user").arg(path);
        if (status.st_mode & (S_IWGRP | S_IWOTH))
            return QString("%1 is writable by others").arg(path);
        return {};
    };
    auto current = std::make_unique<FileDescriptor>(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current->get() < 0)
        return refuse(QString("/ cannot be opened: %1").arg(systemText(errno)));
    QString path;
    // The root's own folders are the test's or the machine's: walked without following links, checked from the
    // root itself on.
    const int total = int(rootParts.size() + ownParts.size());
    if (rootParts.isEmpty()) {
        if (const QString why = distrust(current->get(), "/"); !why.isEmpty())
            return refuse(why);
    }
    for (int index = 0; index < total; ++index) {
        const bool ours = index >= rootParts.size();
        const QString part = ours ? ownParts[index - rootParts.size()] : rootParts[index];
        path += "/" + part;
        const QByteArray name = QFile::encodeName(part);
        int next = ::openat(current->get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && ours) {
            if (!create) {
                *absent = true;
                return -1;
            }
            if (::mkdirat(current->get(), name.constData(), 0755) != 0 && errno != EEXIST)
                return refuse(QString("%1 cannot be made: %2").arg(path, systemText(errno)));
            next = ::openat(current->get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Whatever this process's umask: the servers' users must be able to read through it.
            if (next >= 0)
                ::fchmod(next, 0755);
        }
        if (next < 0) {
            const int cause = errno;
            return refuse(cause == ELOOP || cause == ENOTDIR ? QString("%1 is a link or not a folder").arg(path)
                                                             : QString("%1 cannot be opened: %2")
                                                                   .arg(path, systemText(cause)));
        }
        current = std::make_unique<FileDescriptor>(next);
        if (index + 1 >= rootParts.size()) {
            if (const QString why = distrust(current->get(), path); !why.isEmpty())
                return refuse(why);
        }
    }
    return current->release();
}

// Writes `contents` as `fileName` in the open folder `dir` (named `folder`): under a fresh name first (never an
// existing file or link), then renamed over whatever `fileName` is.
bool replaceFile(int dir, const QString& folder, const char* fileName, const QByteArray& contents, QString* error) {
    const QString target = folder + "/" + fileName;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QByteArray(".") + fileName + "." + QByteArray::number(QRandomGenerator::system()->generate(), 36);
        fd = ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = QString("Unable to install driver. Could not write in folder %1: %2").arg(folder, systemText(errno));
        return false;
    }
    FileDescriptor file(fd);
    // The mode the servers' users need to read it, whatever this process's umask.
    bool written = ::fchmod(file.get(), 0644) == 0 && writeAll(file.get(), contents) && ::fsync(file.get()) == 0;
    int cause = written ? 0 : errno;
    if (file.close() != 0 && written) {
        written = false;
        cause = errno;
    }
    if (written && ::renameat(dir, temporary.constData(), dir, fileName) != 0) {
        written = false;
        cause = errno;
    }
    if (!written) {
        ::unlinkat(dir, temporary.constData(), 0);
        *error = QString("Unable to install driver. Could not write %1: %2").arg(target, systemText(cause));
        return false;
    }
    ::fsync(dir);
    return true;
}

} // namespace

const SnippetTarget (&snippetTargets())[2] {
    static const SnippetTarget targets[2] = {
        {"/usr/bin/pulseaudio", "/etc/pulse/default.pa.d", kPulseAudioSnippetName},
        {"/usr/bin/pipewire-pulse", "/etc/pipewire/pipewire-pulse.conf.d", kPipeWirePulseSnippetName},
    };
    return targets;
}

bool installSnippets(const QString& root, const QString& packageFolder, QString* error) {
    // Every snippet is read before anything is written: a package missing one changes nothing.
    struct Pending {
        QString folder;
        const char* dropInFolder;
        const char* fileName;
        QByteArray contents;
    };
    std::vector<Pending> pending;
    for (const SnippetTarget& target : snippetTargets()) {
        if (!QFileInfo::exists(under(root, target.serverProgram)))
            continue;
        Pending item{under(root, target.dropInFolder), target.dropInFolder, target.fileName, {}};
        if (!readSnippet(packageFolder + "/" + target.fileName, &item.contents, error))
            return false;
        pending.push_back(std::move(item));
    }
    if (pending.empty()) {
        *error = "Unable to install driver. No audio server is installed";
        return false;
    }
    // Every folder is opened (and made where missing) before anything is written: a folder refused changes no file.
    std::vector<std::unique_ptr<FileDescriptor>> folders;
    for (const Pending& item : pending) {
        bool absent = false;
        QString why;
        const int dir = openDropInFolder(root, item.dropInFolder, true, &absent, &why);
        if (dir < 0) {
            *error = "Unable to install driver. " + why;
            return false;
        }
        folders.push_back(std::make_unique<FileDescriptor>(dir));
    }
    for (size_t index = 0; index < pending.size(); ++index) {
        const Pending& item = pending[index];
        if (!replaceFile(folders[index]->get(), item.folder, item.fileName, item.contents, error))
            return false;
    }
    return true;
}

bool uninstallSnippets(const QString& root, QString* error) {
    // Every folder is opened before anything is removed: a folder refused changes nothing.
    std::vector<std::pair<const SnippetTarget*, std::unique_ptr<FileDescriptor>>> folders;
    for (const SnippetTarget& target : snippetTargets()) {
        bool absent = false;
        QString why;
        const int dir = openDropInFolder(root, target.dropInFolder, false, &absent, &why);
        if (dir < 0 && absent)
            continue;
        if (dir < 0) {
            *error = "Unable to uninstall driver. " + why;
            return false;
        }
        folders.emplace_back(&target, std::make_unique<FileDescriptor>(dir));
    }
    for (const auto& [target, dir] : folders) {
        // Removes the entry itself: a link there goes, what it points at stays.
        if (::unlinkat(dir->get(), target->fileName, 0) != 0 && errno != ENOENT) {
            *error = QString("Unable to uninstall driver. Could not remove %1/%2: %3")
                         .arg(under(root, target->dropInFolder), target->fileName, systemText(errno));
            return false;
        }
    }
    return true;
}

} // namespace mbw
