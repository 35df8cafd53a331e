#include "MBWAudioDaemon/Service/WatchedProcess.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <ctime>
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

std::unique_ptr<PidFdProcess> PidFdProcess::adopt(int fd) {
    if (fd < 0)
        return nullptr;
    std::unique_ptr<PidFdProcess> process(new PidFdProcess(fd));
    // Only a process descriptor has a "Pid:" line in its fdinfo.
    return process->pid() ? std::move(process) : nullptr;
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

std::optional<pid_t> PidFdProcess::pid() const {
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd_));
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (!line.startsWith("Pid:"))
            continue;
        bool ok = false;
        const int value = line.mid(4).trimmed().toInt(&ok);
        return ok ? std::optional<pid_t>(value) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<quint64> PidFdProcess::startTicks() {
    const auto named = pid();
    if (!named || *named <= 0)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(*named));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // Still running after the read: the identifier named this very process while it was read.
    if (state() != ProcessState::running)
        return std::nullopt;
    // The fields after the command name (which may hold anything, parentheses too): state is the first of them,
    // the start time the twentieth.
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[19].toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

quint64 bootTicksNow() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const quint64 perSecond = quint64(::sysconf(_SC_CLK_TCK));
    return quint64(now.tv_sec) * perSecond + quint64(now.tv_nsec) * perSecond / 1000000000u;
}

} // namespace mbw::daemon
