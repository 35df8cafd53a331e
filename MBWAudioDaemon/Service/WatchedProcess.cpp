#include "MBWAudioDaemon/Service/WatchedProcess.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mbw::daemon {

std::unique_ptr<PidFdProcess> PidFdProcess::open(pid_t pid, int* error) {
    if (pid <= 0) {
        if (error)
            *error = ESRCH;
        return nullptr;
    }
    // Through the system call: the C library's declaration of it lacks C linkage for C++ here.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0u));
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    return std::unique_ptr<PidFdProcess>(new PidFdProcess(fd));
}

PidFdProcess::~PidFdProcess() { ::close(fd_); }

ProcessState PidFdProcess::state() {
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (entry.revents & (POLLERR | POLLNVAL)))
        return ProcessState::unknown;
    return (entry.revents & POLLIN) ? ProcessState::terminated : ProcessState::running;
}

} // namespace mbw::daemon
