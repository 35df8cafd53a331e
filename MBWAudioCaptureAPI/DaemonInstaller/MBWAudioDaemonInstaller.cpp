#include "MBWAudioCaptureAPI/DaemonInstaller/MBWAudioDaemonInstaller.h"

#include "HelperCommon/DaemonProtocol.h"
#include "Platform/Foundation/RunProgram.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mbw {

namespace {

constexpr const char* kPlaceholderExecutable = "@MBW_AUDIO_DAEMON_EXECUTABLE@";
constexpr const char* kPlaceholderVersion = "@MBW_AUDIO_DAEMON_VERSION@";

QString serviceFileName() { return QString::fromLatin1(MBWAudioDaemonInstaller::daemonBundleID) + ".service"; }

QString unitTemplatePath(const QString& folder) { return folder + "/systemd/" + serviceFileName() + ".in"; }
QString busTemplatePath(const QString& folder) { return folder + "/dbus/" + serviceFileName() + ".in"; }

// The path as one word of an Exec line: quoted when it holds spaces. Quotes (single too), backslashes and control
// characters would need the two readers' differing escapes, and systemd runs no program named with them, so such
// paths are refused (empty result).
QString execWord(const QString& path) {
    for (QChar c : path) {
        if (c == '"' || c == '\'' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
    }
    return path.contains(' ') ? '"' + path + '"' : path;
}

// systemd expands % specifiers anywhere in ExecStart (doubled, % stands for itself); it expands no variables in the
// program's own path.
QString unitExecWord(const QString& path) {
    QString word = execWord(path);
    word.replace('%', "%%");
    return word;
}

// A regular file's text. Opened without blocking: a pipe planted there would otherwise wait for a writer.
std::optional<QString> readTemplate(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

// Writes through a temporary file in the same folder and a rename, so a link at the target is replaced, not
// followed, and a failed write leaves the old file. (QSaveFile would write through a link.)
bool writeFileAtomically(const QString& path, const QString& text, QString* error) {
    QTemporaryFile file(path + ".XXXXXX");
    const QByteArray bytes = text.toUtf8();
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0 ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)) {
        *error = QString("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QString("Could not write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

// Makes the folder and any missing folder above it, each 0700 (XDG's mode for folders it makes on the user's
// behalf); folders already there keep their modes.
bool ensureFolderExists(const QString& path, QString* error) {
    const QString cleaned = QDir::cleanPath(path);
    QStringList missing;
    for (QString current = cleaned; !QFileInfo::exists(current); current = QFileInfo(current).path()) {
        if (current == "/" || current == ".")
            break;
        missing.prepend(current);
    }
    for (const QString& folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            *error = QString("Cannot create the folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (QFileInfo(cleaned).isDir())
        return true;
    *error = QString("Cannot create the folder %1").arg(cleaned);
    return false;
}

// The value of `key=` in the unit's text, first occurrence; empty when missing.
QString unitValue(const QString& text, const QString& key) {
    const QString prefix = key + '=';
    for (const QString& line : text.split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

// Whether the process runs `executable`; also when that program has since been replaced on disk (an update), which
// the kernel shows as "<path> (deleted)".
bool runsExecutable(const QString& pidDir, const QString& executable) {
    const QString running = QFile::symLinkTarget(pidDir + "/exe");
    return running == executable || running == executable + " (deleted)";
}

bool ownedByThisUser(const QString& pidDir) {
    struct stat info {};
    return ::stat(QFile::encodeName(pidDir).constData(), &info) == 0 && info.st_uid == ::getuid();
}

} // namespace

SystemctlLauncher::Outcome ProcessSystemctlLauncher::run(const QString& program, const QStringList& arguments) {
    // A stop waits out the unit's own stop timeout at most (90 s by default).
    const platform::ProgramResult result = platform::runProgram(program, arguments, std::chrono::minutes(3));
    Outcome outcome;
    outcome.started = result.started;
    if (!result.started) {
        outcome.errorText = result.errorText;
        return outcome;
    }
    outcome.exitStatus = result.exitCode.value_or(-1);
    outcome.errorText = result.timedOut ? QString("%1 did not answer within 3 minutes").arg(program)
                                        : QString::fromLocal8Bit(result.standardError).trimmed();
    return outcome;
}

MBWAudioDaemonInstaller::Locations MBWAudioDaemonInstaller::defaultLocations() {
    Locations locations;
    // A package puts the templates under share/ and the daemon under libexec/ beside the application's bin/.
    const QString prefix = QCoreApplication::applicationDirPath() + "/..";
    const QString packagedTemplates = QDir::cleanPath(prefix + "/share/MBWAudioDaemon");
    const QString packagedDaemon = QDir::cleanPath(prefix + "/libexec/MBWAudioDaemon");
    if (QFileInfo::exists(unitTemplatePath(packagedTemplates)) && QFileInfo::exists(packagedDaemon)) {
        locations.templatesFolder = packagedTemplates;
        locations.daemonExecutable = packagedDaemon;
    } else {
        locations.templatesFolder = QStringLiteral(MBW_DAEMON_TEMPLATES_DIR);
        locations.daemonExecutable = QStringLiteral(MBW_DAEMON_BUILD_EXECUTABLE);
    }
    locations.configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    locations.dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    locations.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    locations.userNamespaces = userNamespacesWork();
    return locations;
}

bool MBWAudioDaemonInstaller::userNamespacesWork() {
    // Everything the child writes is made before the fork: after it, only system calls (the parent has threads).
    const QByteArray uidMap = QByteArray::number(::getuid()) + ' ' + QByteArray::number(::getuid()) + " 1\n";
    const QByteArray gidMap = QByteArray::number(::getgid()) + ' ' + QByteArray::number(::getgid()) + " 1\n";
    const QByteArray deny("deny");
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const auto writeAll = [](const char* path, const QByteArray& text) {
            const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
            if (fd >= 0)
                ::close(fd);
            return written;
        };
        if (::unshare(CLONE_NEWUSER) != 0 || !writeAll("/proc/self/setgroups", deny) ||
            !writeAll("/proc/self/uid_map", uidMap) || !writeAll("/proc/self/gid_map", gidMap) ||
            ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, nullptr) != 0)
            ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QString MBWAudioDaemonInstaller::unitWithoutUserNamespaces(const QString& unit) {
    QStringList kept;
    bool dropping = false;
    for (const QString& line : unit.split('\n')) {
        if (line.startsWith(QLatin1String(kUserNamespaceMark)))
            dropping = true;
        else if (line.startsWith('['))
            dropping = false;
        if (!dropping)
            kept.append(line);
    }
    return kept.join('\n');
}

MBWAudioDaemonInstaller& MBWAudioDaemonInstaller::sharedInstance() {
    static MBWAudioDaemonInstaller instance(defaultLocations(), std::make_shared<ProcessSystemctlLauncher>(),
                                            reloadSessionBusConfig);
    return instance;
}

MBWAudioDaemonInstaller::MBWAudioDaemonInstaller(Locations locations, std::shared_ptr<SystemctlLauncher> launcher,
                                                 BusConfigReload reloadBusConfig)
    : locations_(std::move(locations)), launcher_(std::move(launcher)), reloadBusConfig_(std::move(reloadBusConfig)) {}

QString MBWAudioDaemonInstaller::expectedUnitPath() const {
    return locations_.configHome + "/systemd/user/" + serviceFileName();
}

QString MBWAudioDaemonInstaller::expectedBusServicePath() const {
    return locations_.dataHome + "/dbus-1/services/" + serviceFileName();
}

bool MBWAudioDaemonInstaller::isMBWAudioDaemonOnDisk() const {
    const QFileInfo unit(expectedUnitPath());
    return unit.isFile() && !unit.isSymLink();
}

std::optional<double> MBWAudioDaemonInstaller::versionOnDisk() const {
    const auto text = readTemplate(expectedUnitPath());
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double version = unitValue(*text, kVersionKey).toDouble(&ok);
    return ok ? std::optional(version) : std::nullopt;
}

QString MBWAudioDaemonInstaller::installedDaemonPath() const {
    const auto text = readTemplate(expectedUnitPath());
    if (!text)
        return {};
    QString word = unitValue(*text, "ExecStart");
    if (word.size() >= 2 && word.startsWith('"') && word.endsWith('"'))
        word = word.mid(1, word.size() - 2);
    word.replace("%%", "%");
    return word;
}

QString MBWAudioDaemonInstaller::namedDaemonExecutable() const {
    const QString named = installedDaemonPath();
    // The kernel shows a process's executable with its links resolved.
    const QFileInfo program(named.isEmpty() ? locations_.daemonExecutable : named);
    if (const QString resolved = program.canonicalFilePath(); !resolved.isEmpty())
        return resolved;
    // Removed while a daemon may still run from it: the path it had, its folder resolved.
    const QString folder = QFileInfo(program.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : folder + '/' + program.fileName();
}

std::vector<pid_t> MBWAudioDaemonInstaller::runnningMBWAudioDaemonProcesses() const {
    const QString executable = namedDaemonExecutable();
    std::vector<pid_t> pids;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        const QString pidDir = "/proc/" + entry;
        if (!executable.isEmpty() && ownedByThisUser(pidDir) && runsExecutable(pidDir, executable))
            pids.push_back(pid);
    }
    return pids;
}

bool MBWAudioDaemonInstaller::runSystemctl(const QStringList& arguments, QString* error) {
    const auto outcome = launcher_->run(kSystemctl, QStringList{"--user"} + arguments);
    if (!outcome.started) {
        *error = outcome.errorText;
        return false;
    }
    if (outcome.exitStatus != 0) {
        *error = QString("systemctl %1 failed with status %2: %3")
                     .arg(arguments.join(' '))
                     .arg(outcome.exitStatus)
                     .arg(outcome.errorText);
        return false;
    }
    return true;
}

bool MBWAudioDaemonInstaller::userServiceManagerRuns() const {
    if (locations_.runtimeDir.isEmpty())
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(locations_.runtimeDir + "/systemd/private").constData(), &info) == 0 &&
           S_ISSOCK(info.st_mode);
}

bool MBWAudioDaemonInstaller::startDaemonOutsideServiceManager(const QString& logFile, QString* error) const {
    if (userServiceManagerRuns()) {
        *error = QStringLiteral("the user's service manager starts the daemon");
        return false;
    }
    const QString installed = installedDaemonPath();
    const QString daemon = installed.isEmpty() ? locations_.daemonExecutable : installed;
    if (daemon.isEmpty() || !QDir::isAbsolutePath(daemon) || !QFileInfo(daemon).isExecutable()) {
        *error = QStringLiteral("no daemon program at %1").arg(daemon);
        return false;
    }
    if (const QString reason = unsafeDaemonPathReason(daemon); !reason.isEmpty()) {
        *error = QStringLiteral("refusing to run the daemon, %1").arg(reason);
        return false;
    }
    return spawnInOwnSession(daemon, logFile, error) > 0;
}

void MBWAudioDaemonInstaller::stopAndUninstallAudioDaemon(const Completion& completion) {
    QString error;
    // The unit names the daemon to look for; read it before it goes.
    const std::vector<pid_t> running = runnningMBWAudioDaemonProcesses();
    const QString executable = namedDaemonExecutable();
    if (isMBWAudioDaemonOnDisk() && userServiceManagerRuns() && !runSystemctl({"stop", serviceFileName()}, &error)) {
        completion(false, MBWError::errorWithMessage(QString("Could not stop the already running daemon, %1").arg(error)));
        return;
    }
    // A daemon the bus started outside the service manager is not stopped above.
    for (pid_t pid : running) {
        qInfo("Sending SIGTERM to process %d", int(pid));
        terminateDaemonProcess(pid, executable);
    }
    for (const QString& path : {expectedUnitPath(), expectedBusServicePath()}) {
        QFile file(path);
        const QFileInfo info(path);
        if ((info.exists() || info.isSymLink()) && !file.remove()) {
            completion(false, MBWError::errorWithMessage(
                                  QString("Could not remove the daemon from disk (at: %1), %2").arg(path, file.errorString())));
            return;
        }
    }
    completion(true, std::nullopt);
}

void MBWAudioDaemonInstaller::installAudioDaemon(const Completion& completion) {
    const auto fail = [&](const QString& message) { completion(false, MBWError::errorWithMessage(message)); };
    // Everything that can be refused is checked before anything on disk changes.
    if (!QFileInfo(locations_.daemonExecutable).isFile())
        return fail("Could not find the MBWAudioDaemon to install. Packaging error!");
    const auto unitTemplate = readTemplate(unitTemplatePath(locations_.templatesFolder));
    const auto busTemplate = readTemplate(busTemplatePath(locations_.templatesFolder));
    if (!unitTemplate || !busTemplate)
        return fail("Could not find the daemon's unit templates to install. Packaging error!");
    // Without the daemon's path the files would look installed but start nothing.
    if (!unitTemplate->contains(kPlaceholderExecutable) || !busTemplate->contains(kPlaceholderExecutable))
        return fail("The daemon's unit templates do not name the daemon. Packaging error!");
    const QString daemon = locations_.daemonExecutable;
    if (!QDir::isAbsolutePath(daemon) || execWord(daemon).isEmpty())
        return fail(QString("The MBWAudioDaemon path cannot be named in a unit: %1").arg(daemon));
    if (const QString reason = unsafeDaemonPathReason(daemon); !reason.isEmpty())
        return fail(QString("Refusing to install the MBWAudioDaemon, %1").arg(reason));

    if (isMBWAudioDaemonOnDisk()) {
        bool stopped = false;
        std::optional<MBWError> stopError;
        stopAndUninstallAudioDaemon([&](bool success, const std::optional<MBWError>& error) {
            stopped = success;
            stopError = error;
        });
        if (!stopped) {
            completion(false, stopError);
            return;
        }
    }

    const QString version = QString::number(MBWAudioDaemonProtocol::MBWAudioDaemonVersionNumber);
    QString unitText = locations_.userNamespaces ? *unitTemplate : unitWithoutUserNamespaces(*unitTemplate);
    unitText.replace(kPlaceholderExecutable, unitExecWord(daemon)).replace(kPlaceholderVersion, version);
    QString busText = *busTemplate;
    busText.replace(kPlaceholderExecutable, execWord(daemon)).replace(kPlaceholderVersion, version);

    QString error;
    if (!ensureFolderExists(QFileInfo(expectedUnitPath()).path(), &error) ||
        !ensureFolderExists(QFileInfo(expectedBusServicePath()).path(), &error) ||
        !writeFileAtomically(expectedUnitPath(), unitText, &error) ||
        !writeFileAtomically(expectedBusServicePath(), busText, &error))
        return fail(error);

    // Without a service manager of the user's the bus starts the daemon itself, from the activation file.
    if ((userServiceManagerRuns() && !runSystemctl({"daemon-reload"}, &error)) || !reloadBusConfig_(&error))
        return fail(QString("Could not load the MBWAudioDaemon, %1").arg(error));
    completion(true, std::nullopt);
}

namespace {

// Walks from path up to "/" without following links: each entry must be owned by root or this user and writable by
// no one else, except a sticky folder (as /tmp), where others cannot replace what they do not own.
QString unsafeEntryChainReason(const QString& path, uid_t me) {
    QString current = QDir::cleanPath(path);
    while (true) {
        struct stat info {};
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0)
            return QString("%1 cannot be read").arg(current);
        // Links too: in a sticky folder (as /tmp) their owner may replace them, pointing somewhere else.
        if (info.st_uid != 0 && info.st_uid != me)
            return QString("%1 is owned by another user").arg(current);
        if (!S_ISLNK(info.st_mode)) {
            const bool stickyFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX);
            if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !stickyFolder)
                return QString("%1 is writable by others").arg(current);
        }
        if (current == "/")
            return {};
        current = QFileInfo(current).path();
    }
}

} // namespace

QString unsafeDaemonPathReason(const QString& path, uid_t user) {
    // The path as named (its links can only be changed through their folders), then what it resolves to.
    if (const QString reason = unsafeEntryChainReason(path, user); !reason.isEmpty())
        return reason;
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return QString("%1 cannot be resolved").arg(path);
    return resolved == QDir::cleanPath(path) ? QString() : unsafeEntryChainReason(resolved, user);
}

pid_t spawnInOwnSession(const QString& program, const QString& logFile, QString* error) {
    // Everything the children need is made before the fork: between fork and exec only async-signal-safe calls.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray log = logFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(logFile);
    const int logFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | (logFile.isEmpty() ? 0 : O_CREAT);
    char* const argv[] = {const_cast<char*>(path.constData()), nullptr};
    const auto failed = [&](const char* what, int number) {
        *error = QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(number)));
        return pid_t(0);
    };
    // The middle child writes the daemon's id to `identity`; the daemon writes to `outcome` the errno of a start that
    // failed, and closes it by its exec.
    int identity[2];
    int outcome[2];
    if (::pipe2(identity, O_CLOEXEC) != 0)
        return failed("cannot make a pipe", errno);
    if (::pipe2(outcome, O_CLOEXEC) != 0) {
        const int number = errno;
        ::close(identity[0]);
        ::close(identity[1]);
        return failed("cannot make a pipe", number);
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int number = errno;
        for (const int fd : {identity[0], identity[1], outcome[0], outcome[1]})
            ::close(fd);
        return failed("cannot fork", number);
    }
    if (middle == 0) {
        if (::setsid() < 0)
            ::_exit(127);
        const pid_t daemon = ::fork();
        if (daemon != 0) {
            (void)!::write(identity[1], &daemon, sizeof daemon);
            ::_exit(daemon > 0 ? 0 : 127);
        }
        // What this program blocked or ignored is the daemon's to decide as it starts.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            ::sigaction(number, &standard, nullptr);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int err = ::open(log.constData(), logFlags, 0600);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
            ::dup2(err >= 0 ? err : null, STDERR_FILENO) < 0) {
            const int number = errno;
            (void)!::write(outcome[1], &number, sizeof number);
            ::_exit(127);
        }
        // Nothing else of this program's reaches the daemon: every other descriptor closes at the exec.
        ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        (void)!::chdir("/");
        ::execv(path.constData(), argv);
        const int number = errno;
        (void)!::write(outcome[1], &number, sizeof number);
        ::_exit(127);
    }
    ::close(identity[1]);
    ::close(outcome[1]);
    const auto readFully = [](int fd, void* into, std::size_t size) {
        ssize_t got = 0;
        do {
            got = ::read(fd, into, size);
        } while (got < 0 && errno == EINTR);
        return got == ssize_t(size);
    };
    pid_t daemon = 0;
    const bool started = readFully(identity[0], &daemon, sizeof daemon) && daemon > 0;
    int number = 0;
    // End of file: the daemon's exec went through (or, without a daemon, the middle child ended).
    const bool refused = readFully(outcome[0], &number, sizeof number);
    ::close(identity[0]);
    ::close(outcome[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!started) {
        *error = QStringLiteral("cannot start %1 in a session of its own").arg(program);
        return 0;
    }
    if (refused) {
        *error = QStringLiteral("cannot run %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(number)));
        return 0;
    }
    return daemon;
}

bool terminateDaemonProcess(pid_t pid, const QString& executable) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return false;
    // Checked again with the pidfd held: it pins this process, so a reused pid cannot slip in after the check.
    const QString pidDir = QString("/proc/%1").arg(pid);
    bool sent = false;
    if (ownedByThisUser(pidDir) && runsExecutable(pidDir, executable))
        sent = ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
}

bool reloadSessionBusConfig(QString* error) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "ReloadConfig");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *error = reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace mbw
