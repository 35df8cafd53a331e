#pragma once
// Who could have opened a file while a program wrote it: every open of a file in one folder, and what the file allowed
// at that moment, while a forked child does some work. A file made readable to others and narrowed after (created,
// then chmod'ed) shows as an open of a file others may read: another user who opens it in between keeps a descriptor
// that reads all that is written later. The child cannot make files without a name (O_TMPFILE), as on file systems
// that lack them (NFS), where writers fall back to a named temporary file.
//
// Watching opens needs root (fanotify): without it, isWatching() is false and why() says why, and the test skips.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FolderOpenWatch {
public:
    struct Open {
        int accessBits; // 07777 of the file when it was opened
        nlink_t links;  // 0 for a file with no name yet
    };

    static constexpr int kNotSetUp = 2;

    explicit FolderOpenWatch(const QString& folder) {
        if (::geteuid() != 0) {
            why_ = "only root can watch opens (fanotify)";
            return;
        }
        fd_ = ::fanotify_init(FAN_CLOEXEC | FAN_CLASS_CONTENT, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (fd_ < 0 || ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                       QFile::encodeName(folder).constData()) != 0) {
            why_ = std::string("fanotify: ") + std::strerror(errno);
            return;
        }
        listener_ = std::thread([this] { listen(); });
    }
    ~FolderOpenWatch() {
        stop_ = true;
        if (listener_.joinable())
            listener_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderOpenWatch(const FolderOpenWatch&) = delete;
    FolderOpenWatch& operator=(const FolderOpenWatch&) = delete;

    bool isWatching() const { return listener_.joinable(); }
    const std::string& why() const { return why_; }

    // Runs `work` in a forked child that cannot make unnamed files; the files it opened in the folder, in order.
    // The child's exit status in *status: 0 when `work` returned, 1 when it threw, kNotSetUp when the child could not
    // be kept from unnamed files.
    std::vector<Open> opensBy(const std::function<void()>& work, int* status) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (!withoutUnnamedFiles())
                ::_exit(kNotSetUp);
            try {
                work();
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int waited = -1;
        while (child > 0 && ::waitpid(child, &waited, 0) < 0 && errno == EINTR) {
        }
        *status = child > 0 && WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
        // Each of the child's opens waited for its answer, given after it was noted: all are noted by now.
        std::lock_guard lock(mutex_);
        std::vector<Open> opens;
        for (const auto& [pid, open] : seen_) {
            if (pid == child)
                opens.push_back(open);
        }
        return opens;
    }

private:
    // Opens that ask for a file without a name fail as where the file system has none.
    static bool withoutUnnamedFiles() {
        constexpr unsigned kUnnamed = O_TMPFILE & ~O_DIRECTORY;
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])), // openat's flags
            BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])), // open's flags
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamed, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
    }

    void listen() {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                struct stat info {};
                if (::fstat(event->fd, &info) == 0) {
                    std::lock_guard lock(mutex_);
                    seen_.emplace_back(event->pid, Open{int(info.st_mode & 07777), info.st_nlink});
                }
                const fanotify_response answer{event->fd, FAN_ALLOW};
                [[maybe_unused]] const ssize_t sent = ::write(fd_, &answer, sizeof answer);
                ::close(event->fd);
            }
        }
    }

    std::string why_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread listener_;
    std::mutex mutex_;
    std::vector<std::pair<pid_t, Open>> seen_;
};

} // namespace testing_support
