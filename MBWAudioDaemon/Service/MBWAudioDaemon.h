#pragma once
// The daemon's core: the registry of client processes and the output device to give back to each, the 2-second
// check for ended clients, the exit 15 seconds after the last unregistration, and the restore after SIGTERM.
//
// Callers hand in registrations already checked (the process is the caller's own and is watched through a handle
// taken at once; ServiceDelegate does that). Everything here runs on the main queue, and its timers run on the
// default scheduler, so tests step them on a virtual clock.

#include "MBWAudioDaemon/Service/WatchedProcess.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/TimerSource.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace mbw::daemon {

class MBWAudioDaemon {
public:
    static constexpr std::chrono::seconds kProcessCheckInterval{2};
    static constexpr std::chrono::seconds kTerminationDelay{15};

    // `exitProcess` ends the process with a status; it is called at most once, on the main queue.
    explicit MBWAudioDaemon(std::function<void(int)> exitProcess);
    ~MBWAudioDaemon();
    MBWAudioDaemon(const MBWAudioDaemon&) = delete;
    MBWAudioDaemon& operator=(const MBWAudioDaemon&) = delete;

    static double daemonVersionNumber();

    // Restores `deviceUID` as the default output when `process` ends, replacing an earlier registration of `pid`.
    // The UID of an application-audio capture device is ignored; an unknown UID is kept all the same.
    void registerApp(pid_t pid, std::unique_ptr<WatchedProcess> process, const QString& deviceUID,
                     bool subscribed = true);
    // Forgets `pid` (nothing when unknown) and checks again 15 seconds from now whether to exit.
    void unregisterApp(pid_t pid);

    std::optional<QString> deviceUIDForPID(pid_t pid) const;
    std::size_t numberOfProcesses() const;
    // The registered processes and their UIDs, in the registry's order (by process identifier).
    std::map<pid_t, QString> registrations() const;

    // SIGTERM arrived (told from the event loop, never from the signal handler): the next check restores and
    // exits with status 0.
    void sigTermReceived();

    // The 2-second check (after SIGTERM: the restore and the exit) and the exit check; the timers call them.
    void checkForDeadProcesses();
    void checkIfDaemonShouldTerminate();

private:
    struct Registration {
        QString deviceUID;
        std::unique_ptr<WatchedProcess> process;
    };

    void switchAudioDeviceBackForProcess(pid_t pid);
    void switchAudioDeviceBackDueToSIGTERM();
    void scheduleTerminationCheck();
    void exitProcess(int status);

    std::function<void(int)> exitProcess_;
    std::map<pid_t, Registration> deviceUIDsForThisUser_;
    std::shared_ptr<platform::TimerSource> processCheckTimer_;
    std::shared_ptr<platform::WorkItem> terminationCheck_;
    bool sigTermCalled_ = false;
    bool exited_ = false;
};

} // namespace mbw::daemon
