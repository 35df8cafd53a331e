#pragma once
// The offer, early in the launch, to move a relocatable install of the application into an applications folder
// ("~/Applications" or "/opt"). Only an install folder that packaging marked as relocatable (it holds the file
// kRelocatableMarker) can move; build trees and package installs have no marker and are never offered a move.
//
//   AppMover::moveToApplicationsFolderIfNecessary();   // the launch, unless running under the test runner
//
// Only a folder that holds nothing but the program's own layout can move: never the home folder, `/` or a folder
// holding the user's data folder (the trash's parent, as ~/.local holds ~/.local/share), and never
// one that holds anything else (an archive unpacked straight into a folder of the user's); after a move only the
// program's own files are removed from where it was.
//
// A move copies the install folder next to its destination under a temporary name and renames it into place, so
// nothing is lost until the copy is complete; an older copy at the destination goes to the user's trash, and the
// program's files where it was started from are removed last. Where the applications folder is not writable the
// move runs as administrator through pkexec, once (one password prompt): root runs the fixed install script
// (resources/mover, compiled into the program, as the program's own folder is the user's until it moves) with the
// install folder and the folder name as arguments, and reads the install folder only as a tar stream that this
// process writes to its standard input; root opens none of the user's paths. Root writes only inside an
// applications folder that is root's all the way from `/`, under the program's own folder name and a folder
// beside it: under a lock only root can take (waited for a few seconds at most, and held while the stream is read,
// which must end within 15 minutes, so that two moves never both count the same free room) it unpacks the stream
// with its own reader alone (no archiver reads it a second way) into a fresh folder only root can enter, writing only
// the files, folders, hard links and links it judged first, refuses devices, pipes, names given twice and links
// leading out, makes the copy root's without set-user-ID, set-group-ID or sticky bits and writable by root alone,
// then under that lock again puts an older copy aside, renames the copy into place (the older copy back should that
// fail) and removes the older copy, never through the user's trash. A cancelled prompt or a failed run leaves an
// older copy in place. A failure is shown and the launch goes on from where it is. After a move the copy is started
// and this process exits.
//
// Main thread.

#include "MBWShared2/Alerts/AlertPresenter.h"

#include "Platform/Foundation/UserDefaults.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace mbw {

// A program and its argument vector: each argument reaches it as one, through no shell.
struct ProgramCall {
    QString program;
    QStringList arguments;
};

// Runs a program as administrator.
class PrivilegedRunner {
public:
    enum class Outcome { succeeded, failed, cancelled };

    virtual ~PrivilegedRunner() = default;
    // Runs `command` (an absolute path of a system program) as administrator, its standard input the standard output
    // of `input`, which runs as this user.
    virtual Outcome run(const ProgramCall& command, const ProgramCall& input) = 0;
};

// pkexec: a dismissed or refused authentication is a cancel.
class PkexecRunner final : public PrivilegedRunner {
public:
    static constexpr const char* kPkexec = "/usr/bin/pkexec";
    Outcome run(const ProgramCall& command, const ProgramCall& input) override;
};

// What the offer reads and does outside itself; system() is the running process's, tests make their own.
struct AppMoverEnvironment {
    // The marked install folder the program runs from; empty when it is not relocatable.
    QString bundlePath;
    // The running program, inside bundlePath.
    QString executablePath;
    // The application's name as the user sees it; none: "The App".
    std::optional<QString> applicationName;
    // The applications folders, in the system's order.
    QStringList installFolders;
    // The user's trash (the folder that holds files/ and info/).
    QString trashFolder;
    // The user's home folder: never an install folder to move.
    QString homeFolder;
    // Who the administrator's move runs as: the install folder must be this user's or root's all the way.
    uid_t administrator = 0;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<PrivilegedRunner> runner;
    // Whether a process runs a program from inside this folder (its id), and bringing that process forward.
    std::function<std::optional<qint64>(const QString& bundlePath)> runningProcessIn;
    std::function<void(qint64 processId)> bringForward;
    // Whether this process may write there (the answer decides between the two ways of copying).
    std::function<bool(const QString& path)> isWritable;
    // Starts a program detached, with an argument vector.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Ends this process after a move (posted to the main queue by the caller).
    std::function<void()> exitProcess;

    static AppMoverEnvironment system();
};

class AppMover {
public:
    AppMover() = delete;

    static constexpr const char* kDoNotShowMover = "DoNotShowMover";
    // The file that marks a relocatable install folder.
    static constexpr const char* kRelocatableMarker = ".ovelta-vidmixer-relocatable";
    // The install folder's own name: the only one installed as administrator.
    static constexpr const char* kBundleFolderName = "Ovelta Vidmixer";
    // What an install folder may hold besides the marker and the program itself.
    static constexpr const char* kLayoutFolders[] = {"bin", "lib", "libexec", "plugins", "share"};

    // The whole offer; returns when nothing is to be done, the user declined, a move failed, or the copy was
    // started (the exit is then posted to the main queue). The running process's offer is never made under the
    // test runner.
    static void moveToApplicationsFolderIfNecessary();
    static void moveToApplicationsFolderIfNecessary(const AppMoverEnvironment& environment);

    // The marked folder holding the program in `executableFolder`: that folder or its parent; empty for none.
    static QString relocatableBundleFor(const QString& executableFolder);
    // Why `bundlePath` may not move, or empty: it is `/` or the home folder, or holds anything beyond the program's
    // own layout (the marker, the program `executablePath` when it sits at the top, and real folders of
    // kLayoutFolders).
    static QString bundleRefusal(const QString& bundlePath, const QString& executablePath, const QString& homeFolder);
    // Whether `folder` is a real folder (no link on the way) that only `administrator` or root can change: every
    // folder from `/` on is owned by one of them and writable by no one else (a sticky folder included).
    static bool isAdministratorsFolder(const QString& folder, uid_t administrator);
    // The existing folder among `folders` (links resolved) with the most entries; on a tie the one listed last.
    static std::optional<QString> preferredInstallLocation(const QStringList& folders);
    // Whether `bundlePath` lies inside one of `folders` or under any folder named "Applications".
    static bool isInApplicationsFolder(const QString& bundlePath, const QStringList& folders);
    // Entries of a folder; 0 when it cannot be listed.
    static int numberOfEntries(const QString& folder);
    // The id of a process whose program lies inside `bundlePath`, from /proc.
    static std::optional<qint64> runningProcessIn(const QString& bundlePath);
    // Moves `path` into the trash folder `trashFolder` (files/ and info/), with its .trashinfo, as this user. False
    // when it could not.
    static bool moveToTrash(const QString& path, const QString& trashFolder);
    // The user's trash folder: $XDG_DATA_HOME/Trash.
    static QString userTrashFolder();
    // The text of the install script that root runs for a move as administrator.
    static QString installScript();
};

} // namespace mbw
