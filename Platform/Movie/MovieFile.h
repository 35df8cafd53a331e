#pragma once
// The files the movie code writes and reads through FFmpeg's I/O by its own calls: a movie file created so that it
// can never replace anything, and cut back to its last whole box when a write fails part way; and a movie read
// through a descriptor already opened (and locked) by its reader. Internal to the movie library.

#include "Platform/Movie/MovieWriter.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace platform::detail {

// A movie being written locks its file for as long as it is open: the next start's recovery of unfinished movies
// (MovieFinishing.h) leaves a locked movie alone, as another process is still writing or finishing it.
inline bool lockMovieFile(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

class ExclusiveFile {
public:
    static constexpr int kBufferSize = 256 * 1024;

    explicit ExclusiveFile(const std::string& path) : path_(path) {
        if (path_.empty())
            throw MovieError(MovieError::Kind::CannotCreateFile, "no movie path given");
        // A movie shows whatever was on the screen: only its owner may read it, from its first byte.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int error = errno;
            if (error == EEXIST)
                throw MovieError(MovieError::Kind::FileExists, "a file already exists at " + path_);
            throw MovieError(MovieError::Kind::CannotCreateFile, "cannot create " + path_ + ": " + std::strerror(error),
                             MovieWriterStatus::Unknown, -1, error);
        }
        lockMovieFile(fd_);
        struct stat info {};
        if (::fstat(fd_, &info) == 0) {
            device_ = info.st_dev;
            inode_ = info.st_ino;
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &ExclusiveFile::write,
                                          &ExclusiveFile::seek)
                     : nullptr;
        if (!io_) {
            av_free(buffer);
            ::close(fd_);
            removeOwnFile();
            throw std::bad_alloc();
        }
        io_->seekable = AVIO_SEEKABLE_NORMAL;
    }

    ~ExclusiveFile() {
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    AVIOContext* io() const { return io_; }
    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

    // Hands FFmpeg's buffer to the file; the first error met while writing, or 0.
    int flush() {
        if (io_ && fd_ >= 0)
            avio_flush(io_);
        return io_ && io_->error < 0 ? io_->error : 0;
    }

    // Flushes, and when every write so far succeeded takes what the file holds as whole: called where the muxer
    // has handed over only complete boxes, it is where cutBack() leaves the file. Sets `grew` when the file got
    // bytes since the last commit. The first error met while writing, or 0.
    int commit(bool& grew) {
        const int result = flush();
        grew = false;
        if (result == 0 && !sealed_) {
            grew = end_ != committed_;
            committed_ = end_;
        }
        return result;
    }

    // Cuts the file back to where it ended at the last commit(), so that a write that failed part way (a full disk)
    // leaves no box cut off at its end, and refuses every write after: the file ends where it was whole. The errno
    // when the file could not be cut, or 0.
    int cutBack() {
        sealed_ = true;
        if (fd_ < 0 || end_ == committed_)
            return 0;
        while (::ftruncate(fd_, off_t(committed_)) != 0) {
            if (errno != EINTR)
                return errno;
        }
        end_ = position_ = committed_;
        return 0;
    }

    // Another descriptor of the file, or -1 (errno says why): the file opened again for reading, so that it takes
    // no part in the file's lock, which goes when this object closes the file whatever the other does; without
    // /proc, a duplicate, which holds the lock until both are closed.
    int openAgain() const {
        if (fd_ < 0)
            return -1;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && isOwnFile(fd))
            return fd;
        if (fd >= 0)
            ::close(fd);
        return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    }

    // Gives the file the access bits of the file open on `fd`: a copy that takes another file's place keeps who may
    // read it.
    bool takeAccessOf(int fd) const {
        struct stat info {};
        return fd_ >= 0 && ::fstat(fd, &info) == 0 && ::fchmod(fd_, info.st_mode & 0777) == 0;
    }

    // Flushes and waits until the file's bytes are on the disk: a file that is to replace another by a rename must
    // be, or a power cut soon after the rename can leave the name holding nothing. The first error, or 0.
    int syncToDisk() {
        int result = flush();
        // A signal may cut a sync short on some file systems (network, FUSE): it is tried again, as every write is.
        while (result == 0 && fd_ >= 0 && ::fsync(fd_) != 0) {
            if (errno != EINTR)
                result = AVERROR(errno);
        }
        return result;
    }

    // The errno of the first write the file system refused (ENOSPC for a full disk), or 0.
    int writeError() const { return writeError_; }

    // Flushes and closes the file (its lock goes with it); the first error met while writing, or 0.
    int close() {
        int result = flush();
        if (fd_ >= 0) {
            if (::close(fd_) != 0 && result == 0)
                result = AVERROR(errno);
            fd_ = -1;
        }
        return result;
    }

    // Whether the path still names the file this object created.
    bool pathNamesOwnFile() const {
        struct stat info {};
        return ::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
    }

    // Whether `fd` is open on the file this object created.
    bool isOwnFile(int fd) const {
        struct stat info {};
        return ::fstat(fd, &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
    }

    // Removes the file this object created, when the path still names it (nothing put there since is removed).
    void removeOwnFile() const {
        if (pathNamesOwnFile())
            ::unlink(path_.c_str());
    }

private:
    static int write(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<ExclusiveFile*>(opaque);
        if (self->sealed_)
            return AVERROR(EIO);
        int done = 0;
        while (done < size) {
            const ssize_t written = ::write(self->fd_, data + done, std::size_t(size - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                if (self->writeError_ == 0)
                    self->writeError_ = errno;
                return AVERROR(errno);
            }
            done += int(written);
            self->position_ += written;
            self->end_ = std::max(self->end_, self->position_);
        }
        return size;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<ExclusiveFile*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(self->fd_, &info) == 0 ? std::int64_t(info.st_size) : AVERROR(errno);
        }
        const off_t position = ::lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
        if (position < 0)
            return AVERROR(errno);
        self->position_ = std::int64_t(position);
        return self->position_;
    }

    std::string path_;
    int fd_ = -1;
    // Where the next write goes, and how far the writes have reached, in bytes.
    std::int64_t position_ = 0;
    std::int64_t end_ = 0;
    // Where the file ended at the last commit().
    std::int64_t committed_ = 0;
    // cutBack() was called: nothing more is written.
    bool sealed_ = false;
    int writeError_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    AVIOContext* io_ = nullptr;
};

// A movie read through a descriptor its owner keeps; the descriptor is not closed here.
class DescriptorReader {
public:
    static constexpr int kBufferSize = 1024 * 1024;

    explicit DescriptorReader(int fd) : fd_(fd) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 0, this, &DescriptorReader::read, nullptr,
                                          &DescriptorReader::seek)
                     : nullptr;
        if (!io_) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        ::lseek(fd_, 0, SEEK_SET);
    }
    ~DescriptorReader() {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;

    AVIOContext* io() const { return io_; }

private:
    static int read(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<DescriptorReader*>(opaque);
        for (;;) {
            const ssize_t got = ::read(self->fd_, data, std::size_t(size));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return AVERROR(errno);
            return got == 0 ? AVERROR_EOF : int(got);
        }
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<DescriptorReader*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(self->fd_, &info) == 0 ? std::int64_t(info.st_size) : AVERROR(errno);
        }
        const off_t position = ::lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
        return position < 0 ? AVERROR(errno) : std::int64_t(position);
    }

    int fd_;
    AVIOContext* io_ = nullptr;
};

} // namespace platform::detail
