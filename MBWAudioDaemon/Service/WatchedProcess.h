#pragma once
// A registered client process as the daemon watches it: through a process file descriptor taken while the client
// was known to be the caller, so a process identifier used again later by another process is never mistaken for it.

#include <memory>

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
    ~PidFdProcess() override;
    PidFdProcess(const PidFdProcess&) = delete;
    PidFdProcess& operator=(const PidFdProcess&) = delete;

    // terminated once the process has ended (readable), running while it has not, unknown when polling fails.
    ProcessState state() override;

private:
    explicit PidFdProcess(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace mbw::daemon
