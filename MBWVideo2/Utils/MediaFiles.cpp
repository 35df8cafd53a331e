#include "MBWVideo2/Utils/MediaFiles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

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

} // namespace mbw
