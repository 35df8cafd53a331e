#pragma once
// Puts the per-user audio daemon into place for the logged-in user: writes its user unit and its session-bus
// activation file from the package's templates, naming the daemon the package installed (or this build's), and has
// the user's service manager and the session bus read them again. Where the user has no service manager of their
// own (no systemd user instance), the bus-activation file alone starts the daemon: systemctl is not asked at all.
// Folders it makes under the user's XDG folders are the user's alone (0700), as XDG asks. The daemon program itself is never copied: it
// stays where the package (or the build) put it, and is refused when anyone but its owner (root or this user) could
// change it.
//
// Threads: every call is synchronous on the caller's thread (the driver installer calls on the main thread, which
// waits for systemctl); no state is shared, so no locks.

#include "MBWShared2/Utils/MBWError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace mbw {

// Runs a program from an argument vector (never through a shell) and waits for it.
class SystemctlLauncher {
public:
    struct Outcome {
        bool started = false; // false: the program could not be run at all
        int exitStatus = -1;  // its exit status; -1 when it did not exit normally
        QString errorText;    // why it could not start, or what it wrote to its error output
    };
    virtual ~SystemctlLauncher() = default;
    virtual Outcome run(const QString& program, const QStringList& arguments) = 0;
};

// The real one: the program spawned, its error output kept.
class ProcessSystemctlLauncher final : public SystemctlLauncher {
public:
    Outcome run(const QString& program, const QStringList& arguments) override;
};

class MBWAudioDaemonInstaller {
public:
    struct Locations {
        QString templatesFolder;  // holds systemd/ and dbus/ with the two templates
        QString daemonExecutable; // absolute path of the daemon the unit names
        QString configHome;       // $XDG_CONFIG_HOME
        QString dataHome;         // $XDG_DATA_HOME
        // $XDG_RUNTIME_DIR: where the user's service manager runs, it listens on systemd/private in it. Empty: none.
        QString runtimeDir;
        // Whether the user's service manager can give the unit a user namespace of its own (userNamespacesWork()):
        // without one, the unit is written without the settings that need it, which would keep it from starting.
        bool userNamespaces = true;
    };
    using Completion = std::function<void(bool success, const std::optional<MBWError>& error)>;
    // Asks the session bus to read its service files again; false with a text on failure.
    using BusConfigReload = std::function<bool(QString* error)>;

    static constexpr const char* daemonBundleID = "com.mossbrookware.MBWAudioDaemon";
    static constexpr const char* kSystemctl = "/usr/bin/systemctl";
    // The unit's key for the version of the daemon it names (the version on disk).
    static constexpr const char* kVersionKey = "X-MBWAudioDaemonVersion";

    // The package's (or, in a development build, the source and build trees') templates and daemon, this user's
    // XDG folders.
    static Locations defaultLocations();
    // Whether this user may make a user namespace with a mount namespace in it and mount there, as the user's
    // service manager does for a unit that confines its files, devices, network or users. Tried in a child process.
    static bool userNamespacesWork();
    // The unit's text without the settings that need a user namespace: those after its line starting
    // kUserNamespaceMark, up to the next section.
    static QString unitWithoutUserNamespaces(const QString& unit);
    static constexpr const char* kUserNamespaceMark = "# The settings below need a user namespace";

    // The process-wide installer over defaultLocations(), the real systemctl and the real session bus.
    static MBWAudioDaemonInstaller& sharedInstance();

    MBWAudioDaemonInstaller(Locations locations, std::shared_ptr<SystemctlLauncher> launcher,
                            BusConfigReload reloadBusConfig);

    // $XDG_CONFIG_HOME/systemd/user/<id>.service and $XDG_DATA_HOME/dbus-1/services/<id>.service.
    QString expectedUnitPath() const;
    QString expectedBusServicePath() const;

    // The unit is in place as a regular file.
    bool isMBWAudioDaemonOnDisk() const;
    // The daemon version the installed unit records; none when there is no unit or no readable version.
    std::optional<double> versionOnDisk() const;
    // This user's processes whose executable is the daemon the installed unit names (or, with no unit, the one
    // this installer would name), in /proc order.
    std::vector<pid_t> runnningMBWAudioDaemonProcesses() const;
    bool isMBWAudioDaemonProcessRunning() const { return !runnningMBWAudioDaemonProcesses().empty(); }

    // Replaces and loads the daemon's files; the completion runs before the call returns.
    void installAudioDaemon(const Completion& completion);
    // Stops the daemon through the service manager, ends what is left of it, removes the unit and activation file.
    void stopAndUninstallAudioDaemon(const Completion& completion);

    // Runs systemctl --user with the arguments; false with the error when it cannot run or does not exit 0.
    bool runSystemctl(const QStringList& arguments, QString* error);

    // Whether this user's own service manager runs (its socket is in the runtime folder).
    bool userServiceManagerRuns() const;

    // Where no service manager of the user's runs, starts the daemon (the one the installed unit names, else this
    // installer's) itself, with this process's environment (its audio server and bus), in a session and process
    // group of its own and not as a child of this process: a kill of this program, of its process group or of its
    // terminal's session leaves it running, to give the output back. Its standard error goes to `logFile` (made the
    // user's alone), or nowhere when empty. False, with the reason, when a service manager runs (the bus starts the
    // daemon through it) or the daemon cannot be started; a daemon refused by unsafeDaemonPathReason is never run.
    bool startDaemonOutsideServiceManager(const QString& logFile, QString* error) const;

private:
    // The daemon path the installed unit's ExecStart names; empty when there is none.
    QString installedDaemonPath() const;
    // The resolved path of the daemon the unit names, or of ours when there is no unit (for a program no longer on
    // disk, the path it had); empty when not even its folder is there.
    QString namedDaemonExecutable() const;

    Locations locations_;
    std::shared_ptr<SystemctlLauncher> launcher_;
    BusConfigReload reloadBusConfig_;
};

// Refuses a daemon program (or any folder above it, any link on the way, or what its links resolve to) that another
// user could change: not owned by root or by `user`, or (but for links, whose own modes mean nothing) writable by
// group or others. Empty when the path is fine, else why not.
QString unsafeDaemonPathReason(const QString& path, uid_t user = ::getuid());

// Runs `program` (no arguments) detached: in a new session, as the grandchild of this process, standard input and
// output from and to the null device, standard error appended to `logFile` (0600) or to the null device. Returns
// the started process's id, or 0 with the reason.
pid_t spawnInOwnSession(const QString& program, const QString& logFile, QString* error);

// Sends SIGTERM through a pidfd to pid when it still runs `executable` as this user; false otherwise.
bool terminateDaemonProcess(pid_t pid, const QString& executable);

// The real session bus's org.freedesktop.DBus.ReloadConfig.
bool reloadSessionBusConfig(QString* error);

} // namespace mbw
