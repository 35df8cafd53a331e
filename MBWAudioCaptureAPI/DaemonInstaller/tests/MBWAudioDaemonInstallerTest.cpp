#include "MBWAudioCaptureAPI/DaemonInstaller/MBWAudioDaemonInstaller.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace mbw {
namespace {

// Records every run in one log shared with the bus reload, and answers from a table keyed by the first argument
// after --user.
class FakeLauncher final : public SystemctlLauncher {
public:
    explicit FakeLauncher(QStringList* log) : log_(log) {}
    Outcome run(const QString& program, const QStringList& arguments) override {
        log_->append(program + ' ' + arguments.join(' '));
        const QString verb = arguments.value(1);
        return outcomes.contains(verb) ? outcomes.value(verb) : Outcome{true, 0, {}};
    }
    QMap<QString, Outcome> outcomes;

private:
    QStringList* log_;
};

const QString kUnitName = "com.mossbrookware.MBWAudioDaemon.service";

// systemd's own check of a unit file passes, saying nothing.
void expectVerified(const QString& unitPath) {
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start("systemd-analyze", {"--user", "verify", unitPath});
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.readAll().toStdString(), "");
    EXPECT_EQ(verify.exitCode(), 0);
}

class DaemonInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ::chmod(QFile::encodeName(home.path()).constData(), 0700);
        daemonFolder = home.filePath("usr/libexec");
        ASSERT_TRUE(QDir().mkpath(daemonFolder));
        daemon = copyProgram(daemonFolder);
        // The user's service manager runs: its socket is in the runtime folder.
        ASSERT_TRUE(QDir().mkpath(home.filePath("runtime/systemd")));
        ASSERT_TRUE(makeSocket(home.filePath("runtime/systemd/private")));
    }

    // A listening-type socket file at `path` (what the service manager leaves there).
    static bool makeSocket(const QString& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, name.constData(), name.size());
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }

    // A runnable program at folder/MBWAudioDaemon (a copy of sleep, so a child started from it shows that path).
    static QString copyProgram(const QString& folder) {
        QDir().mkpath(folder);
        const QString path = folder + "/MBWAudioDaemon";
        EXPECT_TRUE(QFile::copy("/bin/sleep", path));
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }

    MBWAudioDaemonInstaller makeInstaller(const QString& executable, const QString& runtime = "runtime") {
        MBWAudioDaemonInstaller::Locations locations{MBW_DAEMON_TEMPLATES_DIR, executable, home.filePath("config"),
                                                     home.filePath("data"),
                                                     runtime.isEmpty() ? QString() : home.filePath(runtime)};
        return MBWAudioDaemonInstaller(locations, launcher, [this](QString* error) {
            log.append("ReloadConfig");
            if (!busError.isEmpty())
                *error = busError;
            return busError.isEmpty();
        });
    }

    struct Result {
        bool success = false;
        QString message;
    };
    static Result install(MBWAudioDaemonInstaller& installer) {
        Result result;
        installer.installAudioDaemon([&](bool success, const std::optional<MBWError>& error) {
            result.success = success;
            if (error)
                result.message = error->localizedDescription();
        });
        return result;
    }

    static QString readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir home;
    QString daemonFolder;
    QString daemon;
    QStringList log;
    QString busError;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>(&log);
};

TEST_F(DaemonInstallerTest, FreshInstallWritesBothFilesThenReloadsManagerAndBus) {
    auto installer = makeInstaller(daemon);
    EXPECT_FALSE(installer.isMBWAudioDaemonOnDisk());
    const Result result = install(installer);
    ASSERT_TRUE(result.success) << result.message.toStdString();

    EXPECT_EQ(installer.expectedUnitPath(), home.filePath("config/systemd/user/" + kUnitName));
    EXPECT_EQ(installer.expectedBusServicePath(), home.filePath("data/dbus-1/services/" + kUnitName));
    const QString unit = readAll(installer.expectedUnitPath());
    EXPECT_TRUE(unit.contains("\nExecStart=" + daemon + "\n")) << unit.toStdString();
    // Every placeholder filled (the unit's system call groups are named with an "@" of their own).
    EXPECT_FALSE(unit.contains("@MBW_")) << unit.toStdString();
    EXPECT_TRUE(readAll(installer.expectedBusServicePath()).contains("\nExec=" + daemon + "\n"));
    EXPECT_EQ(installer.versionOnDisk(), std::optional(12.0));
    // Nothing to stop on a fresh install.
    EXPECT_EQ(log, (QStringList{"/usr/bin/systemctl --user daemon-reload", "ReloadConfig"}));
}

// Without a service manager of the user's own, the bus starts the daemon from the activation file alone: install
// and replacement go through without systemctl, which could only fail there.
TEST_F(DaemonInstallerTest, WithoutAUserServiceManagerSystemctlIsNotAsked) {
    // No runtime folder at all, and one without the manager's socket.
    for (const QString& runtime : {QString(), QString("bare-runtime")}) {
        SCOPED_TRACE(runtime.toStdString());
        QDir().mkpath(home.filePath("bare-runtime"));
        auto installer = makeInstaller(daemon, runtime);
        QFile::remove(installer.expectedUnitPath());
        EXPECT_FALSE(installer.userServiceManagerRuns());
        // What systemctl says where no manager runs.
        for (const char* verb : {"daemon-reload", "stop"})
            launcher->outcomes.insert(verb, {true, 1, "Failed to connect to bus: No medium found"});
        log.clear();

        const Result fresh = install(installer);
        ASSERT_TRUE(fresh.success) << fresh.message.toStdString();
        EXPECT_TRUE(readAll(installer.expectedBusServicePath()).contains("\nExec=" + daemon + "\n"));
        const Result again = install(installer);
        ASSERT_TRUE(again.success) << again.message.toStdString();
        EXPECT_EQ(log, (QStringList{"ReloadConfig", "ReloadConfig"}));
    }
}

// The folders it makes for the user's files are the user's alone; folders already there keep their modes.
TEST_F(DaemonInstallerTest, FoldersItMakesAreTheUsersAlone) {
    ASSERT_TRUE(QDir().mkpath(home.filePath("data")));
    ::chmod(QFile::encodeName(home.filePath("data")).constData(), 0755);
    auto installer = makeInstaller(daemon);
    ASSERT_TRUE(install(installer).success);
    const auto mode = [&](const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(home.filePath(path)).constData(), &info);
        return info.st_mode & 07777;
    };
    for (const char* made : {"config", "config/systemd", "config/systemd/user", "data/dbus-1", "data/dbus-1/services"})
        EXPECT_EQ(mode(made), 0700u) << made;
    EXPECT_EQ(mode("data"), 0755u);
}

TEST_F(DaemonInstallerTest, InstallOverAnInstalledDaemonStopsFirstAndReplacesTheFiles) {
    auto installer = makeInstaller(daemon);
    ASSERT_TRUE(install(installer).success);
    QFile::remove(installer.expectedBusServicePath());
    QFile unit(installer.expectedUnitPath());
    ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    unit.write("[Service]\nExecStart=/old/MBWAudioDaemon\nX-MBWAudioDaemonVersion=11\n");
    unit.close();
    log.clear();

    ASSERT_TRUE(install(installer).success);
    EXPECT_EQ(log, (QStringList{"/usr/bin/systemctl --user stop " + kUnitName,
                                "/usr/bin/systemctl --user daemon-reload", "ReloadConfig"}));
    EXPECT_EQ(installer.versionOnDisk(), std::optional(12.0));
    EXPECT_TRUE(QFile::exists(installer.expectedBusServicePath()));
}

// A link at either target is replaced by the file, never written through: what it points at stays as it was.
TEST_F(DaemonInstallerTest, InstallReplacesLinksPlantedAtTheTargets) {
    auto installer = makeInstaller(daemon);
    for (const QString& target : {installer.expectedUnitPath(), installer.expectedBusServicePath()}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(installer.expectedUnitPath());
        QFile::remove(installer.expectedBusServicePath());
        const QString pointedAt = home.filePath("pointed-at");
        QFile::remove(pointedAt);
        {
            QFile file(pointedAt);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("unrelated\n");
        }
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        ASSERT_TRUE(QFile::link(pointedAt, target));

        const Result result = install(installer);
        ASSERT_TRUE(result.success) << result.message.toStdString();
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_TRUE(readAll(target).contains(daemon));
        EXPECT_EQ(readAll(pointedAt).toStdString(), "unrelated\n");
        EXPECT_TRUE(installer.isMBWAudioDaemonOnDisk());
    }
}

// A pipe at the unit's path is no unit: reading it must not wait for a writer. The install replaces it.
TEST_F(DaemonInstallerTest, APipeAtTheUnitPathIsNoUnitAndIsReplaced) {
    auto installer = makeInstaller(daemon);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(installer.expectedUnitPath()).path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(installer.expectedUnitPath()).constData(), 0600), 0);
    EXPECT_FALSE(installer.isMBWAudioDaemonOnDisk());
    EXPECT_EQ(installer.versionOnDisk(), std::nullopt);
    const Result result = install(installer);
    ASSERT_TRUE(result.success) << result.message.toStdString();
    EXPECT_TRUE(installer.isMBWAudioDaemonOnDisk());
    EXPECT_EQ(installer.versionOnDisk(), std::optional(12.0));
}

// systemctl's status counts: a refused step is a failed install that says why.
TEST_F(DaemonInstallerTest, FailingSystemctlOrBusReloadIsReported) {
    struct Case {
        const char* name;
        bool installedBefore;
        QString verb;
        SystemctlLauncher::Outcome outcome;
        QString busError;
        QString expectedText;
    };
    const Case cases[] = {
        {"refused reload", false, "daemon-reload", {true, 1, "Failed to connect to bus"}, {},
         "Could not load the MBWAudioDaemon, systemctl daemon-reload failed with status 1: Failed to connect to bus"},
        {"killed reload", false, "daemon-reload", {true, -1, {}}, {}, "status -1"},
        {"no systemctl", false, "daemon-reload", {false, -1, "No such file or directory"}, {},
         "Could not load the MBWAudioDaemon, No such file or directory"},
        {"bus refuses", false, {}, {}, "Access denied", "Could not load the MBWAudioDaemon, Access denied"},
        {"stop refused", true, "stop", {true, 5, "Unit not loaded"}, {},
         "Could not stop the already running daemon, systemctl stop " + kUnitName +
             " failed with status 5: Unit not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto installer = makeInstaller(daemon);
        QFile::remove(installer.expectedUnitPath());
        launcher->outcomes.clear();
        busError.clear();
        if (c.installedBefore) {
            ASSERT_TRUE(install(installer).success);
        }
        launcher->outcomes.insert(c.verb, c.outcome);
        busError = c.busError;
        const Result result = install(installer);
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.message.contains(c.expectedText)) << result.message.toStdString();
        if (c.installedBefore) {
            EXPECT_TRUE(installer.isMBWAudioDaemonOnDisk()) << "a refused stop leaves the old unit";
        }
    }
}

// Another user could swap the program the service manager starts for this user: such a daemon is refused before
// anything changes.
TEST_F(DaemonInstallerTest, DaemonWritableByOthersIsRefused) {
    struct Case {
        const char* name;
        QString path;
        mode_t mode;
        QString expectedText;
    };
    const Case cases[] = {
        {"file writable by others", daemon, 0757, "is writable by others"},
        {"file writable by its group", daemon, 0775, "is writable by others"},
        {"folder writable by others", daemonFolder, 0777, "is writable by others"},
        {"shared sticky folder is fine", daemonFolder, 01777, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto installer = makeInstaller(daemon);
        QFile::remove(installer.expectedUnitPath());
        log.clear();
        struct stat before {};
        ::stat(QFile::encodeName(c.path).constData(), &before);
        ASSERT_EQ(::chmod(QFile::encodeName(c.path).constData(), c.mode), 0);
        const Result result = install(installer);
        ::chmod(QFile::encodeName(c.path).constData(), before.st_mode & 07777);
        if (c.expectedText.isEmpty()) {
            EXPECT_TRUE(result.success) << result.message.toStdString();
            continue;
        }
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.message.contains(c.expectedText)) << result.message.toStdString();
        EXPECT_FALSE(QFile::exists(installer.expectedUnitPath()));
        EXPECT_TRUE(log.isEmpty());
    }
}

// Files of root or of the user pass; anyone else's is refused. Another owner cannot be made here without root, so
// the check runs as if for another user: the test's own files then belong to "someone else".
TEST_F(DaemonInstallerTest, DaemonOwnedByAnotherUserIsRefused) {
    EXPECT_EQ(unsafeDaemonPathReason(daemon), QString());
    EXPECT_EQ(unsafeDaemonPathReason("/usr/bin/env"), QString()) << "root's programs, through links";
    const QString link = home.filePath("link");
    ASSERT_TRUE(QFile::link(daemon, link));
    if (::getuid() == 0) {
        // Root can give the daemon away; the install then refuses it.
        ASSERT_EQ(::chown(QFile::encodeName(daemon).constData(), 4242, 4242), 0);
        auto installer = makeInstaller(daemon);
        const Result result = install(installer);
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.message.contains("is owned by another user")) << result.message.toStdString();
        EXPECT_TRUE(log.isEmpty());
        EXPECT_TRUE(unsafeDaemonPathReason(link).contains("is owned by another user")) << "judged by its target";
        return;
    }
    const uid_t otherUser = ::getuid() + 1;
    EXPECT_EQ(unsafeDaemonPathReason("/usr/bin/env", otherUser), QString());
    EXPECT_TRUE(unsafeDaemonPathReason(daemon, otherUser).contains("is owned by another user"));
    EXPECT_TRUE(unsafeDaemonPathReason(link, otherUser).contains("is owned by another user")) << "judged by its target";
}

// A link on the way to the daemon is judged by its owner too, not only by what it points at: another user's link in
// a sticky folder could be replaced by them at any time.
TEST_F(DaemonInstallerTest, LinkOwnedByAnotherUserIsRefused) {
    if (::getuid() != 0)
        GTEST_SKIP() << "giving a link away takes root";
    // A root-owned link would pass: it points at root's program, in a folder of root's.
    const QString link = home.filePath("usr/libexec/env-link");
    ASSERT_TRUE(QFile::link("/usr/bin/env", link));
    EXPECT_EQ(unsafeDaemonPathReason(link), QString());
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 4242, 4242), 0);
    EXPECT_TRUE(unsafeDaemonPathReason(link).contains("env-link is owned by another user"))
        << unsafeDaemonPathReason(link).toStdString();
    // A link to a folder on the way, likewise.
    const QString folderLink = home.filePath("libexec-link");
    ASSERT_TRUE(QFile::link(daemonFolder, folderLink));
    EXPECT_EQ(unsafeDaemonPathReason(folderLink + "/MBWAudioDaemon"), QString());
    ASSERT_EQ(::lchown(QFile::encodeName(folderLink).constData(), 4242, 4242), 0);
    EXPECT_TRUE(unsafeDaemonPathReason(folderLink + "/MBWAudioDaemon").contains("is owned by another user"));
}

TEST_F(DaemonInstallerTest, StopSignalsOnlyProcessesOfTheNamedPath) {
    // Same file name, other folder: matching by name alone would end it too.
    const QString other = copyProgram(home.filePath("elsewhere"));
    auto installer = makeInstaller(daemon);
    ASSERT_TRUE(install(installer).success);

    QProcess ours;
    QProcess theirs;
    ours.start(daemon, {"300"});
    theirs.start(other, {"300"});
    ASSERT_TRUE(ours.waitForStarted());
    ASSERT_TRUE(theirs.waitForStarted());
    const auto running = installer.runnningMBWAudioDaemonProcesses();
    EXPECT_EQ(running, std::vector<pid_t>{pid_t(ours.processId())});

    log.clear();
    bool success = false;
    installer.stopAndUninstallAudioDaemon([&](bool ok, const std::optional<MBWError>&) { success = ok; });
    EXPECT_TRUE(success);
    EXPECT_EQ(log, QStringList{"/usr/bin/systemctl --user stop " + kUnitName});
    ASSERT_TRUE(ours.waitForFinished(60000)) << "the daemon of the named path ended";
    EXPECT_EQ(ours.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(theirs.waitForFinished(200)) << "the other program must keep running";
    EXPECT_EQ(theirs.state(), QProcess::Running);
    EXPECT_FALSE(installer.isMBWAudioDaemonOnDisk());
    EXPECT_FALSE(QFile::exists(installer.expectedBusServicePath()));
    theirs.kill();
    theirs.waitForFinished();
}

// A child running `program` with `arguments`, spawned (not started through QProcess, so that it runs under
// ThreadSanitizer); -1 when it could not be started.
pid_t spawn(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Whether child `pid` ends within `milliseconds`; it is reaped either way (killed first when it did not end).
bool endsWithin(pid_t pid, int milliseconds) {
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0u));
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const bool ended = fd >= 0 && ::poll(&entry, 1, milliseconds) == 1;
    if (fd >= 0)
        ::close(fd);
    if (!ended)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return ended;
}

// An update replaces the program, or a removal takes it away, while the old daemon still runs: the kernel then
// shows its executable as "<path> (deleted)". That daemon is still the one to stop.
TEST_F(DaemonInstallerTest, StopEndsADaemonWhoseProgramIsGoneFromDisk) {
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        auto installer = makeInstaller(daemon);
        QFile::remove(installer.expectedUnitPath());
        if (!QFileInfo::exists(daemon))
            copyProgram(daemonFolder);
        ASSERT_TRUE(install(installer).success);
        const QString program = QFileInfo(daemon).canonicalFilePath();
        const pid_t old = spawn(daemon, {"300"});
        ASSERT_GT(old, 0);
        ASSERT_TRUE(QFile::remove(daemon));
        if (replaced)
            copyProgram(daemonFolder);
        ASSERT_EQ(QFile::symLinkTarget(QString("/proc/%1/exe").arg(old)), program + " (deleted)");

        EXPECT_EQ(installer.runnningMBWAudioDaemonProcesses(), std::vector<pid_t>{old});
        bool success = false;
        installer.stopAndUninstallAudioDaemon([&](bool ok, const std::optional<MBWError>&) { success = ok; });
        EXPECT_TRUE(success);
        EXPECT_TRUE(endsWithin(old, 60000)) << "the daemon whose program is gone ended";
    }
}

TEST(DaemonProcessSignal, NotSentWhenThePidRunsAnotherProgram) {
    QProcess child;
    child.start("/bin/sleep", {"300"});
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_FALSE(terminateDaemonProcess(pid_t(child.processId()), "/nonexistent/MBWAudioDaemon"));
    EXPECT_EQ(child.state(), QProcess::Running);
    child.kill();
    child.waitForFinished();
}

// The units it writes are clean to the service manager's own checker, also for a path that needs quoting.
TEST_F(DaemonInstallerTest, WrittenUnitPassesSystemdAnalyzeVerify) {
    for (const QString& folder : {daemonFolder, home.filePath("with space/50% $HOME")}) {
        SCOPED_TRACE(folder.toStdString());
        const QString executable = folder == daemonFolder ? daemon : copyProgram(folder);
        auto installer = makeInstaller(executable);
        QFile::remove(installer.expectedUnitPath());
        const Result result = install(installer);
        ASSERT_TRUE(result.success) << result.message.toStdString();
        ASSERT_NO_FATAL_FAILURE(expectVerified(installer.expectedUnitPath()));
        // And the processes it looks for are those of the path it wrote.
        QProcess ours;
        ours.start(executable, {"300"});
        ASSERT_TRUE(ours.waitForStarted());
        EXPECT_EQ(installer.runnningMBWAudioDaemonProcesses(), std::vector<pid_t>{pid_t(ours.processId())});
        ours.kill();
        ours.waitForFinished();
    }
}

// Where this user may make no user namespace the user manager could not start a unit with the settings that need
// one (PrivateUsers, the file, device and network confinement, no capabilities): the installer then writes the
// unit without them, and what remains still confines it. Both pass systemd's check; its assessment rates the full
// unit "SAFE", the other no worse than before the namespaces' settings came.
TEST_F(DaemonInstallerTest, TheUnitWrittenKeepsItsNamespacesWhereTheUserMayMakeThem) {
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        GTEST_SKIP() << "no systemd-analyze here";
    const char* needUserNamespace[] = {
        "PrivateUsers=", "CapabilityBoundingSet=", "AmbientCapabilities=", "PrivateNetwork=", "IPAddressDeny=",
        "ProtectSystem=", "ProtectHome=", "PrivateTmp=", "PrivateDevices=", "DevicePolicy=", "PrivateMounts=",
        "ProtectClock=", "ProtectControlGroups=", "ProtectKernelLogs=", "ProtectKernelModules=",
        "ProtectKernelTunables=", "ProtectHostname=", "ProtectProc=", "ProcSubset="};
    for (const bool userNamespaces : {true, false}) {
        SCOPED_TRACE(userNamespaces ? "with user namespaces" : "without user namespaces");
        auto locations = MBWAudioDaemonInstaller::Locations{MBW_DAEMON_TEMPLATES_DIR, daemon, home.filePath("config"),
                                                            home.filePath("data"), home.filePath("runtime")};
        locations.userNamespaces = userNamespaces;
        MBWAudioDaemonInstaller installer(locations, launcher, [](QString*) { return true; });
        QFile::remove(installer.expectedUnitPath());
        const Result result = install(installer);
        ASSERT_TRUE(result.success) << result.message.toStdString();
        const QStringList lines = readAll(installer.expectedUnitPath()).split('\n');
        for (const char* setting : {"NoNewPrivileges=yes", "RestrictAddressFamilies=AF_UNIX",
                                    "MemoryDenyWriteExecute=yes", "SystemCallErrorNumber=EPERM", "KeyringMode=private"})
            EXPECT_TRUE(lines.contains(setting)) << setting;
        EXPECT_EQ(lines.contains("ExecStart=" + daemon), true);
        for (const char* needsNamespace : needUserNamespace) {
            const bool given = std::any_of(lines.begin(), lines.end(),
                                           [&](const QString& line) { return line.startsWith(needsNamespace); });
            EXPECT_EQ(given, userNamespaces) << needsNamespace;
        }

        ASSERT_NO_FATAL_FAILURE(expectVerified(installer.expectedUnitPath()));
        QTemporaryDir runtime;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        QProcess security;
        security.setProcessEnvironment(environment);
        security.setProcessChannelMode(QProcess::MergedChannels);
        security.start("systemd-analyze", {"security", "--user", "--offline=true", installer.expectedUnitPath()});
        ASSERT_TRUE(security.waitForFinished(60000));
        const QString report = QString::fromUtf8(security.readAll());
        const QRegularExpressionMatch level =
            QRegularExpression("Overall exposure level for \\S+: (\\d+\\.\\d+)").match(report);
        ASSERT_TRUE(level.hasMatch()) << report.toStdString();
        EXPECT_LE(level.captured(1).toDouble(), userNamespaces ? 2.0 : 6.0) << report.toStdString();
    }
}

// Here, where the tests may make them, the probe finds that user namespaces work: it makes one in a child, mounts
// there, and leaves this process as it was.
TEST(DaemonInstallerProbe, FindsUserNamespacesWhereTheyWork) {
    QProcess unshare;
    unshare.start("unshare", {"--user", "--map-current-user", "--mount", "true"});
    const bool here = unshare.waitForFinished(60000) && unshare.exitStatus() == QProcess::NormalExit &&
                      unshare.exitCode() == 0;
    char before[256] = {};
    ASSERT_GT(::readlink("/proc/self/ns/user", before, sizeof before - 1), 0);
    EXPECT_EQ(MBWAudioDaemonInstaller::userNamespacesWork(), here);
    char after[256] = {};
    ASSERT_GT(::readlink("/proc/self/ns/user", after, sizeof after - 1), 0);
    EXPECT_STREQ(before, after);
}

// The service manager runs no program whose path holds a quote, a backslash or a control character, quoted or not
// (systemd-analyze verify rejects such units): a unit naming one would look installed yet never start.
TEST_F(DaemonInstallerTest, DaemonPathTheUnitCannotNameIsRefused) {
    for (const char* folder : {"o'brien", "o'b rien", "say \"hi\"", "back\\slash", "new\nline"}) {
        SCOPED_TRACE(folder);
        auto installer = makeInstaller(copyProgram(home.filePath(folder)));
        log.clear();
        const Result result = install(installer);
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.message.contains("cannot be named in a unit")) << result.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(installer.expectedUnitPath()));
        EXPECT_FALSE(QFileInfo::exists(installer.expectedBusServicePath()));
        EXPECT_TRUE(log.isEmpty());
    }
}

// A template that does not name the daemon would give a unit the service manager cannot start and an activation
// file the bus ignores, yet look installed: such a package is refused before anything changes.
TEST_F(DaemonInstallerTest, TemplatesThatDoNotNameTheDaemonAreRefused) {
    const auto shipped = [](const QString& kind) {
        return readAll(QString(MBW_DAEMON_TEMPLATES_DIR "/%1/%2.in").arg(kind, kUnitName));
    };
    struct Case {
        const char* name;
        QString unit;
        QString bus;
    };
    const Case cases[] = {
        {"empty unit", "", shipped("dbus")},
        {"unit without the placeholder",
         QString(shipped("systemd")).replace("@MBW_AUDIO_DAEMON_EXECUTABLE@", "/bin/true"), shipped("dbus")},
        {"empty activation file", shipped("systemd"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.unit.isNull() || c.bus.isNull());
        QTemporaryDir templates;
        for (const auto& [kind, text] : {std::pair{QString("systemd"), c.unit}, std::pair{QString("dbus"), c.bus}}) {
            ASSERT_TRUE(QDir().mkpath(templates.filePath(kind)));
            QFile file(templates.filePath(kind + "/" + kUnitName + ".in"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
        MBWAudioDaemonInstaller installer({templates.path(), daemon, home.filePath("config"), home.filePath("data")},
                                          launcher, [](QString*) { return true; });
        log.clear();
        const Result result = install(installer);
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.message.contains("Packaging error")) << result.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(installer.expectedUnitPath()));
        EXPECT_FALSE(QFileInfo::exists(installer.expectedBusServicePath()));
        EXPECT_TRUE(log.isEmpty());
    }
}

// The activation file as installed, on the test services' session bus, which starts services from
// $VIDMIXER_TEST_BUS_DATA_HOME/dbus-1/services as a user's bus does from the user's data folder: the first call for
// the daemon's name starts the program the file names (a stand-in that takes the name), the installer finds that
// process, and stopping ends it and leaves the name unknown to the bus.
TEST_F(DaemonInstallerTest, TheSessionBusStartsTheInstalledDaemonOnTheFirstCall) {
    using namespace std::chrono_literals;
    const QString busData = qEnvironmentVariable("VIDMIXER_TEST_BUS_DATA_HOME");
    ASSERT_FALSE(busData.isEmpty()) << "needs the session bus of scripts/test-services";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    QDBusConnectionInterface* busInterface = bus.interface();
    const QString name = MBWAudioDaemonInstaller::daemonBundleID;
    ASSERT_FALSE(busInterface->isServiceRegistered(name).value()) << "another daemon owns the name already";
    const auto activatable = [&] {
        return busInterface->activatableServiceNames().value().contains(name);
    };
    const auto within = [](std::chrono::seconds limit, const std::function<bool()>& done) {
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    };

    QFile::remove(daemon);
    ASSERT_TRUE(QFile::copy(DAEMON_NAME_STAND_IN, daemon));
    ::chmod(QFile::encodeName(daemon).constData(), 0755);
    // No service manager of the user's: the bus runs the program itself.
    MBWAudioDaemonInstaller installer(
        {MBW_DAEMON_TEMPLATES_DIR, daemon, home.filePath("config"), busData, QString()}, launcher,
        &reloadSessionBusConfig);
    // Whatever fails below, the shared bus is left without the file and the stand-in.
    struct Cleanup {
        MBWAudioDaemonInstaller& installer;
        ~Cleanup() {
            QFile::remove(installer.expectedBusServicePath());
            for (const pid_t pid : installer.runnningMBWAudioDaemonProcesses())
                ::kill(pid, SIGKILL);
            QString ignored;
            reloadSessionBusConfig(&ignored);
        }
    } cleanup{installer};

    const Result installed = install(installer);
    ASSERT_TRUE(installed.success) << installed.message.toStdString();
    EXPECT_EQ(installer.expectedBusServicePath(), busData + "/dbus-1/services/" + kUnitName);
    EXPECT_TRUE(activatable()) << "the bus read the new file";
    EXPECT_TRUE(installer.runnningMBWAudioDaemonProcesses().empty()) << "started only when first called";

    const QDBusReply<void> started = busInterface->startService(name);
    ASSERT_TRUE(started.isValid()) << started.error().message().toStdString();
    const QDBusReply<uint> owner = busInterface->servicePid(name);
    ASSERT_TRUE(owner.isValid()) << owner.error().message().toStdString();
    EXPECT_EQ(QFileInfo(QString("/proc/%1/exe").arg(owner.value())).canonicalFilePath(),
              QFileInfo(daemon).canonicalFilePath());
    EXPECT_EQ(installer.runnningMBWAudioDaemonProcesses(), std::vector<pid_t>{pid_t(owner.value())});

    bool stopped = false;
    installer.stopAndUninstallAudioDaemon([&](bool success, const std::optional<MBWError>&) { stopped = success; });
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(within(30s, [&] { return !busInterface->isServiceRegistered(name).value(); }))
        << "the stand-in still owns the daemon's name 30 s after it was stopped";
    EXPECT_FALSE(QFileInfo::exists(installer.expectedBusServicePath()));
    EXPECT_TRUE(within(30s, [&] { return !activatable(); })) << "the bus still offers the daemon 30 s after removal";
    EXPECT_TRUE(within(30s, [&] { return installer.runnningMBWAudioDaemonProcesses().empty(); }))
        << "the stand-in still runs 30 s after it was stopped";
}

TEST(SessionBusConfig, ReloadsOnTheRealSessionBus) {
    QString error;
    EXPECT_TRUE(reloadSessionBusConfig(&error)) << error.toStdString();
}



// Waits (up to 30 s) for a file another process writes.
bool waitForFile(const QString& path) {
    for (int attempt = 0; attempt < 3000 && !QFileInfo::exists(path); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return QFileInfo::exists(path);
}


// Where no service manager of the user's runs, the daemon is started by the program itself: detached into a session
// and process group of its own, not a child of the program, with nothing of the program's open in it but the null
// device and its log.
TEST_F(DaemonInstallerTest, WithoutAServiceManagerItStartsTheDaemonInASessionOfItsOwn) {
    QDir().mkpath(home.filePath("bare-runtime"));
    const QString report = home.filePath("report");
    const int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec, as a library might leave one
    ASSERT_GE(leaked, 0);
    QFile::remove(daemon);
    {
        QFile script(daemon);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n{ cat /proc/$$/stat; echo; readlink /proc/$$/fd/0; "
                                    "if [ -e /proc/$$/fd/%1 ]; then echo leaked; else echo closed; fi; } > %2.part\n"
                                    "mv %2.part %2\necho complaint >&2\n")
                         .arg(leaked)
                         .arg(report)
                         .toUtf8());
    }
    ::chmod(QFile::encodeName(daemon).constData(), 0755);
    auto installer = makeInstaller(daemon, "bare-runtime");
    QString error;
    const QString logFile = home.filePath("daemon.log");
    ASSERT_TRUE(installer.startDaemonOutsideServiceManager(logFile, &error)) << error.toStdString();
    ::close(leaked);
    ASSERT_TRUE(waitForFile(report)) << "the daemon did not run";
    const QStringList lines = readAll(report).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << readAll(report).toStdString();
    // "pid (name) state ppid pgrp session ..."
    const QStringList fields = lines[0].mid(lines[0].lastIndexOf(')') + 2).split(' ');
    ASSERT_GT(fields.size(), 3);
    const pid_t parent = pid_t(fields[1].toInt());
    const pid_t group = pid_t(fields[2].toInt());
    const pid_t session = pid_t(fields[3].toInt());
    EXPECT_NE(parent, ::getpid());
    EXPECT_NE(group, ::getpgrp());
    EXPECT_NE(session, ::getsid(0));
    EXPECT_EQ(group, session);
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], "closed");
    for (int attempt = 0; attempt < 3000 && !readAll(logFile).contains("complaint"); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(readAll(logFile).contains("complaint")) << "its error output is not in the log";
    EXPECT_EQ(QFileInfo(logFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

// It never starts one where the service manager does, nor a program it would refuse to install.
TEST_F(DaemonInstallerTest, ItStartsNoDaemonWhereTheServiceManagerRunsOrTheProgramIsUnsafe) {
    QDir().mkpath(home.filePath("bare-runtime"));
    const QString marker = home.filePath("ran");
    const auto writeDaemon = [&](const QString& path, int mode, const QString& mark) {
        QFile::remove(path);
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\ntouch " + mark + "\n").toUtf8());
        script.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
    };
    struct Case {
        const char* what;
        QString runtime;
        int mode; // 0: no program
        const char* reason;
    };
    const Case cases[] = {
        {"the service manager runs", "runtime", 0755, "service manager"},
        {"writable by others", "bare-runtime", 0757, "writable by others"},
        {"not runnable", "bare-runtime", 0644, "no daemon program"},
        {"missing", "bare-runtime", 0, "no daemon program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode)
            writeDaemon(daemon, c.mode, marker);
        else
            QFile::remove(daemon);
        auto installer = makeInstaller(daemon, c.runtime);
        QString error;
        EXPECT_FALSE(installer.startDaemonOutsideServiceManager({}, &error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
    // A program started after them all has run: any of them that had been started would have left its mark too.
    const QString safe = home.filePath("ran-safe");
    writeDaemon(daemon, 0755, safe);
    QString error;
    ASSERT_TRUE(makeInstaller(daemon, "bare-runtime").startDaemonOutsideServiceManager({}, &error)) << error.toStdString();
    ASSERT_TRUE(waitForFile(safe));
    EXPECT_FALSE(QFileInfo::exists(marker));
}

} // namespace
} // namespace mbw
