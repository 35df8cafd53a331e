/*
 * Offers to move the folder the program runs from into an applications folder, and on acceptance
 * installs it there, removes the program's files from the old place, starts the new copy and asks
 * this process to exit. A chain of checks comes first, and each can end the matter without a
 * question. One of two installers then runs, chosen by whether the destination can be written as
 * this user: a copy and rename in this process, or a script run as root that reads a tar stream.
 * Alerts, defaults, the privileged runner and process control come in through AppMoverEnvironment.
 * The old files go only after an installer has reported success.
 */
#include "app/Delegate/AppMover.h"

#include "app/Logging/AppLogging.h"

#include "InstallBundleScript.h"

#include "MBWShared2/Serial/TestUtils.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mbw {
namespace {

namespace fs = std::filesystem;

// Root runs the install script's text with the system shell; the stream is written by the same shell as this user.
constexpr const char* kShell = "/bin/sh";
// With -c the shell takes the first argument after the script's text as $0, so this is the name it
// puts before its own error messages.
constexpr const char* kInstallScriptName = "ovelta-vidmixer-install-bundle";
// The folder's parts, then the marker in a second part of its own: only a stream written whole carries the marker,
// and the script installs nothing without it. Paths are arguments, never part of the text.
constexpr const char* kStreamScript =
    "folder=$1; shift; "
    "tar --create --file=- --directory=\"$folder\" -- \"$@\" && "
    "exec tar --create --file=- --directory=\"$folder\" -- \"./$0\"";

std::shared_ptr<Logger> appMoverLog() { return AppLogging::app(); }

// The free functions here have no class to supply a translation context, so it is fixed to the one
// name.
QString tr(const char* text) { return QCoreApplication::translate("AppMover", text); }

fs::path toPath(const QString& path) { return fs::path(path.toStdString()); }

// Whether `path` is `folder` or lies inside it (whole components only).
bool isInside(const QString& path, const QString& folder) {
    // cleanPath works on the text alone: it folds "..", "." and doubled slashes but follows no
    // links. Callers to whom links matter pass a resolved path as well.
    const QString clean = QDir::cleanPath(path);
    const QString base = QDir::cleanPath(folder);
    // An empty folder would otherwise become the prefix "/" below and match every absolute path.
    if (base.isEmpty())
        return false;
    if (clean == base)
        return true;
    // The slash keeps the match to whole components: "/opt" takes in "/opt/App" but not
    // "/optical". The root already ends in one and gets no second.
    return clean.startsWith(base.endsWith(u'/') ? base : base + u'/');
}

// lstat looks at the name itself, so a link whose target is gone still counts as taken. Any
// failure of the call reads as "not there".
bool existsOrIsLink(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// A name beside `destination` that nothing uses: ".<name>.<purpose>", ".<name>.<purpose>-2", ...
QString temporarySibling(const QString& destination, const char* purpose = "moving") {
    const QFileInfo info(destination);
    // Staying in the destination's own folder keeps the later rename within one file system. For
    // "/opt/App" the first try is "/opt/.App.moving", then "/opt/.App.moving-2".
    const QString base = info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' + QLatin1String(purpose);
    QString candidate = base;
    for (int n = 2; existsOrIsLink(candidate); ++n)
        candidate = base + u'-' + QString::number(n);
    return candidate;
}

// Copies a whole tree, with links copied as links rather than as what they point to. On failure it
// fills `reason` and takes away the part already copied; on success `reason` is left as it was.
bool copyInProcess(const QString& source, const QString& target, QString* reason) {
    std::error_code error;
    fs::copy(toPath(source), toPath(target),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        *reason = QString::fromStdString(error.message());
        // The clean-up has an error code of its own, and its failure is not reported: the caller
        // is told why the copy failed.
        std::error_code ignored;
        fs::remove_all(toPath(target), ignored);
        return false;
    }
    return true;
}

// Works within one file system only, and fails if `to` is a folder that still holds something.
// `reason` is written only on failure.
bool renameInProcess(const QString& from, const QString& to, QString* reason) {
    std::error_code error;
    fs::rename(toPath(from), toPath(to), error);
    if (error)
        *reason = QString::fromStdString(error.message());
    return !error;
}

// Tells the user and the log why the move ended. The alert's answer is not used.
void showFailure(const AppMoverEnvironment& environment, const QString& reason) {
    appMoverLog()->error("Could not move to the applications folder: {}", reason);
    Alert alert;
    alert.messageText = tr("Could not move to Applications folder");
    alert.informativeText = reason;
    alert.style = AlertStyle::warning;
    environment.alerts->present(alert, [](AlertResult) {});
}

enum class Offer { move, declined, suppressed };

// Shows the offer and turns the alert's result into one of three outcomes. The sentence about the
// administrator's password is added only when the install will go through the privileged runner.
Offer askToMove(const AppMoverEnvironment& environment, bool needsAuthorization) {
    Alert alert;
    alert.messageText = tr("Move to Applications folder");
    alert.informativeText = environment.applicationName.value_or(tr("The App")) +
                            tr(" needs to move to your Applications folder in order to work properly.");
    if (needsAuthorization)
        alert.informativeText += tr(" You need to authenticate with your administrator password to complete this step.");
    alert.buttons = {tr("Move to Applications Folder"), tr("Do Not Move")};
    alert.suppressionButtonTitle = tr("Do not show again");
    AlertResult answer;
    // The callback writes into a local variable that is read on the next line, so present must
    // have delivered the result by the time it returns.
    environment.alerts->present(alert, [&answer](AlertResult result) { answer = result; });
    // The tick box is read before the button, so a ticked box gives `suppressed` whichever button
    // was pressed.
    if (answer.suppressionChecked)
        return Offer::suppressed;
    return answer.response == kAlertFirstButtonReturn ? Offer::move : Offer::declined;
}

// The copy, then the old copy to the trash, then the rename into place.
enum class Installed { done, failed, cancelled };

// Installs with this user's own rights. The long step, the copy, runs first under a temporary
// name, so a full disk or an unreadable file is met while an older copy is still in its place.
Installed installInProcess(const AppMoverEnvironment& environment, const QString& source,
                           const QString& destination, QString* reason) {
    const QString temporary = temporarySibling(destination);
    if (!copyInProcess(source, temporary, reason))
        return Installed::failed;
    // exists() follows links and is false for a dangling one, so the link test is needed too.
    // Whatever holds the name must go before the rename, which cannot replace a folder with
    // content.
    if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink()) {
        if (!AppMover::moveToTrash(destination, environment.trashFolder)) {
            *reason = tr("The older copy at %1 could not be moved to the trash.").arg(destination);
            std::error_code ignored;
            fs::remove_all(toPath(temporary), ignored);
            return Installed::failed;
        }
    }
    // Both names lie in the same folder, so this is a single step: the destination appears
    // complete or not at all.
    if (!renameInProcess(temporary, destination, reason)) {
        std::error_code ignored;
        fs::remove_all(toPath(temporary), ignored);
        return Installed::failed;
    }
    return Installed::done;
}

// A link in `folder` whose target lies outside it (an absolute target, or one climbing out); empty for none.
QString linkLeaving(const QString& folder) {
    // Normalised first because the paths found below are compared with it as text.
    const fs::path root = toPath(folder).lexically_normal();
    std::error_code error;
    // The iterator does not descend into linked folders, so the walk stays in the tree; each link
    // is judged by its own target.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_symlink(error))
            continue;
        const fs::path target = fs::read_symlink(it->path(), error);
        // A link that cannot be read is reported like one that leaves.
        if (error)
            return QString::fromStdString(it->path().string());
        // With root /a/App, the link /a/App/lib/x to "../../y" resolves to /a/y, which is "../y"
        // from the root and so leaves. A target of "../bin/z" gives "bin/z" and stays. Absolute
        // targets are reported even when they point inside, as they would still name the old place
        // after the move.
        const fs::path resolved = (it->path().parent_path() / target).lexically_normal();
        const fs::path inside = resolved.lexically_relative(root);
        if (target.is_absolute() || inside.empty() || *inside.begin() == "..")
            return QString::fromStdString(it->path().string());
    }
    // A walk that broke off has not seen every link, so the folder itself is returned and the
    // caller refuses it.
    if (error)
        return folder;
    return {};
}

// As root, in one run of the install script fed a stream of the install folder written by this process: the
// script checks the install folder and the name again, as root, and restores an older copy should anything fail.
Installed installAsAdministrator(const AppMoverEnvironment& environment, const QString& source,
                                 const QString& destination, QString* reason) {
    // The checks up to the link search all come before the runner is called, so a refusal here
    // costs the user no password prompt.
    const QString name = QFileInfo(destination).fileName();
    if (name != QLatin1String(AppMover::kBundleFolderName)) {
        *reason = tr("Only a folder named \"%1\" can be installed for all users.")
                      .arg(QString::fromUtf8(AppMover::kBundleFolderName));
        return Installed::failed;
    }
    const QString installFolder = QFileInfo(destination).absolutePath();
    if (!AppMover::isAdministratorsFolder(installFolder, environment.administrator)) {
        *reason = tr("%1 can be changed by users other than the administrator.").arg(installFolder);
        return Installed::failed;
    }
    if (const QString link = linkLeaving(source); !link.isEmpty()) {
        *reason = tr("%1 links to a place outside the application's folder.").arg(link);
        return Installed::failed;
    }
    // What bundleRefusal let through, "./"-prefixed so that no name reads as an option; the marker goes last.
    QStringList members;
    // Folders that do not exist are left out, since tar fails on a missing member and the marker
    // would then not follow.
    for (const char* folder : AppMover::kLayoutFolders)
        if (existsOrIsLink(source + u'/' + QLatin1String(folder)))
            members.append(QStringLiteral("./") + QLatin1String(folder));
    // Needed only for a program lying directly in the bundle folder; one inside a layout folder
    // such as a subfolder for programs is already covered by that folder.
    if (QFileInfo(environment.executablePath).absolutePath() == QFileInfo(source).absoluteFilePath())
        members.append(QStringLiteral("./") + QFileInfo(environment.executablePath).fileName());
    // After the name that becomes $0, the script receives "--", the install folder and the
    // bundle's name as $1 to $3.
    const ProgramCall install{QString::fromUtf8(kShell),
                              {QStringLiteral("-c"), AppMover::installScript(), QString::fromUtf8(kInstallScriptName),
                               QStringLiteral("--"), installFolder, name}};
    // Here $0 carries the marker's name, which the text uses for its second part. $1 is the source
    // folder, shifted off, and what remains are the members.
    const ProgramCall stream{QString::fromUtf8(kShell),
                             QStringList{QStringLiteral("-c"), QString::fromUtf8(kStreamScript),
                                         QString::fromUtf8(AppMover::kRelocatableMarker), source} +
                                 members};
    // `reason` stays empty on a cancelled run: the caller shows no failure then but makes the
    // offer again.
    switch (environment.runner->run(install, stream)) {
    case PrivilegedRunner::Outcome::cancelled: return Installed::cancelled;
    case PrivilegedRunner::Outcome::failed:
        *reason = tr("The move to %1 failed; nothing there was changed.").arg(destination);
        return Installed::failed;
    case PrivilegedRunner::Outcome::succeeded: break;
    }
    return Installed::done;
}

// Removes `name` in the folder `parent` and all it holds through descriptors, never following a link: a folder
// swapped for a link while this runs loses only what it held, and the link stays.
void removeTreeAt(int parent, const char* name) {
    // A name that is not there is passed over, so callers may list names that the folder might not
    // hold.
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    // The name may have changed since fstatat saw a folder. With O_NOFOLLOW the open fails if it
    // is now a link, and nothing is removed.
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    // On success the listing owns the descriptor and closedir closes it; only on failure must it
    // be closed here.
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return;
    }
    // The names are collected before anything is removed, because whether readdir still reports
    // entries correctly while the folder changes is not defined. They are copied because the next
    // readdir may overwrite the entry.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            names.emplace_back(entryName);
    }
    // The listing must stay open through this loop, as its descriptor is what the names are
    // relative to. The folder itself goes last and, if something in it could not be removed,
    // stays.
    for (const std::string& entryName : names)
        removeTreeAt(::dirfd(listing), entryName.c_str());
    ::closedir(listing);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes what the program consists of from the folder it was started from, then the folder if that left it empty;
// anything else that has appeared there since stays.
void removeOwnFiles(const QString& bundle, const QString& executablePath) {
    // The marker goes first, so a removal that breaks off leaves a folder that
    // relocatableBundleFor no longer takes for a bundle.
    QStringList names{QString::fromUtf8(AppMover::kRelocatableMarker)};
    for (const char* folder : AppMover::kLayoutFolders)
        names.append(QString::fromUtf8(folder));
    if (QFileInfo(executablePath).absolutePath() == QFileInfo(bundle).absoluteFilePath())
        names.append(QFileInfo(executablePath).fileName());
    // Opened once, without following a link in the last component; the removals then work from
    // this descriptor even if the path is renamed meanwhile. The final rmdir succeeds only on an
    // empty folder.
    const int folder = ::open(QFile::encodeName(bundle).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    for (const QString& name : names)
        removeTreeAt(folder, QFile::encodeName(name).constData());
    ::close(folder);
    ::rmdir(QFile::encodeName(bundle).constData());
}

} // namespace

// ---- pkexec

PrivilegedRunner::Outcome PkexecRunner::run(const ProgramCall& command, const ProgramCall& input) {
    // Runs two processes joined by a pipe: `input` writes the stream as this user, and `command`
    // reads it as root under pkexec. The call blocks until both have ended.
    QProcess writer;
    QProcess process;
    writer.setProgram(input.program);
    writer.setArguments(input.arguments);
    // The pipe is set up when the processes start, so this has to come before both starts.
    writer.setStandardOutputProcess(&process);
    // Only the error channel is forwarded; standard output belongs to the pipe.
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setProgram(QString::fromUtf8(kPkexec));
    process.setArguments(QStringList{command.program} + command.arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start();
    process.start();
    // No time limit, because the wait includes the user typing a password.
    const bool ran = process.waitForStarted() && process.waitForFinished(-1);
    // Once the reader is gone the writer ends too (its pipe is closed).
    writer.waitForFinished(-1);
    // The writer's own exit code is not looked at: a stream cut short lacks the marker, and the
    // script then installs nothing.
    if (!ran || process.exitStatus() != QProcess::NormalExit)
        return Outcome::failed;
    // pkexec: 126 when the authentication was dismissed or refused.
    if (process.exitCode() == 126)
        return Outcome::cancelled;
    return process.exitCode() == 0 ? Outcome::succeeded : Outcome::failed;
}

// ---- The environment of the running process

AppMoverEnvironment AppMoverEnvironment::system() {
    AppMoverEnvironment environment;
    environment.executablePath = QCoreApplication::applicationFilePath();
    // Empty when no marker is found near the program, which ends the offer at its first check of
    // the path.
    environment.bundlePath = AppMover::relocatableBundleFor(QCoreApplication::applicationDirPath());
    environment.applicationName = platform::Bundle::main().displayName();
    // The order matters when both folders hold equally many entries: preferredInstallLocation then
    // takes the later one, /opt.
    environment.installFolders = {platform::StandardFolders::home() + QStringLiteral("/Applications"),
                                  QStringLiteral("/opt")};
    environment.trashFolder = AppMover::userTrashFolder();
    environment.homeFolder = platform::StandardFolders::home();
    // User 0 is root, which isAdministratorsFolder accepts in any case, so here no further owner
    // is let in.
    environment.administrator = 0;
    environment.defaults = platform::UserDefaults::standard();
    environment.alerts = AlertPresenter::current();
    environment.runner = std::make_shared<PkexecRunner>();
    environment.runningProcessIn = [](const QString& bundle) { return AppMover::runningProcessIn(bundle); };
    // No desktop-neutral way to raise another process's window exists here: the running copy stays as it is.
    environment.bringForward = [](qint64 processId) {
        appMoverLog()->info("The application already runs from the applications folder (process {})", processId);
    };
    environment.isWritable = [](const QString& path) { return QFileInfo(path).isWritable(); };
    environment.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    environment.exitProcess = [] { QCoreApplication::exit(0); };
    return environment;
}

// ---- The offer

void AppMover::moveToApplicationsFolderIfNecessary() {
    // Never under the test runner: a test's program must not offer to move itself.
    if (TestUtils::runningInTest())
        return;
    moveToApplicationsFolderIfNecessary(AppMoverEnvironment::system());
}

// The whole course of the offer, on the main queue. Returning early means that nothing was moved,
// except where the new copy is in place but could not be started.
void AppMover::moveToApplicationsFolderIfNecessary(const AppMoverEnvironment& environment) {
    MBW_ASSERT_MAIN_QUEUE();
    // Only a cancelled authentication goes round again, and every check is then repeated; all
    // other ways through the body return.
    for (;;) {
        environment.defaults->registerDefaults({{QString::fromUtf8(kDoNotShowMover), false}});
        if (environment.defaults->boolForKey(QString::fromUtf8(kDoNotShowMover)))
            return;
        const QString source = environment.bundlePath;
        if (source.isEmpty() || !QFileInfo(source).isDir())
            return;
        if (isInApplicationsFolder(source, environment.installFolders))
            return;
        // The refusal is logged, not shown: the user did not ask for a move and sees nothing.
        if (const QString refusal = bundleRefusal(source, environment.executablePath, environment.homeFolder);
            !refusal.isEmpty()) {
            appMoverLog()->warning("{} is not offered a move: {}", source.toStdString(), refusal.toStdString());
            return;
        }
        // An archive unpacked straight into ~/.local looks like the program's layout, but its share/ is every
        // program's data (and the trash): moving it would take all of that along.
        const QString dataFolder = QDir::cleanPath(QFileInfo(environment.trashFolder).absolutePath());
        // With the trash at ~/.local/share/Trash the data folder is ~/.local/share, so a source of
        // ~/.local is refused. It is tested both as spelt and with links resolved, since either
        // form may be the one that lies inside the source. Without a trash folder the derived path
        // means nothing and the test is skipped.
        const QString resolvedData = QFileInfo(dataFolder).canonicalFilePath();
        if (!environment.trashFolder.isEmpty() &&
            (isInside(dataFolder, source) || (!resolvedData.isEmpty() && isInside(resolvedData, source)))) {
            appMoverLog()->warning("{} is not offered a move: it holds the user's data folder", source.toStdString());
            return;
        }
        const std::optional<QString> installFolder = preferredInstallLocation(environment.installFolders);
        if (!installFolder)
            return;
        // The bundle keeps its folder name: /home/u/Downloads/App goes to /opt/App.
        const QString destination = *installFolder + u'/' + QFileInfo(source).fileName();

        const QFileInfo destinationInfo(destination);
        // Replacing an older copy needs write access to it, and creating or renaming entries needs
        // write access to the install folder. Lacking either one leads to the privileged install.
        const bool needsAuthorization = (destinationInfo.exists() && !environment.isWritable(destination)) ||
                                        !environment.isWritable(*installFolder);

        switch (askToMove(environment, needsAuthorization)) {
        case Offer::suppressed:
            // The stored value makes the next call return at its first check.
            environment.defaults->setValue(QString::fromUtf8(kDoNotShowMover), true);
            return;
        case Offer::declined:
            return;
        case Offer::move:
            break;
        }

        // A copy already running from the destination is not replaced under its feet: it is
        // reported and the move is dropped. The privileged path does not make this check.
        if (!needsAuthorization && destinationInfo.exists()) {
            if (const auto running = environment.runningProcessIn(destination)) {
                environment.bringForward(*running);
                return;
            }
        }

        QString reason;
        const Installed installed = needsAuthorization
                                        ? installAsAdministrator(environment, source, destination, &reason)
                                        : installInProcess(environment, source, destination, &reason);
        if (installed == Installed::cancelled)
            continue; // the offer again
        if (installed == Installed::failed) {
            showFailure(environment, reason);
            return;
        }

        // The copy is complete and in place: only now do the program's files go from where it was. A failure
        // changes nothing.
        removeOwnFiles(source, environment.executablePath);

        // Only path text is used, so it works although the old program file is already gone:
        // /d/App/bin/app with source /d/App gives "bin/app", which is appended to the destination.
        const QString program = destination + u'/' + QDir(source).relativeFilePath(environment.executablePath);
        if (!environment.startDetached(program, {})) {
            showFailure(environment, tr("The moved application at %1 could not be started.").arg(destination));
            return;
        }
        // QCoreApplication::exit ends an event loop that is running and does nothing before one
        // has started, so the call is queued for the main queue rather than made here.
        platform::DispatchQueue::main()->async([exit = environment.exitProcess] {
            if (exit)
                exit();
        });
        return;
    }
}

// Looks for the marker in the program's folder and in the one above, no further. For /d/App/bin it
// tries /d/App/bin and then /d/App, and returns the match with links resolved; otherwise it
// returns an empty string.
QString AppMover::relocatableBundleFor(const QString& executableFolder) {
    QDir folder(executableFolder);
    for (int level = 0; level < 2; ++level) {
        if (QFileInfo(folder.filePath(QString::fromUtf8(kRelocatableMarker))).isFile())
            return QFileInfo(folder.absolutePath()).canonicalFilePath();
        if (!folder.cdUp())
            break;
    }
    return {};
}

// Returns why the folder may not be moved, or an empty string if nothing speaks against it. It
// works as a list of what is allowed: one unknown entry at the top level is enough to refuse,
// because the whole folder is treated as the program's. Entries deeper down are not looked at.
QString AppMover::bundleRefusal(const QString& bundlePath, const QString& executablePath, const QString& homeFolder) {
    const QString bundle = QFileInfo(bundlePath).canonicalFilePath();
    if (bundle.isEmpty())
        return tr("the folder cannot be found");
    if (bundle == QStringLiteral("/"))
        return tr("it is the root folder");
    const QString home = QFileInfo(homeFolder).canonicalFilePath();
    if (!home.isEmpty() && bundle == home)
        return tr("it is the home folder");
    const QFileInfo executable(executablePath);
    // Both sides are resolved, so a program started through a linked folder still compares equal.
    const bool programAtTop = QFileInfo(executable.absolutePath()).canonicalFilePath() == bundle;
    const QDir dir(bundle);
    // Hidden and System bring in dot files, dangling links and special files, which the listing
    // would otherwise leave out and the check would miss.
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = entry.fileName();
        const bool layoutFolder = std::any_of(std::begin(kLayoutFolders), std::end(kLayoutFolders),
                                              [&](const char* folder) { return name == QLatin1String(folder); });
        const bool ownFile =
            name == QLatin1String(kRelocatableMarker) || (programAtTop && name == executable.fileName());
        bool own = false;
        // A link is refused even under an expected name. A layout name must be a real folder, and
        // the marker or program a regular file.
        if (!entry.isSymLink())
            own = layoutFolder ? entry.isDir() : ownFile && entry.isFile();
        if (!own)
            return tr("it holds %1, which is not part of the application").arg(name);
    }
    return {};
}

// True if the folder and every folder above it belong to root or the given administrator and
// cannot be written by group or others. The parents count as much as the folder: whoever can write
// to one can rename what is below it.
bool AppMover::isAdministratorsFolder(const QString& folder, uid_t administrator) {
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Resolving changes the path if any component is a link and gives an empty string if something
    // is missing, so one comparison covers both.
    if (clean.isEmpty() || QFileInfo(clean).canonicalFilePath() != clean)
        return false; // missing, or a link on the way
    const auto trusted = [&](const QString& path) {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
        if (status.st_uid != 0 && status.st_uid != administrator)
            return false;
        // Not even a sticky folder (/tmp) above it: another user could make names there that the installed
        // files may reach.
        return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    // The root is tested on its own because splitting the path drops it. For /opt/x the loop then
    // tests /opt and /opt/x.
    if (!trusted(QStringLiteral("/")))
        return false;
    QString path;
    for (const QString& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        if (!trusted(path))
            return false;
    }
    return true;
}

// Picks the existing folder with the most entries, taking that as the one in use. With 3 entries
// in ~/Applications and 5 in /opt the sort ends on /opt. The sort is stable, so on a tie the
// folder later in the list wins.
std::optional<QString> AppMover::preferredInstallLocation(const QStringList& folders) {
    QStringList candidates;
    for (const QString& folder : folders) {
        // A folder that does not exist resolves to an empty string and drops out; none is created
        // here.
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        if (!resolved.isEmpty() && QFileInfo(resolved).isDir())
            candidates.append(resolved);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const QString& a, const QString& b) {
        return numberOfEntries(a) < numberOfEntries(b);
    });
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.last();
}

bool AppMover::isInApplicationsFolder(const QString& bundlePath, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        if (isInside(bundlePath, folder) || (!resolved.isEmpty() && isInside(bundlePath, resolved)))
            return true;
    }
    // A component named exactly "Applications" anywhere in the path also counts, so
    // /mnt/Applications/App is left alone, while /mnt/MyApplications/App is not matched.
    const QStringList parts = bundlePath.split(u'/', Qt::SkipEmptyParts);
    return parts.contains(QStringLiteral("Applications"));
}

// A missing or unreadable folder counts as 0, which puts it behind any folder with visible
// content.
int AppMover::numberOfEntries(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return 0;
    return int(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size());
}

// Finds a process whose program file lies in the bundle by reading the exe link of each numbered
// entry in /proc. The first match is returned, in the order of the listing.
std::optional<qint64> AppMover::runningProcessIn(const QString& bundlePath) {
    const QString bundle = QFileInfo(bundlePath).canonicalFilePath();
    if (bundle.isEmpty())
        return std::nullopt;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 processId = entry.toLongLong(&number);
        if (!number)
            continue;
        // The link of another user's process usually cannot be read; the target is then empty and
        // the process is passed over.
        const QString program = QFileInfo(proc.filePath(entry + QStringLiteral("/exe"))).symLinkTarget();
        if (!program.isEmpty() && isInside(program, bundle))
            return processId;
    }
    return std::nullopt;
}

QString AppMover::installScript() { return QString::fromUtf8(kInstallBundleScript); }

// The home trash of the freedesktop.org layout. Its parent also serves the offer as the user's
// data folder, so changing this path changes that check too.
QString AppMover::userTrashFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

// Moves `path` into the trash as a pair: the item under files/ and a description of the same name
// under info/. Returns false if any step fails.
bool AppMover::moveToTrash(const QString& path, const QString& trashFolder) {
    const QString filesFolder = trashFolder + QStringLiteral("/files");
    const QString infoFolder = trashFolder + QStringLiteral("/info");
    if (!platform::StandardFolders::makePrivateFolders(filesFolder) ||
        !platform::StandardFolders::makePrivateFolders(infoFolder))
        return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString name = QFileInfo(absolute).fileName();
    // The info file is made first, exclusively: it claims the name in files/ as well.
    QString chosen;
    int descriptor = -1;
    // The names tried are "App", "App 2", "App 3" and so on, up to 9999. An entry in files/
    // without an info file also makes a name taken.
    for (int n = 1; n < 10000 && descriptor < 0; ++n) {
        chosen = n == 1 ? name : name + u' ' + QString::number(n);
        if (QFileInfo::exists(filesFolder + u'/' + chosen) || QFileInfo(filesFolder + u'/' + chosen).isSymLink())
            continue;
        const QByteArray infoPath = QFile::encodeName(infoFolder + u'/' + chosen + QStringLiteral(".trashinfo"));
        // O_EXCL lets just one process create the file, so two at work at once cannot claim the
        // same name. EEXIST leads to the next number; any other error would recur and ends the
        // attempt.
        descriptor = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (descriptor < 0)
        return false;
    const QString infoPath = infoFolder + u'/' + chosen + QStringLiteral(".trashinfo");
    // The path is percent-encoded with its slashes kept. The date is local time cut to 19
    // characters, the length of "2001-02-03T04:05:06".
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(absolute, "/") + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    // A partial write counts as a failure, and the item is then not moved at all.
    const bool written = ::write(descriptor, info.constData(), size_t(info.size())) == info.size();
    ::close(descriptor);
    const QString target = filesFolder + u'/' + chosen;
    bool moved = false;
    if (written) {
        std::error_code error;
        fs::rename(toPath(absolute), toPath(target), error);
        // Another file system: copied, then removed, as mv does.
        if (error == std::errc::cross_device_link) {
            QString reason;
            // The original is removed only after a complete copy. remove_all returns the largest
            // unsigned value on error, which would pass the "> 0" test, so the error code must be
            // checked after it.
            moved = copyInProcess(absolute, target, &reason) && fs::remove_all(toPath(absolute), error) > 0 && !error;
        } else {
            moved = !error;
        }
    }
    // Gives the claimed name back, so that the trash lists no item that did not arrive.
    if (!moved)
        QFile::remove(infoPath);
    return moved;
}

} // namespace mbw
