#pragma once
// Asking an application that a capturer launched to quit. A process is known by its id and its start time
// together, so an id the system has since given to another program is never signalled. Launched programs are
// not our children: they are looked up in /proc.

#include <QtGlobal>

#include <memory>
#include <optional>

namespace mbw {

// One process as it was when it was looked up. A plain value.
struct ProcessIdentity {
    qint64 processIdentifier = 0;
    // Clock ticks after boot at which it started (field 22 of /proc/<pid>/stat).
    quint64 startTime = 0;

    bool operator==(const ProcessIdentity&) const = default;
};

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // The running process with that id; absent when there is none. Any thread.
    virtual std::optional<ProcessIdentity> identify(qint64 processIdentifier) = 0;
    // Whether that very process still runs (same id, same start time). Any thread.
    virtual bool isRunning(const ProcessIdentity& process) = 0;
    // Asks that very process to quit (SIGTERM); false when the request could not be sent to it. Any thread.
    virtual bool terminate(const ProcessIdentity& process) = 0;
    // Ends that very process at once (SIGKILL), for one that outlived its time to quit; false when the signal could
    // not be sent to it. Any thread.
    virtual bool kill(const ProcessIdentity& process) = 0;

    // The system's processes.
    static std::shared_ptr<ProcessControl> system();
};

} // namespace mbw
