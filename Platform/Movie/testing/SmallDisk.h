#pragma once
// A small file system of a test's own: a tmpfs of some kilobytes mounted on a folder while the object lives, for
// disks that fill (ENOSPC) and disks that can only be read (EROFS) as the kernel makes them. Mounting needs root;
// ok() is false where it is not permitted, and the test says so and skips.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform::testing {

class SmallDisk {
public:
    enum class Access { ReadWrite, ReadOnly };

    SmallDisk(const QString& folder, int kilobytes, Access access = Access::ReadWrite)
        : path_(QFile::encodeName(folder).toStdString()) {
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", flags(access), options(kilobytes).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }

    // A new size, or the same disk read-only (or writable again); what it holds stays.
    bool change(int kilobytes, Access access = Access::ReadWrite) const {
        return mounted_ && ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | flags(access),
                                   options(kilobytes).c_str()) == 0;
    }
    bool grow(int kilobytes) const { return change(kilobytes); }

    // Fills what room is left with a file of the given name (in the disk's top folder) until the disk refuses a
    // write with ENOSPC. False when it refused for another reason.
    bool fill(const char* name = "filler") const {
        const std::string path = path_ + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == ENOSPC;
        const std::vector<char> block(4096, 'x');
        int error = 0;
        for (;;) {
            const ssize_t written = ::write(fd, block.data(), block.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                error = errno;
                break;
            }
        }
        ::close(fd);
        return error == ENOSPC;
    }

private:
    static unsigned long flags(Access access) {
        unsigned long flags = MS_NOSUID | MS_NODEV;
        if (access == Access::ReadOnly)
            flags |= MS_RDONLY;
        return flags;
    }
    static std::string options(int kilobytes) { return "size=" + std::to_string(kilobytes) + "k"; }

    std::string path_;
    bool mounted_ = false;
};

} // namespace platform::testing
