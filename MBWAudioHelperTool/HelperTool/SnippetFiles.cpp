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

// Writes `contents` as `fileName` in `folder`: under a fresh name first (never an existing file or link), then
// renamed over whatever `fileName` is.
bool replaceFile(const QString& folder, const char* fileName, const QByteArray& contents, QString* error) {
    const QString target = folder + "/" + fileName;
    FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        *error = QString("Unable to install driver. Could not open folder %1: %2").arg(folder, systemText(errno));
        return false;
    }
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QByteArray(".") + fileName + "." + QByteArray::number(QRandomGenerator::system()->generate(), 36);
        fd = ::openat(dir.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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
    if (written && ::renameat(dir.get(), temporary.constData(), dir.get(), fileName) != 0) {
        written = false;
        cause = errno;
    }
    if (!written) {
        ::unlinkat(dir.get(), temporary.constData(), 0);
        *error = QString("Unable to install driver. Could not write %1: %2").arg(target, systemText(cause));
        return false;
    }
    ::fsync(dir.get());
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
        const char* fileName;
        QByteArray contents;
    };
    std::vector<Pending> pending;
    for (const SnippetTarget& target : snippetTargets()) {
        if (!QFileInfo::exists(under(root, target.serverProgram)))
            continue;
        Pending item{under(root, target.dropInFolder), target.fileName, {}};
        if (!readSnippet(packageFolder + "/" + target.fileName, &item.contents, error))
            return false;
        pending.push_back(std::move(item));
    }
    if (pending.empty()) {
        *error = "Unable to install driver. No audio server is installed";
        return false;
    }
    for (const Pending& item : pending) {
        if (!QDir().mkpath(item.folder)) {
            *error = QString("Unable to install driver. Could not ensure that folder %1 exists").arg(item.folder);
            return false;
        }
        if (!replaceFile(item.folder, item.fileName, item.contents, error))
            return false;
    }
    return true;
}

bool uninstallSnippets(const QString& root, QString* error) {
    for (const SnippetTarget& target : snippetTargets()) {
        const QString folder = under(root, target.dropInFolder);
        FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) {
            if (errno == ENOENT)
                continue;
            *error = QString("Unable to uninstall driver. Could not open folder %1: %2").arg(folder, systemText(errno));
            return false;
        }
        // Removes the entry itself: a link there goes, what it points at stays.
        if (::unlinkat(dir.get(), target.fileName, 0) != 0 && errno != ENOENT) {
            *error = QString("Unable to uninstall driver. Could not remove %1/%2: %3")
                         .arg(folder, target.fileName, systemText(errno));
            return false;
        }
    }
    return true;
}

} // namespace mbw
