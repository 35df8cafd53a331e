#include "Platform/Foundation/PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

int replaceWithPrivateFile(const QString& path, const QByteArray& contents) {
    const QByteArray target = QFile::encodeName(path);
    const qsizetype slash = target.lastIndexOf('/');
    // Hidden beside the file, so that the rename stays within one file system.
    QByteArray temporary = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".XXXXXX";
    // mkostemp makes the file 0600 whatever the umask allows, and never opens one already there.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = writeWholeAndClose(fd, contents);
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error)
        ::unlink(temporary.constData());
    return error;
}

int writeWholeAndClose(int fd, const QByteArray& contents) {
    int error = 0;
    for (qsizetype done = 0; !error && done < contents.size();) {
        const ssize_t written = ::write(fd, contents.constData() + done, std::size_t(contents.size() - done));
        if (written > 0)
            done += written;
        else if (written == 0)
            error = EIO;
        else if (errno != EINTR)
            error = errno;
    }
    // On the disk before it takes an old file's place: a power cut after a rename must not leave the name empty.
    while (!error && ::fsync(fd) != 0) {
        if (errno != EINTR)
            error = errno;
    }
    if (::close(fd) != 0 && !error && errno != EINTR)
        error = errno;
    return error;
}

} // namespace platform
