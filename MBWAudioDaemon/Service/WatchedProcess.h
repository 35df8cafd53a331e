#pragma once
// A registered client process as the daemon watches it: through a process file descriptor, so a process identifier
// used again later by another process is never mistaken for it once the descriptor is held.

#include <QtGlobal>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace mbw::daemon {

enum class ProcessState {
    running,
    terminated,
    unknown, // the check itself failed: neither alive nor dead is known
};

class WatchedProcess {
public:
    virtual ~WatchedProcess() = default;
    // Never blocks.
    virtual ProcessState state() = 0;
};

class PidFdProcess final : public WatchedProcess {
public:
    // The process `pid` as it is now; null (with errno's value in `error`) when it cannot be opened, e.g. it is gone.
    static std::unique_ptr<PidFdProcess> open(pid_t pid, int* error = nullptr);
    // A process descriptor handed over by someone else (the bus); this takes ownership of `fd`. Null when `fd` is
    // not a process descriptor.
    static std::unique_ptr<PidFdProcess> adopt(int fd);
    ~PidFdProcess() override;
    PidFdProcess(const PidFdProcess&) = delete;
    PidFdProcess& operator=(const PidFdProcess&) = delete;

    // terminated once the process has ended (readable), running while it has not, unknown when polling fails.
    ProcessState state() override;
    // The identifier the process has in this process's namespace, as the kernel says for the descriptor; -1 once it
    // has ended and been reaped; absent when unknown.
    std::optional<pid_t> pid() const;
    // When the process started, in clock ticks after boot (as /proc tells it); absent once it has ended, or when it
    // cannot be read.
    std::optional<quint64> startTicks();

private:
    explicit PidFdProcess(int fd) : fd_(fd) {}
    int fd_;
};

// Now, in the clock ticks of startTicks() (CLOCK_BOOTTIME, rounded down).
quint64 bootTicksNow();

} // namespace mbw::daemon
