// The move offer in temporary folders: a marked install folder somewhere else, two applications folders, the
// user's trash, scripted answers and a scripted administrator that does what the system programs would.
#include "app/Delegate/AppMover.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWShared2/Serial/TestUtils.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace mbw {
namespace {

namespace fs = std::filesystem;

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString shippedInstallScript() { return QString::fromUtf8(readFile(QStringLiteral(MBW_INSTALL_BUNDLE_SCRIPT))); }

// Stands in for pkexec: records each call and runs the very program with its arguments, as the test's user (so in
// the temporary folders only), fed the real stream, or answers with the scripted outcome. Only the shipped install
// script, run by the system shell, is run. Programs in `fakes` (and `inputFakes`, for the stream's writer) come
// first on the PATH: they make a step fail, or pause or interrupt it.
class StandInAdministrator final : public PrivilegedRunner {
public:
    struct Call {
        ProgramCall command;
        ProgramCall input;
        bool sourceExisted = false;
    };

    Outcome run(const ProgramCall& command, const ProgramCall& input) override {
        calls.push_back({command, input, QFileInfo::exists(watched)});
        if (!outcomes.empty()) {
            const Outcome scripted = outcomes.front();
            outcomes.erase(outcomes.begin());
            if (scripted != Outcome::succeeded)
                return scripted;
        }
        if (command.program != "/bin/sh" || command.arguments.size() < 2 || command.arguments[0] != "-c" ||
            command.arguments[1] != shippedInstallScript())
            return Outcome::failed;
        // Several runs at once stand for several movers at once.
        struct Run {
            QProcess writer;
            QProcess script;
        };
        std::vector<std::unique_ptr<Run>> runs;
        for (int i = 0; i < runsAtOnce; ++i) {
            auto run = std::make_unique<Run>();
            run->writer.setProcessEnvironment(environment(inputFakes));
            run->writer.setProgram(input.program);
            run->writer.setArguments(input.arguments);
            run->writer.setStandardOutputProcess(&run->script);
            run->writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run->script.setProcessEnvironment(environment(fakes));
            run->script.setProgram(command.program);
            run->script.setArguments(command.arguments);
            // Its errors are kept for the test (and still shown).
            run->script.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            runs.push_back(std::move(run));
        }
        for (auto& run : runs) {
            run->writer.start();
            run->script.start();
        }
        Outcome first = Outcome::succeeded;
        results.clear();
        errors.clear();
        writersEnded = true;
        for (auto& run : runs) {
            const bool ended = run->script.waitForFinished(120000);
            writersEnded = run->writer.waitForFinished(120000) && writersEnded;
            const QByteArray said = run->script.readAllStandardError();
            std::fwrite(said.constData(), 1, size_t(said.size()), stderr);
            errors += QString::fromUtf8(said);
            const Outcome outcome = ended && run->script.exitStatus() == QProcess::NormalExit &&
                                            run->script.exitCode() == 0
                                        ? Outcome::succeeded
                                        : Outcome::failed;
            results.push_back(outcome);
            if (&run == &runs.front())
                first = outcome;
        }
        return first;
    }

    // Makes the `call`th run of `program` (counted across the runs of one test case) do `action` (shell text) first;
    // the program itself runs afterwards unless the action exits.
    static void fake(const QString& folder, const QString& program, int call, const QString& action) {
        QDir().mkpath(folder);
        const QString real = QStandardPaths::findExecutable(program);
        ASSERT_FALSE(real.isEmpty()) << program.toStdString();
        const QString path = folder + "/" + program;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "count='%1.count'\n"
                                  "n=$(( $(cat \"$count\" 2>/dev/null || echo 0) + 1 ))\n"
                                  "echo \"$n\" >\"$count\"\n"
                                  "if [ \"$n\" -eq %2 ]; then %3; fi\n"
                                  "exec '%4' \"$@\"\n")
                       .arg(path)
                       .arg(call)
                       .arg(action, real)
                       .toUtf8());
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    std::vector<Call> calls;
    std::vector<Outcome> outcomes; // used first, one per call
    std::vector<Outcome> results;  // of each run at once, in the last call
    QString errors;                // what the script's runs wrote to standard error, in the last call
    bool writersEnded = true;      // whether every writer of the last call ended
    QString watched;               // the original install folder
    QString fakes;                 // for the script
    QString inputFakes;            // for the stream's writer
    int runsAtOnce = 1;

private:
    static QProcessEnvironment environment(const QString& fakeFolder) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!fakeFolder.isEmpty())
            environment.insert("PATH", fakeFolder + ":" + environment.value("PATH"));
        return environment;
    }
};

// Every entry under `folder` (links not followed) with its kind and mode, owner, and content or link target.
std::map<QString, QString> snapshot(const QString& folder) {
    std::map<QString, QString> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder.toStdString(), error), end; !error && it != end;
         it.increment(error)) {
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0)
            continue;
        QString state = QStringLiteral("%1 %2:%3 ").arg(status.st_mode, 0, 8).arg(status.st_uid).arg(status.st_gid);
        if (S_ISREG(status.st_mode))
            state += QString::fromUtf8(readFile(QString::fromStdString(it->path().string())).toHex());
        else if (S_ISLNK(status.st_mode))
            state += QString::fromStdString(fs::read_symlink(it->path(), error).string());
        entries[QDir(folder).relativeFilePath(QString::fromStdString(it->path().string()))] = state;
    }
    return entries;
}

// The paths added, removed or changed between two snapshots, with which.
std::map<QString, const char*> differences(const std::map<QString, QString>& before,
                                           const std::map<QString, QString>& after) {
    std::map<QString, const char*> changed;
    for (const auto& [path, state] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            changed[path] = "removed";
        else if (now->second != state)
            changed[path] = "changed";
    }
    for (const auto& [path, state] : after)
        if (!before.count(path))
            changed[path] = "added";
    return changed;
}

bool isAtOrUnder(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + "/");
}

// The install script's lock beside the install, which stays once made.
const QString kLockName = QStringLiteral(".Ovelta Vidmixer.lock");

// A folder for the test's scratch folders that only this user (or root) can change from `/` on, as the script wants
// of an install folder's every parent; empty when there is none here.
QString scratchParent() {
    for (const QString& candidate : {QStringLiteral(MBW_MOVER_SCRATCH_FOLDER), QDir::homePath(), QDir::tempPath()}) {
        const QString folder = QFileInfo(candidate).canonicalFilePath();
        if (!folder.isEmpty() && AppMover::isAdministratorsFolder(folder, ::geteuid()))
            return folder;
    }
    return {};
}

QString scratchTemplate() {
    const QString parent = scratchParent();
    return (parent.isEmpty() ? QDir::tempPath() : parent) + QStringLiteral("/mover-test-XXXXXX");
}

// A user id of the test's own for a second user (a name in no user database, so no one else's).
constexpr uid_t kSecondUser = 4242;

class AppMoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (scratchParent().isEmpty())
            GTEST_SKIP() << "no folder here that only this user can change, as an install folder's parents must be";
        ASSERT_TRUE(root.isValid());
        makeBundle(QStringLiteral("home/Downloads/Ovelta Vidmixer"));
        QDir().mkpath(applications);
        QDir().mkpath(opt);
        writeFile(opt + "/other/x", "x"); // /opt has the most entries: the destination
        environment.applicationName = QStringLiteral("Ovelta Vidmixer");
        environment.installFolders = {applications, opt};
        environment.trashFolder = root.filePath("home/.local/share/Trash");
        environment.homeFolder = root.filePath("home");
        // The test's user stands for root: the temporary folders are the administrator's.
        environment.administrator = ::geteuid();
        environment.defaults = std::make_shared<platform::UserDefaults>(root.filePath("defaults.conf"));
        environment.alerts = alerts;
        environment.runner = administrator;
        environment.runningProcessIn = [this](const QString& path) -> std::optional<qint64> {
            return path == runningCopy ? std::optional<qint64>(4242) : std::nullopt;
        };
        environment.bringForward = [this](qint64 id) { broughtForward.push_back(id); };
        environment.isWritable = [this](const QString&) { return writable; };
        environment.startDetached = [this](const QString& program, const QStringList& arguments) {
            started.append(program);
            EXPECT_TRUE(arguments.isEmpty());
            return true;
        };
        environment.exitProcess = [this] { ++exits; };
        administrator->fakes = tools.filePath("fakes");
        administrator->inputFakes = tools.filePath("input-fakes");
    }

    void makeBundle(const QString& relative) {
        bundle = root.filePath(relative);
        writeFile(bundle + "/" + AppMover::kRelocatableMarker, "");
        writeFile(bundle + "/bin/ovelta-vidmixer", "new program");
        writeFile(bundle + "/share/resource", "new resource");
        environment.bundlePath = bundle;
        environment.executablePath = bundle + "/bin/ovelta-vidmixer";
        administrator->watched = bundle;
    }

    QString destination() const { return opt + "/" + QFileInfo(bundle).fileName(); }

    // Empties the temporary root and sets everything up anew.
    void reset() {
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        QDir(tools.path()).removeRecursively();
        QDir().mkpath(tools.path());
        opt = root.filePath("opt");
        alerts = std::make_shared<ScriptedAlertPresenter>();
        administrator = std::make_shared<StandInAdministrator>();
        writable = true;
        started.clear();
        exits = 0;
        SetUp();
    }

    void offer() {
        AppMover::moveToApplicationsFolderIfNecessary(environment);
        platform::DispatchQueue::drainMain();
    }

    bool movedIntoPlace() const {
        return readFile(destination() + "/bin/ovelta-vidmixer") == "new program" &&
               readFile(destination() + "/share/resource") == "new resource" && !QFileInfo::exists(bundle);
    }

    // Nothing but the folders the test made (the install script's lock aside).
    QStringList optEntries() const {
        QStringList entries = QDir(opt).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.removeAll(kLockName);
        return entries;
    }

    QTemporaryDir root{scratchTemplate()};
    // The stand-in's programs, outside the root the table watches.
    QTemporaryDir tools{scratchTemplate()};
    QString applications = root.filePath("home/Applications");
    QString opt = root.filePath("opt");
    QString bundle;

    // The shipped install script, moving into `opt` under the program's own name.
    ProgramCall installScript() const {
        return {"/bin/sh",
                {"-c", shippedInstallScript(), "ovelta-vidmixer-install-bundle", "--", opt, "Ovelta Vidmixer"}};
    }
    // The whole bundle as the program streams it: its tree, then the marker last.
    ProgramCall wholeBundleStream() const {
        return {"/bin/sh",
                {"-c",
                 "tar -cf - -C \"$1\" -- ./bin ./share && tar -cf - -C \"$1\" -- ./" +
                     QString::fromUtf8(AppMover::kRelocatableMarker),
                 "writer", bundle}};
    }
    AppMoverEnvironment environment;
    std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    std::shared_ptr<StandInAdministrator> administrator = std::make_shared<StandInAdministrator>();
    QString runningCopy;
    bool writable = true;
    std::vector<qint64> broughtForward;
    QStringList started;
    int exits = 0;
};

TEST_F(AppMoverTest, AMoveCopiesIntoPlaceRemovesTheOriginalAndRelaunchesTheCopy) {
    offer();

    ASSERT_EQ(alerts->shownCount(), 1u);
    const auto shown = alerts->shown();
    const Alert& alert = shown[0].alert;
    EXPECT_EQ(alert.messageText, "Move to Applications folder");
    EXPECT_EQ(alert.informativeText,
              "Ovelta Vidmixer needs to move to your Applications folder in order to work properly.");
    EXPECT_EQ(alert.buttons, (std::vector<QString>{"Move to Applications Folder", "Do Not Move"}));
    EXPECT_EQ(alert.suppressionButtonTitle, QString("Do not show again"));

    EXPECT_TRUE(movedIntoPlace());
    EXPECT_TRUE(administrator->calls.empty());
    EXPECT_EQ(started, QStringList{destination() + "/bin/ovelta-vidmixer"});
    EXPECT_EQ(exits, 1);
    // No temporary copy is left beside it.
    EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
}

TEST_F(AppMoverTest, AnOlderCopyGoesToTheTrashWithItsInfo) {
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    writeFile(environment.trashFolder + "/files/Ovelta Vidmixer/x", "trashed earlier");
    offer();

    EXPECT_TRUE(movedIntoPlace());
    const QString trashed = environment.trashFolder + "/files/Ovelta Vidmixer 2";
    EXPECT_EQ(readFile(trashed + "/bin/ovelta-vidmixer"), "old program");
    EXPECT_EQ(readFile(environment.trashFolder + "/files/Ovelta Vidmixer/x"), "trashed earlier");
    const QString info = QString::fromUtf8(readFile(environment.trashFolder + "/info/Ovelta Vidmixer 2.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(destination(), "/") +
                                "\nDeletionDate="))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$")));
    EXPECT_EQ(exits, 1);
}

TEST_F(AppMoverTest, AnOlderCopyReachesATrashOnAnotherFileSystem) {
    QTemporaryDir otherDisk(QStringLiteral("/dev/shm/mover-XXXXXX"));
    struct stat here {};
    struct stat there {};
    if (!otherDisk.isValid() || ::stat(QFile::encodeName(opt).constData(), &here) != 0 ||
        ::stat(QFile::encodeName(otherDisk.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system for the trash";
    environment.trashFolder = otherDisk.filePath("Trash");
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    offer();

    EXPECT_TRUE(movedIntoPlace());
    EXPECT_EQ(readFile(environment.trashFolder + "/files/Ovelta Vidmixer/bin/ovelta-vidmixer"), "old program");
    EXPECT_TRUE(QFileInfo::exists(environment.trashFolder + "/info/Ovelta Vidmixer.trashinfo"));
}

TEST_F(AppMoverTest, ARunningCopyIsBroughtForwardAndNothingMoves) {
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    runningCopy = destination();
    offer();

    EXPECT_EQ(broughtForward, std::vector<qint64>{4242});
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
    EXPECT_TRUE(QFileInfo::exists(bundle + "/bin/ovelta-vidmixer"));
    EXPECT_FALSE(QFileInfo::exists(environment.trashFolder + "/files"));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(exits, 0);
}

TEST_F(AppMoverTest, AnswersThatMoveNothing) {
    struct Case {
        const char* name;
        AlertResponse button;
        bool suppress;
        bool remembered;
    };
    for (const Case& c : {Case{"do not move", kAlertSecondButtonReturn, false, false},
                          Case{"do not show again, do not move", kAlertSecondButtonReturn, true, true},
                          Case{"do not show again, move chosen", kAlertFirstButtonReturn, true, true}}) {
        SCOPED_TRACE(c.name);
        environment.defaults->removeObject(AppMover::kDoNotShowMover);
        alerts->answerWith(c.button, c.suppress);
        const std::size_t before = alerts->shownCount();
        offer();
        EXPECT_EQ(alerts->shownCount(), before + 1);
        EXPECT_EQ(environment.defaults->boolForKey(AppMover::kDoNotShowMover), c.remembered);
        EXPECT_FALSE(QFileInfo::exists(destination()));
        EXPECT_TRUE(QFileInfo::exists(bundle + "/bin/ovelta-vidmixer"));
        EXPECT_EQ(exits, 0);
    }
    // Remembered: the next launch shows nothing. ("Do Not Move" alone showed it again: the 2nd alert.)
    offer();
    EXPECT_EQ(alerts->shownCount(), 3u);
}

TEST_F(AppMoverTest, NoOfferIsMadeWhereNothingShouldMove) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"not a marked install folder (a build tree, a package install)",
         [&] { environment.bundlePath = QString(); }},
        {"already in an applications folder", [&] { makeBundle("opt/Ovelta Vidmixer"); }},
        {"under a folder named Applications elsewhere", [&] { makeBundle("Volumes/Disk/Applications/Ovelta Vidmixer"); }},
        {"a folder holding the user's data folder (an archive unpacked into ~/.local)",
         [&] { makeBundle("home/.local"); }},
        {"no applications folder exists",
         [&] { environment.installFolders = {root.filePath("none"), root.filePath("missing")}; }},
        {"the choice was remembered", [&] { environment.defaults->setValue(AppMover::kDoNotShowMover, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange();
        offer();
        EXPECT_EQ(alerts->shownCount(), 0u);
        EXPECT_TRUE(started.isEmpty());
    }
}

TEST_F(AppMoverTest, TheRunningProgramIsNeverOfferedAMoveUnderTheTestRunner) {
    ASSERT_TRUE(TestUtils::runningInTest());
    // The test program's own folder marked as relocatable: all else would make the offer.
    const QString marker = QCoreApplication::applicationDirPath() + "/" + AppMover::kRelocatableMarker;
    writeFile(marker, "");
    platform::UserDefaults::setStandard(environment.defaults);
    AlertPresenter::setCurrent(alerts);
    alerts->answerWith(kAlertSecondButtonReturn); // should it be shown anyway: "Do Not Move"
    AppMover::moveToApplicationsFolderIfNecessary();
    AlertPresenter::setCurrent(nullptr);
    platform::UserDefaults::setStandard(nullptr);
    QFile::remove(marker);
    EXPECT_EQ(alerts->shownCount(), 0u);
}

TEST_F(AppMoverTest, TheMarkedFolderIsFoundFromTheProgramsFolder) {
    EXPECT_EQ(AppMover::relocatableBundleFor(bundle + "/bin"), QFileInfo(bundle).canonicalFilePath());
    EXPECT_EQ(AppMover::relocatableBundleFor(bundle), QFileInfo(bundle).canonicalFilePath());
    QFile::remove(bundle + "/" + AppMover::kRelocatableMarker);
    EXPECT_EQ(AppMover::relocatableBundleFor(bundle + "/bin"), QString());
}

TEST_F(AppMoverTest, AFailedCopyIsShownAndTheLaunchGoesOnWithEverythingInPlace) {
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    // A named pipe cannot be copied: the copy fails half way.
    ASSERT_EQ(::mkfifo(QFile::encodeName(bundle + "/share/pipe").constData(), 0600), 0);
    alerts->answerWith(kAlertFirstButtonReturn);
    offer();

    ASSERT_EQ(alerts->shownCount(), 2u);
    EXPECT_EQ(alerts->shown()[1].alert.messageText, "Could not move to Applications folder");
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
    EXPECT_TRUE(QFileInfo::exists(bundle + "/bin/ovelta-vidmixer"));
    EXPECT_FALSE(QFileInfo::exists(environment.trashFolder + "/files"));
    EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(exits, 0);
}

TEST_F(AppMoverTest, AsAdministratorOneRunOfTheShippedScriptGetsEachPathAsOneArgument) {
    makeBundle(QStringLiteral("home/Downloads/-rf 'it's' \"q\" $(touch pwned) `id`\n--help/Ovelta Vidmixer"));
    writeFile(bundle + "/share/-rf", "dash");
    writeFile(bundle + "/share/two\nlines", "newline");
    writeFile(bundle + "/share/ lead * ?", "glob");
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    writable = false;
    offer();

    ASSERT_GE(alerts->shownCount(), 1u);
    EXPECT_TRUE(alerts->shown()[0].alert.informativeText.endsWith(
        " You need to authenticate with your administrator password to complete this step."));
    EXPECT_TRUE(movedIntoPlace());
    EXPECT_EQ(readFile(destination() + "/share/-rf"), "dash");
    EXPECT_EQ(readFile(destination() + "/share/two\nlines"), "newline");
    EXPECT_EQ(readFile(destination() + "/share/ lead * ?"), "glob");
    // One prompt: the shipped script as root with the install folder and the name, fed by a stream this user's
    // shell writes of the folder's own parts, each an argument of its own.
    ASSERT_EQ(administrator->calls.size(), 1u);
    const StandInAdministrator::Call& call = administrator->calls[0];
    EXPECT_EQ(call.command.program, "/bin/sh");
    EXPECT_EQ(call.command.arguments,
              (QStringList{"-c", shippedInstallScript(), "ovelta-vidmixer-install-bundle", "--", opt, "Ovelta Vidmixer"}));
    EXPECT_EQ(call.input.program, "/bin/sh");
    ASSERT_EQ(call.input.arguments.size(), 6);
    EXPECT_EQ(call.input.arguments.mid(2), (QStringList{AppMover::kRelocatableMarker, bundle, "./bin", "./share"}));
    EXPECT_TRUE(call.sourceExisted); // the original goes only after the copy is in place
    EXPECT_FALSE(QFileInfo::exists(environment.trashFolder));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("home/Downloads/pwned")));
    EXPECT_FALSE(QFileInfo::exists("pwned"));
    EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    EXPECT_EQ(started, QStringList{destination() + "/bin/ovelta-vidmixer"});
    EXPECT_EQ(exits, 1);
}

// The administrator's steps run for real (as the test's user, which stands for root) against set-ups a user could
// make to have root write where it should not, or remove more than the program. Whatever happens, root writes
// nothing outside the destination (and names beside it that are gone afterwards), and of the home nothing goes
// but the program's own files. Run as root, the user's files belong to another user, and what is installed must
// be root's.
TEST_F(AppMoverTest, AsAdministratorNothingOutsideTheInstallIsWrittenAndOnlyTheProgramLeavesTheHomeTable) {
    const bool asRoot = ::geteuid() == 0;
    constexpr uid_t kUser = 4242;
    enum class Expect { installed, refused, notOffered };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Expect expect;
    };
    const QString home = root.filePath("home");
    const QString trash = root.filePath("home/.local/share/Trash");
    const QString systemFolder = root.filePath("etc/systemd/system");
    const auto link = [](const QString& target, const QString& at) {
        QDir().mkpath(QFileInfo(at).absolutePath());
        ASSERT_TRUE(QFile::link(target, at)) << at.toStdString();
    };
    QStringList userOwned; // besides the home
    const auto oldCopy = [&](const QString& name) {
        writeFile(opt + "/" + name + "/bin/ovelta-vidmixer", "old program");
        writeFile(opt + "/" + name + "/share/resource", "old resource");
        userOwned.append(opt + "/" + name);
    };
    const auto setMode = [](const QString& path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    };
    const std::vector<Case> cases = {
        {"the trash a link to a system folder, an older copy in place",
         [&] {
             oldCopy("Ovelta Vidmixer");
             link(systemFolder, trash);
         },
         Expect::installed},
        {"the trash's files folder a link to a system folder, an older copy in place",
         [&] {
             oldCopy("Ovelta Vidmixer");
             QDir().mkpath(trash + "/info");
             link(systemFolder, trash + "/files");
         },
         Expect::installed},
        {"a bundle named like a system drop-in, its older copy in place, the trash a link",
         [&] {
             QDir(bundle).removeRecursively();
             makeBundle("home/Downloads/getty@tty1.service.d");
             oldCopy("getty@tty1.service.d");
             QDir().mkpath(trash + "/info");
             link(systemFolder, trash + "/files");
         },
         Expect::refused},
        {"the bundle is the home folder, holding the program's layout only",
         [&] {
             QDir(root.filePath("home/Downloads")).removeRecursively();
             makeBundle("home");
         },
         Expect::notOffered},
        {"the bundle is the home folder, holding the user's files too",
         [&] {
             makeBundle("home");
             writeFile(home + "/Documents/letter.txt", "dear");
         },
         Expect::notOffered},
        {"the bundle holds other files", [&] { writeFile(bundle + "/notes.txt", "mine"); }, Expect::notOffered},
        {"the bundle holds a link where a folder of the layout belongs",
         [&] {
             QDir(bundle + "/share").removeRecursively();
             link(home + "/Documents", bundle + "/share");
         },
         Expect::notOffered},
        {"a link in the bundle leads into the home",
         [&] {
             writeFile(home + "/secret", "mine");
             link(home + "/secret", bundle + "/share/data");
         },
         Expect::refused},
        {"set-user-ID and set-group-ID files and folders, writable by everyone",
         [&] {
             writeFile(bundle + "/bin/helper", "helper");
             setMode(bundle + "/bin/ovelta-vidmixer", 04777);
             setMode(bundle + "/bin/helper", 06755);
             setMode(bundle + "/share", 02777);
             setMode(bundle + "/share/resource", 0666);
         },
         Expect::installed},
        {"an older copy owned by the user, writable by everyone",
         [&] {
             oldCopy("Ovelta Vidmixer");
             setMode(opt + "/Ovelta Vidmixer/bin", 0777);
             setMode(opt + "/Ovelta Vidmixer/bin/ovelta-vidmixer", 04777);
         },
         Expect::installed},
        {"the install folder writable by others", [&] { setMode(opt, 0777); }, Expect::refused},
        {"a named pipe in the bundle, an older copy in place",
         [&] {
             oldCopy("Ovelta Vidmixer");
             ASSERT_EQ(::mkfifo(QFile::encodeName(bundle + "/share/pipe").constData(), 0666), 0);
         },
         Expect::refused},
        {"names with spaces, newlines, quotes and leading dashes on every level, an older copy in place",
         [&] {
             QDir(opt).removeRecursively();
             opt = root.filePath("-opt 'x' $(id)\n--dir");
             QDir().mkpath(opt);
             writeFile(opt + "/other/x", "x");
             environment.installFolders = {applications, opt};
             oldCopy("Ovelta Vidmixer");
             QDir(bundle).removeRecursively();
             makeBundle("home/-Down loads\n$(touch pwned)/Ovelta Vidmixer");
             writeFile(bundle + "/share/--recursive", "dash");
             writeFile(bundle + "/share/\n", "newline");
             writeFile(bundle + "/lib/-x y/z", "deep");
         },
         Expect::installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        userOwned.clear();
        QDir().mkpath(systemFolder);
        writeFile(systemFolder + "/existing.conf", "system");
        c.arrange();
        if (HasFatalFailure())
            return;
        // The bundle's own files: all that may leave the home.
        QStringList ownFiles{QDir(root.path()).relativeFilePath(bundle)};
        for (const char* top : {AppMover::kRelocatableMarker, "bin", "lib", "share"}) {
            const QString path = bundle + "/" + top;
            ownFiles.append(QDir(root.path()).relativeFilePath(path));
            std::error_code error;
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                for (const auto& entry : fs::recursive_directory_iterator(path.toStdString(), error))
                    ownFiles.append(QDir(root.path()).relativeFilePath(QString::fromStdString(entry.path().string())));
        }
        if (asRoot) {
            userOwned.append(home);
            for (const QString& path : userOwned) {
                ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kUser, kUser), 0);
                std::error_code error;
                for (const auto& entry : fs::recursive_directory_iterator(path.toStdString(), error))
                    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
            }
        }
        const auto before = snapshot(root.path());
        writable = false;
        offer();
        const auto after = snapshot(root.path());
        const QString installed = QDir(root.path()).relativeFilePath(destination());

        for (const auto& [path, what] : differences(before, after)) {
            // The script's lock is taken before it unpacks, so a move refused after that leaves it too.
            const bool lock = path == QDir::cleanPath(installed + "/../" + kLockName);
            const bool allowed = lock || (c.expect == Expect::installed &&
                                          (isAtOrUnder(path, installed) ||
                                           (std::string_view(what) == "removed" && ownFiles.contains(path))));
            EXPECT_TRUE(allowed) << path.toStdString() << " " << what;
        }
        switch (c.expect) {
        case Expect::installed: {
            EXPECT_TRUE(movedIntoPlace());
            EXPECT_EQ(administrator->calls.size(), 1u); // one prompt
            EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
            EXPECT_EQ(alerts->shownCount(), 1u);
            EXPECT_EQ(started, QStringList{destination() + "/bin/ovelta-vidmixer"});
            // Root's, and changeable by root alone.
            for (const auto& [path, state] : after) {
                if (!isAtOrUnder(path, installed))
                    continue;
                struct stat status {};
                EXPECT_EQ(::lstat(QFile::encodeName(root.filePath(path)).constData(), &status), 0);
                EXPECT_EQ(status.st_uid, ::geteuid()) << path.toStdString();
                if (!S_ISLNK(status.st_mode)) {
                    EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << path.toStdString();
                    EXPECT_EQ(status.st_mode & (S_IWGRP | S_IWOTH), 0u) << path.toStdString();
                }
            }
            break;
        }
        case Expect::refused:
            // The offer, then the failure (not an assertion: the cases after this one still run).
            EXPECT_EQ(alerts->shownCount(), 2u);
            EXPECT_EQ(alerts->shown().back().alert.messageText, "Could not move to Applications folder");
            EXPECT_TRUE(started.isEmpty());
            break;
        case Expect::notOffered:
            EXPECT_EQ(alerts->shownCount(), 0u);
            EXPECT_TRUE(administrator->calls.empty());
            break;
        }
        EXPECT_EQ(readFile(systemFolder + "/existing.conf"), "system");
        EXPECT_EQ(QDir(systemFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"existing.conf"});
    }
}

TEST_F(AppMoverTest, TheRootFolderAndTheHomeAreNeverAnInstallFolder) {
    const QString home = root.filePath("home");
    EXPECT_FALSE(AppMover::bundleRefusal("/", "/bin/ovelta-vidmixer", home).isEmpty());
    EXPECT_FALSE(AppMover::bundleRefusal(home, home + "/bin/ovelta-vidmixer", home).isEmpty());
    EXPECT_FALSE(AppMover::bundleRefusal(root.path(), home + "/bin/ovelta-vidmixer", home).isEmpty());
    EXPECT_TRUE(AppMover::bundleRefusal(bundle, environment.executablePath, home).isEmpty());
    // The program itself may sit at the top of its folder.
    writeFile(bundle + "/ovelta-vidmixer", "program");
    EXPECT_TRUE(AppMover::bundleRefusal(bundle, bundle + "/ovelta-vidmixer", home).isEmpty());
    EXPECT_FALSE(AppMover::bundleRefusal(bundle, environment.executablePath, home).isEmpty());
}

TEST_F(AppMoverTest, AfterAMoveOnlyTheProgramsFilesLeaveWhereItWas) {
    // A file that appears after the offer was made (here: while the alert is open) stays, and so does its folder.
    alerts->setOnShow([this](const Alert&) { writeFile(bundle + "/arrived-later.txt", "mine"); });
    offer();
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "new program");
    EXPECT_EQ(QDir(bundle).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"arrived-later.txt"});
}

TEST_F(AppMoverTest, ACancelledPasswordShowsTheOfferAgainAndLeavesAnOlderCopyInPlace) {
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    writable = false;
    administrator->outcomes = {PrivilegedRunner::Outcome::cancelled};
    alerts->answerWith(kAlertFirstButtonReturn);
    alerts->answerWith(kAlertSecondButtonReturn);
    offer();

    EXPECT_EQ(alerts->shownCount(), 2u);
    EXPECT_EQ(alerts->shown()[1].alert.messageText, "Move to Applications folder");
    EXPECT_EQ(administrator->calls.size(), 1u);
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
    EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    EXPECT_TRUE(QFileInfo::exists(bundle + "/bin/ovelta-vidmixer"));
    EXPECT_EQ(exits, 0);
}

// Each step of the script failing, the stream cut short, and interrupts: a failed move leaves the older copy whole
// in its place (or no copy, where there was none) and nothing beside it; an interrupt changes nothing.
TEST_F(AppMoverTest, AsAdministratorAFailureAtAnyStepLeavesTheOlderCopyWholeTable) {
    enum class Expect { installed, failed };
    struct Case {
        const char* name;
        bool olderCopy;
        const char* program;
        int call;
        const char* action;
        bool inWriter;
        Expect expect;
    };
    const char* fails = "exit 1";
    // The script's shell, its parent, ignores it; the writer is the test's.
    const char* interrupt = "kill -INT $PPID; kill -TERM $PPID; kill -HUP $PPID";
    const Case cases[] = {
        {"the guard folder cannot be made", true, "mktemp", 1, fails, false, Expect::failed},
        {"unpacking fails", true, "perl", 1, fails, false, Expect::failed},
        {"reading the copy fails", true, "find", 1, fails, false, Expect::failed},
        {"giving the copy its permissions fails", true, "chmod", 1, fails, false, Expect::failed},
        {"the lock cannot be taken", true, "flock", 1, fails, false, Expect::failed},
        {"putting the older copy aside fails", true, "mv", 1, fails, false, Expect::failed},
        {"putting the copy in place fails after the older copy went aside", true, "mv", 2, fails, false,
         Expect::failed},
        {"putting the copy in place fails, no older copy", false, "mv", 1, fails, false, Expect::failed},
        {"the writer fails before the marker", true, "tar", 2, fails, true, Expect::failed},
        {"the writer fails at once", true, "tar", 1, fails, true, Expect::failed},
        {"interrupted while unpacking", true, "perl", 1, interrupt, false, Expect::installed},
        {"interrupted as the older copy goes aside", true, "mv", 1, interrupt, false, Expect::installed},
        {"interrupted as the copy goes into place", true, "mv", 2, interrupt, false, Expect::installed},
        {"removing the older copy fails", true, "rm", 1, fails, false, Expect::installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.olderCopy) {
            writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
            writeFile(destination() + "/share/resource", "old resource");
        }
        const auto olderBefore = snapshot(destination());
        StandInAdministrator::fake(c.inWriter ? administrator->inputFakes : administrator->fakes, c.program, c.call,
                                   c.action);
        if (HasFatalFailure())
            return;
        writable = false;
        alerts->answerWith(kAlertFirstButtonReturn);
        offer();
        EXPECT_EQ(administrator->calls.size(), 1u);
        if (c.expect == Expect::installed) {
            EXPECT_TRUE(movedIntoPlace());
            EXPECT_EQ(exits, 1);
            // A failed removal leaves the older copy in the guard folder beside it, root's; nothing else.
            for (const QString& entry : optEntries())
                EXPECT_TRUE(entry == "other" || entry == "Ovelta Vidmixer" ||
                            (std::string_view(c.program) == "rm" && entry.startsWith(".Ovelta Vidmixer.moving.")))
                    << entry.toStdString();
            continue;
        }
        ASSERT_EQ(alerts->shownCount(), 2u);
        EXPECT_EQ(alerts->shown().back().alert.messageText, "Could not move to Applications folder");
        EXPECT_TRUE(QFileInfo::exists(bundle + "/bin/ovelta-vidmixer"));
        const QStringList expected = c.olderCopy ? QStringList{"other", "Ovelta Vidmixer"} : QStringList{"other"};
        EXPECT_EQ(optEntries(), expected) << optEntries().join(", ").toStdString();
        EXPECT_EQ(snapshot(destination()), olderBefore);
        EXPECT_EQ(exits, 0);
    }
}

// The user swaps the bundle's lib for a link to another user's private folder, over and over, while the move runs
// (as fast as renameat2 allows): root reads nothing of the user's, so nothing private arrives, and no link leading
// out is installed.
TEST_F(AppMoverTest, AsAdministratorASwapRaceBringsNothingPrivateIntoTheInstall) {
    constexpr uid_t kOther = 4243;
    const bool asRoot = ::geteuid() == 0;
    int installed = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        reset();
        const QString privateFolder = root.filePath("other/private");
        writeFile(privateFolder + "/secret", "PRIVATE-CONTENT");
        writeFile(bundle + "/lib/libovelta.so", "library");
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        ASSERT_EQ(::chmod(QFile::encodeName(privateFolder).constData(), 0700), 0);
        if (asRoot) {
            ASSERT_EQ(::chown(QFile::encodeName(privateFolder).constData(), kOther, kOther), 0);
            ASSERT_EQ(::chown(QFile::encodeName(privateFolder + "/secret").constData(), kOther, kOther), 0);
        }
        const QString swap = root.filePath("home/swap");
        ASSERT_TRUE(QFile::link(privateFolder, swap));
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            const QByteArray a = QFile::encodeName(bundle + "/lib");
            const QByteArray b = QFile::encodeName(swap);
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
            }
        });
        // Let the swaps start before the checks run.
        while (swaps.load() < 10)
            std::this_thread::yield();
        writable = false;
        alerts->answerWith(kAlertFirstButtonReturn);
        offer();
        stop = true;
        swapper.join();

        EXPECT_LE(administrator->calls.size(), 1u);
        if (exits == 1)
            ++installed;
        EXPECT_EQ(readFile(privateFolder + "/secret"), "PRIVATE-CONTENT");
        std::error_code error;
        for (fs::recursive_directory_iterator it(opt.toStdString(), error), end; !error && it != end;
             it.increment(error)) {
            const QString path = QString::fromStdString(it->path().string());
            if (it->is_symlink(error)) {
                const QString target = QString::fromStdString(fs::read_symlink(it->path(), error).string());
                EXPECT_FALSE(target.startsWith("/")) << path.toStdString() << " -> " << target.toStdString();
                EXPECT_FALSE(target.contains("private")) << path.toStdString();
            } else if (it->is_regular_file(error)) {
                EXPECT_FALSE(readFile(path).contains("PRIVATE")) << path.toStdString();
            }
        }
        // Whatever happened, an install is whole: the new one or the older one.
        const QByteArray program = readFile(destination() + "/bin/ovelta-vidmixer");
        EXPECT_TRUE(program == "new program" || program == "old program");
        for (const QString& entry : optEntries())
            EXPECT_TRUE(entry == "other" || entry == "Ovelta Vidmixer") << entry.toStdString();
    }
    RecordProperty("installed", installed);
}

// Two movers at once (two users starting the program, or one twice): the second waits for the first, and both
// leave a whole install with nothing beside it. The moves into place pause, so that without the lock they would
// meet.
TEST_F(AppMoverTest, AsAdministratorTwoMovesAtOnceBothLeaveAWholeInstall) {
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    // Each mv of both runs pauses (the counter is shared; any call beyond the table's range runs plainly).
    for (const char* program : {"mv"}) {
        QDir().mkpath(administrator->fakes);
        const QString real = QStandardPaths::findExecutable(program);
        QFile file(administrator->fakes + "/" + program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nsleep 1\nexec '%1' \"$@\"\n").arg(real).toUtf8());
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    administrator->runsAtOnce = 2;
    writable = false;
    offer();

    ASSERT_EQ(administrator->results.size(), 2u);
    EXPECT_EQ(administrator->results[0], PrivilegedRunner::Outcome::succeeded);
    EXPECT_EQ(administrator->results[1], PrivilegedRunner::Outcome::succeeded);
    EXPECT_TRUE(movedIntoPlace());
    EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    EXPECT_EQ(exits, 1);
}

TEST_F(AppMoverTest, AsAdministratorAHugeFileArrivesWhole) {
    constexpr qint64 kSize = 64 * 1024 * 1024;
    const QString huge = bundle + "/share/huge.bin";
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize - 3));
        ASSERT_TRUE(file.seek(kSize - 3));
        file.write("end");
    }
    writable = false;
    offer();

    EXPECT_TRUE(movedIntoPlace());
    QFile copied(destination() + "/share/huge.bin");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.size(), kSize);
    ASSERT_TRUE(copied.seek(kSize - 3));
    EXPECT_EQ(copied.read(3), "end");
}

// The script on its own, given what no mover sends: it must hold even when the arguments or the stream are
// hostile (a user can start it with anything, and only an administrator's password stands in the way).
TEST_F(AppMoverTest, TheInstallScriptRefusesHostileArgumentsAndStreamsTable) {
    const bool asRoot = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<QStringList()> arguments; // after "--"
        std::function<QString()> stream;        // shell text writing the stream, the bundle as $1
        bool installs;
    };
    const QString name = "Ovelta Vidmixer";
    const auto plain = [&] { return QStringList{opt, name}; };
    const QString wholeStream = "tar -cf - -C \"$1\" -- ./bin ./share && tar -cf - -C \"$1\" -- ./" +
                                QString::fromUtf8(AppMover::kRelocatableMarker);
    const auto whole = [&] { return wholeStream; };
    // Sets $staged to the staging folder's name once the script has made it (bounded: the script makes it at once).
    const QString waitForStaging =
        "n=0; until staged=$(ls -A -- \"" + opt + "\" | grep -m1 '^\\.Ovelta Vidmixer\\.moving\\.'); do "
        "n=$((n + 1)); [ $n -lt 6000 ] || { echo 'no staging folder after 60 s' >&2; exit 1; }; sleep 0.01; done; ";
    const std::vector<Case> cases = {
        {"the stream as the mover writes it", plain, whole, true},
        {"another folder name", [&] { return QStringList{opt, "getty@tty1.service.d"}; }, whole, false},
        {"a name climbing out", [&] { return QStringList{opt, "../etc"}; }, whole, false},
        {"a name that is a path", [&] { return QStringList{opt, "x/Ovelta Vidmixer"}; }, whole, false},
        {"a relative install folder", [&] { return QStringList{"opt", name}; }, whole, false},
        {"an install folder through a link",
         [&] {
             QFile::link(opt, root.filePath("link"));
             return QStringList{root.filePath("link"), name};
         },
         whole, false},
        {"an install folder with ..", [&] { return QStringList{opt + "/../opt", name}; }, whole, false},
        {"an install folder writable by others",
         [&] {
             ::chmod(QFile::encodeName(opt).constData(), 0777);
             return QStringList{opt, name};
         },
         whole, false},
        {"an install folder of another user",
         [&] {
             if (asRoot) {
                 EXPECT_EQ(::chown(QFile::encodeName(opt).constData(), 4242, 4242), 0);
             }
             return QStringList{opt, name};
         },
         whole, !asRoot},
        {"too few arguments", [&] { return QStringList{opt}; }, whole, false},
        {"members climbing out and absolute ones",
         plain,
         [&] {
             return "cd \"$1\" && echo x >../../escaped && tar -cPf - -- ../../escaped \"$PWD/share/resource\" && " +
                    wholeStream;
         },
         false},
        {"a link leading out, made last", plain,
         [&] { return "ln -s /etc \"$1/share/etc\" && " + wholeStream; }, false},
        {"a link climbing out", plain, [&] { return "ln -s ../../.. \"$1/share/up\" && " + wholeStream; }, false},
        {"a link inside stays", plain, [&] { return "ln -s ../bin \"$1/share/bin\" && " + wholeStream; }, true},
        {"a link to the folder's own top stays", plain,
         [&] { return "ln -s .. \"$1/share/top\" && ln -s top/bin \"$1/share/bin\" && " + wholeStream; }, true},
        // Each name stays inside, but "s -> ." makes every "/.." after it climb a folder more than it reads.
        {"links climbing out through a link to their own folder", plain,
         [&] {
             return "cd \"$1/share\" && ln -s . s && ln -s s/.. t && ln -s t/.. u && ln -s u/.. v && " +
                    wholeStream;
         },
         false},
        // Inside only while unpacked beside it: once in place it would lead to a name in the install folder.
        {"a link back in through the staging folder's name", plain,
         [&] { return "ln -s ../../copy/bin \"$1/share/bin\" && " + wholeStream; }, false},
        // Inside while staged, judged by where it resolves then: once the copy is in place it leads to a name
        // beside the install folder. The writer learns the staging folder's name as it appears.
        {"a link back in through the staging folder's name as it appears", plain,
         [&] { return waitForStaging + "ln -s \"../../../$staged/Ovelta Vidmixer/bin/ovelta-vidmixer\" "
                                       "\"$1/bin/ovelta-vidmixer-launcher\" && " + wholeStream; }, false},
        // No step of its text climbs above the copy, but "s -> ." makes each ".." climb one more: out through the
        // install folder and back in through the staging folder's name.
        {"a link out and back in that climbs by no step of its text", plain,
         [&] { return waitForStaging + "ln -s . \"$1/share/s\" && ln -s \"s/s/../../../$staged/Ovelta "
                                       "Vidmixer/bin/ovelta-vidmixer\" \"$1/share/t\" && " + wholeStream; },
         false},
        {"an install folder inside a sticky folder others can write",
         [&] {
             const QString open = root.filePath("shared");
             QDir().mkpath(open + "/opt");
             ::chmod(QFile::encodeName(open).constData(), 01777);
             return QStringList{open + "/opt", name};
         },
         whole, false},
        {"an install folder inside a folder writable by others whose name ends in a newline",
         [&] {
             // The walk up from the install folder must check "x\n", not the harmless "x" beside it.
             const QString open = root.filePath("x\n");
             QDir().mkpath(open + "/opt");
             QDir().mkpath(root.filePath("x"));
             ::chmod(QFile::encodeName(open).constData(), 0777);
             return QStringList{open + "/opt", name};
         },
         whole, false},
        {"no marker", plain, [&] { return QString("tar -cf - -C \"$1\" -- ./bin ./share"); }, false},
        {"an empty stream", plain, [&] { return QString("true"); }, false},
        {"garbage", plain, [&] { return QString("head -c 100000 /dev/urandom"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        const QStringList arguments = c.arguments();
        const ProgramCall script{"/bin/sh",
                                 QStringList{"-c", shippedInstallScript(), "ovelta-vidmixer-install-bundle", "--"} +
                                     arguments};
        const ProgramCall stream{"/bin/sh", {"-c", c.stream(), "writer", bundle}};
        const auto outcome = administrator->run(script, stream);
        EXPECT_EQ(outcome == PrivilegedRunner::Outcome::succeeded, c.installs);
        EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), c.installs ? "new program" : "old program");
        EXPECT_FALSE(QFileInfo::exists(root.filePath("escaped")));
        EXPECT_FALSE(QFileInfo::exists(opt + "/escaped"));
        EXPECT_FALSE(QFileInfo::exists(root.filePath("x\n/opt/") + name));
        // Nothing beside the install but what was there.
        ::chmod(QFile::encodeName(opt).constData(), 0755);
        EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    }
}

// Makes the script's reading of the free room beside the install say `freeBlocks` blocks of 4 KiB, and `freeNodes`
// free entries of `nodes` (none: a file system with no fixed number of them).
void fakeFreeRoom(const QString& fakes, qint64 freeBlocks, qint64 nodes = 0, qint64 freeNodes = 0) {
    QDir().mkpath(fakes);
    const QString real = QStandardPaths::findExecutable("stat");
    ASSERT_FALSE(real.isEmpty());
    QFile file(fakes + "/stat");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\n"
                              "if [ \"$1\" = --file-system ]; then echo '4096 %1 %3 %4'; exit 0; fi\n"
                              "exec '%2' \"$@\"\n")
                   .arg(freeBlocks)
                   .arg(real)
                   .arg(nodes)
                   .arg(freeNodes)
                   .toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// `header` with its checksum made anew, as after a change to any of its fields.
QByteArray sealed(QByteArray header) {
    header.replace(148, 8, QByteArray(8, ' '));
    int sum = 0;
    for (const char byte : header)
        sum += static_cast<unsigned char>(byte);
    header.replace(148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
    return header;
}

// One tar header as a crafted stream brings it: `name` (and `prefix`) of type `type` announcing `size` bytes, for a
// link `linkName`, with the octal `mode`.
QByteArray tarHeader(const QByteArray& name, qint64 size, char type, const QByteArray& prefix = {},
                     const QByteArray& linkName = {}, const QByteArray& mode = "0000644") {
    QByteArray header(512, '\0');
    header.replace(0, name.size(), name);
    header.replace(100, 7, mode);
    header.replace(108, 7, "0000000");
    header.replace(116, 7, "0000000");
    header.replace(124, 11, QByteArray::number(size, 8).rightJustified(11, '0'));
    header.replace(136, 11, "00000000000");
    header[156] = type;
    header.replace(157, linkName.size(), linkName);
    header.replace(257, 8, QByteArray("ustar\0"
                                      "00",
                                      8));
    header.replace(345, prefix.size(), prefix);
    return sealed(header);
}

// The header with its size in base 256, as archivers write sizes beyond what octal holds.
QByteArray inBase256(QByteArray header, qint64 size) {
    QByteArray field(12, '\0');
    field[0] = char(0x80);
    for (int i = 11; i > 0 && size > 0; --i, size >>= 8)
        field[i] = char(size & 0xff);
    header.replace(124, 12, field);
    return sealed(header);
}

// `data` after its header, padded to whole blocks.
QByteArray tarMember(const QByteArray& name, char type, const QByteArray& data) {
    return tarHeader(name, data.size(), type) + data + QByteArray((512 - data.size() % 512) % 512, '\0');
}

// An extended header's record: its length, then `text` ("<blanks>key=value\n").
QByteArray paxRecord(const QByteArray& text) {
    qsizetype length = text.size() + 1;
    while (QByteArray::number(length).size() + text.size() != length)
        ++length;
    return QByteArray::number(length) + text;
}

// The script's bounds (a user can feed it any stream): the bytes in all, however the stream announces them, the
// entries, the links and the free room. A stream beyond one is refused at that bound as the script reads its
// headers, before what lies beyond is written (the refusal names the bound, not a later check of the unpacked copy),
// with nothing left beside the install and the older copy in place; its writer ends with it.
TEST_F(AppMoverTest, TheInstallScriptRefusesAStreamAtItsBoundsTable) {
    struct Case {
        const char* name;
        QString stream;        // shell text writing the stream, the bundle as $1
        const char* refusal;   // in the script's errors; none: it installs
        qint64 freeBlocks;     // the stand-in's free room in 4 KiB blocks (the reserve is 4096 of them); -1: real
        qint64 nodes = 0;      // the stand-in's entries in all (none: no fixed number) and free (the reserve 1024)
        qint64 freeNodes = 0;
    };
    QString deep = QStringLiteral("d");
    for (int i = 0; i < 300; ++i)
        deep += QStringLiteral("/d");
    const QString parts = "tar -cf - -C \"$1\" -- ./bin ./share && tar -cf - -C \"$1\" -- ./" +
                          QString::fromUtf8(AppMover::kRelocatableMarker);
    // A huge member's header, then its first 64 MiB: a script without the bound writes no more than that here.
    const QString capped = " | head -c 67108864";
    const char* tooLarge = "holds more than 4294967296 bytes";
    QByteArray headerFlood;
    for (int i = 0; i < 20; ++i)
        headerFlood += tarMember("./PaxHeaders/c", 'x', paxRecord(" comment=" + QByteArray(65000, 'c') + "\n")) +
                       tarMember("./share/c" + QByteArray::number(i), '0', "x");
    const Case cases[] = {
        {"a member of a terabyte, its bytes from /dev/zero",
         "truncate -s 1T \"$1/share/huge\" && { " + parts + "; }" + capped, tooLarge, -1},
        {"a member of 5 GiB, its size in octal", "truncate -s 5G \"$1/share/huge\" && { " + parts + "; }" + capped,
         tooLarge, -1},
        {"zero blocks past the bound", "head -c 4294967808 /dev/zero", tooLarge, -1},
        // The size in an extended header of its own, which tar would take over the header's.
        {"a member of 9 GiB in the pax format",
         "truncate -s 9G \"$1/share/huge\" && { " + QString(parts).replace("tar -cf", "tar --format=posix -cf") +
             "; }" + capped,
         "holds an extended header that changes a size", -1},
        // A user's TAR_OPTIONS may choose it: names too long for the header and links among them still install.
        {"the folder in the pax format",
         "mkdir -p \"$1/share/" + QString(120, u'n') + "\" && echo x >\"$1/share/" + QString(120, u'n') +
             "/\u00e9\" && ln -s \"" + QString(120, u'n') + "\" \"$1/share/" + QString(110, u'l') + "\" && " +
             QString(parts).replace("tar -cf", "tar --format=posix -cf"),
         nullptr, -1},
        {"more entries than an install holds",
         "mkdir \"$1/share/many\" && (cd \"$1/share/many\" && seq 1 20001 | xargs touch) && " + parts,
         "holds more than 20000 entries", -1},
        {"more links than an install holds",
         "mkdir \"$1/share/links\" && (cd \"$1/share/links\" && "
         "perl -e 'symlink(\"../../bin\", \"link$_\") or die for 1..1001') && " + parts,
         "holds more than 1000 links", -1},
        // Each ".." of a target costs the check of the unpacked copy a few milliseconds: 13 links of 818 each
        // would hold root for half a minute, 1000 of them for most of an hour.
        {"links climbing more folders than an install holds",
         "mkdir \"$1/share/x\" && (cd \"$1/share\" && "
         "perl -e '$t = \"x/../\" x 818 . \"x\"; symlink($t, \"climb$_\") or die for 1..13') && " + parts,
         "holds links climbing more than 10000 folders in all", -1},
        {"a file larger than the free room", "head -c 1048576 /dev/zero >\"$1/share/large\" && " + parts,
         "needs more room than the file system has free", 4096 + 200},
        {"a folder that fits the free room", parts, nullptr, 4096 + 200},
        {"the free room all taken by the reserve", parts, "needs more room than the file system has free", 4000},
        // Folders no header announces, each an entry and a block, made on the way to a file deep inside them.
        {"a file below more new folders than the free room holds",
         "mkdir -p \"$1/far/" + deep + "\" && echo x >\"$1/far/" + deep + "/f\" && { " + parts +
             "; } && tar -cf - -C \"$1\" --no-recursion \"./far/" + deep + "/f\"",
         "needs more room than the file system has free", 4096 + 200},
        {"more entries than the file system has free",
         "mkdir \"$1/share/many\" && (cd \"$1/share/many\" && seq 1 60 | xargs touch) && " + parts,
         "needs more entries than the file system has free", 4096 + 200, 100000, 1024 + 50},
        {"a folder that fits the free entries", parts, nullptr, 4096 + 200, 100000, 1024 + 50},
        // Headers write nothing themselves, but each one read counts: 64 KiB of them before each of 20 small files.
        {"a stream filling the room with headers", "cat \"$2\" && " + parts,
         "needs more room than the file system has free", 4096 + 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        if (c.freeBlocks >= 0)
            fakeFreeRoom(administrator->fakes, c.freeBlocks, c.nodes, c.freeNodes);
        const QString headers = tools.filePath("headers");
        writeFile(headers, headerFlood);
        const ProgramCall stream{"/bin/sh", {"-c", c.stream, "writer", bundle, headers}};
        const auto outcome = administrator->run(installScript(), stream);
        EXPECT_EQ(outcome == PrivilegedRunner::Outcome::succeeded, c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_TRUE(administrator->errors.contains(c.refusal)) << administrator->errors.toStdString();
        }
        EXPECT_TRUE(administrator->writersEnded) << "the writer went on once the script had ended";
        EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), c.refusal ? "old program" : "new program");
        EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    }
}

// The install folder is held while a stream is read, so a stream must end in time: a writer that stalls, or sends
// empty blocks (which every reader skips) now and then, is refused at the bound, with nothing left and the older
// copy in place, and the next move installs. The shipped script runs with its bound cut to two seconds.
TEST_F(AppMoverTest, TheInstallScriptRefusesAStreamThatTakesTooLongTable) {
    struct Case {
        const char* name;
        QString stream; // shell text writing the stream, the bundle as $1
    };
    const QString firstPart = "tar -cf - -C \"$1\" -- ./bin";
    const Case cases[] = {
        {"a writer holding the stream open, sending nothing more", firstPart + " && exec sleep 600"},
        {"a writer sending an empty block now and then",
         firstPart + " && while head -c 512 /dev/zero; do sleep 0.1; done"},
    };
    QString script = shippedInstallScript();
    ASSERT_TRUE(script.contains("\nmax_seconds=900\n")) << "the script has no bound on the time a stream takes";
    script.replace("\nmax_seconds=900\n", "\nmax_seconds=2\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        QProcess writer;
        QProcess installer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.setStandardOutputProcess(&installer);
        const auto guard = qScopeGuard([&] {
            for (QProcess* process : {&writer, &installer}) {
                process->kill();
                process->waitForFinished(60000);
            }
        });
        writer.start("/bin/sh", {"-c", c.stream, "writer", bundle});
        installer.start("/bin/sh",
                        {"-c", script, "ovelta-vidmixer-install-bundle", "--", opt, "Ovelta Vidmixer"});
        ASSERT_TRUE(installer.waitForFinished(120000)) << "the script still waits for the stream";
        const QString errors = QString::fromUtf8(installer.readAllStandardError());
        EXPECT_EQ(installer.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains("the stream did not end within 2 seconds")) << errors.toStdString();
        EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
        EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
        EXPECT_EQ(administrator->run(installScript(), wholeBundleStream()), PrivilegedRunner::Outcome::succeeded)
            << administrator->errors.toStdString();
        EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "new program");
    }
}

// The script alone reads the stream, and writes only what it judged: a member hidden in another member's data, where
// another reader would find it (behind an entry named as a folder, a second extended header or long name, a record
// longer than its header, a name cut at a NUL), is never written, past the bounds or not (more than the free room
// here, or a node no install holds); the stream is refused at the header that could be read two ways.
TEST_F(AppMoverTest, TheInstallScriptWritesOnlyWhatItJudgedTable) {
    struct Case {
        const char* name;
        QByteArray crafted; // before the folder's own stream, with zero blocks between
        const char* refusal;
    };
    const qint64 hiddenSize = 2 * 1024 * 1024;
    const QByteArray hidden = tarHeader("./share/hidden", hiddenSize, '0');
    const char* folderData = "holds a folder or a link that announces data";
    const char* sizeChange = "holds an extended header that changes a size";
    const char* twoHeaders = "holds two extended headers for one entry";
    const char* longRecord = "holds an extended header whose record is longer than the header";
    const Case cases[] = {
        {"a size in an extended header behind two blanks",
         tarMember("./PaxHeaders/hidden", 'x', paxRecord("  size=" + QByteArray::number(hiddenSize) + "\n")) +
             tarHeader("./share/hidden", 0, '0'),
         sizeChange},
        {"a size in an extended header behind a tab",
         tarMember("./PaxHeaders/hidden", 'x', paxRecord(" \tsize=" + QByteArray::number(hiddenSize) + "\n")) +
             tarHeader("./share/hidden", 0, '0'),
         sizeChange},
        {"a file whose name ends in a slash", tarMember("./share/d/", '0', hidden), folderData},
        {"a file whose long name ends in a slash",
         tarMember("././@LongLink", 'L', QByteArray("./share/d/", 11)) + tarMember("./share/d", '0', hidden),
         folderData},
        {"a file whose extended header's path ends in a slash",
         tarMember("./PaxHeaders/d", 'x', paxRecord(" path=./share/d/\n")) + tarMember("./share/d", '0', hidden),
         folderData},
        {"a file named by its prefix alone", tarHeader("", 512, '0', "./share/d") + hidden, folderData},
        // The first names a file, the second (the one another reader keeps) leaves the header's name, a folder's.
        {"two extended headers before one member",
         tarMember("./PaxHeaders/d", 'x', paxRecord(" path=./share/d\n")) +
             tarMember("./PaxHeaders/d", 'x', paxRecord(" comment=x\n")) + tarMember("./share/d/", '0', hidden),
         twoHeaders},
        {"a fifo behind two extended headers",
         tarMember("./PaxHeaders/d", 'x', paxRecord(" path=./share/d\n")) +
             tarMember("./PaxHeaders/d", 'x', paxRecord(" comment=x\n")) +
             tarMember("./share/d/", '0', tarHeader("./share/fifo", 0, '6')),
         twoHeaders},
        // Another reader drops the record and keeps the header's name.
        {"an extended header whose record is longer than the header",
         tarMember("./PaxHeaders/d", 'x', "99 path=./share/d\n") + tarMember("./share/d/", '0', hidden),
         longRecord},
        {"a device behind a record longer than its header",
         tarMember("./PaxHeaders/d", 'x', "99 path=./share/d\n") +
             tarMember("./share/d/", '0', tarHeader("./share/disk", 0, '3')),
         longRecord},
        {"two long names before one member",
         tarMember("././@LongLink", 'L', QByteArray("./share/d", 10)) +
             tarMember("././@LongLink", 'L', QByteArray("./share/d/", 11)) + tarMember("./share/e", '0', hidden),
         "holds two long names for one entry"},
        {"two long link names before one link",
         tarMember("././@LongLink", 'K', QByteArray("../bin/ovelta-vidmixer", 23)) +
             tarMember("././@LongLink", 'K', QByteArray("/etc/passwd", 12)) + tarHeader("./share/l", 0, '2'),
         "holds two long names for one entry"},
        // Cut at the NUL, the path names a file, whose data is the hidden header.
        {"an extended header's path with a NUL in it",
         tarMember("./PaxHeaders/d", 'x', paxRecord(QByteArray(" path=./share/d\0/\n", 18))) +
             tarMember("./share/e", '0', hidden),
         "holds an extended header whose path has a NUL in it"},
        {"a long name with a NUL in it",
         tarMember("././@LongLink", 'L', QByteArray("./share/d\0/x", 13)) + tarMember("./share/e", '0', hidden),
         "holds a long name with a NUL in it"},
        {"a small size in base 256", inBase256(tarHeader("./share/d", 0, '0'), 512) + hidden,
         "holds an entry whose size is no octal number"},
        {"a global extended header naming the next members as a folder",
         tarMember("./PaxHeaders/g", 'g', paxRecord(" path=./share/d/\n")) + tarMember("./share/d", '0', hidden),
         "holds an entry that is neither a file, a folder nor a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        fakeFreeRoom(administrator->fakes, 4096 + 200);
        const QString crafted = tools.filePath("crafted");
        writeFile(crafted, c.crafted);
        const QString seen = tools.filePath("seen");
        // Once the hidden member is sent, the writer holds the stream open (sending zero blocks, which every reader
        // skips) until the member shows in the staging folder, which it tells, or the script stops reading.
        const QString watch =
            "n=0; until [ -n \"$(find \"$3\" -path '*/.Ovelta Vidmixer.moving.*/share/*' \\( -name hidden -o "
            "-name fifo -o -name disk \\) -print -quit 2>/dev/null)\" ]; do n=$((n + 1)); "
            "[ $n -lt 3000 ] || break; head -c 512 /dev/zero || exit 1; sleep 0.01; done; "
            "[ $n -lt 3000 ] && echo seen >\"$4\"; ";
        const ProgramCall stream{"/bin/sh",
                                 {"-c",
                                  "cat \"$2\" && head -c " + QString::number(hiddenSize) + " /dev/zero && { " +
                                      watch + "true; } && tar -cf - -C \"$1\" -- ./bin ./share && "
                                      "tar -cf - -C \"$1\" -- ./" + QString::fromUtf8(AppMover::kRelocatableMarker),
                                  "writer", bundle, crafted, opt, seen}};
        EXPECT_EQ(administrator->run(installScript(), stream), PrivilegedRunner::Outcome::failed);
        EXPECT_FALSE(QFileInfo::exists(seen)) << "a member no check judged was written";
        EXPECT_TRUE(administrator->errors.contains(c.refusal)) << administrator->errors.toStdString();
        EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
        EXPECT_FALSE(QFileInfo::exists(destination() + "/share/hidden"));
        EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    }
}

// What a crafted member makes of the install: only files, folders, hard links to files before them and links that
// stay inside, each name once and never through another entry; no node, fifo, set-ID bit or name leading out.
TEST_F(AppMoverTest, TheInstallScriptMakesOnlyFilesFoldersAndLinksThatStayInsideTable) {
    struct Case {
        const char* name;
        QByteArray crafted;  // before the folder's own stream
        const char* refusal; // in the script's errors; none: it installs
        QString installed;   // then: this path in the install is a file or a folder, its mode
        mode_t mode = 0;
    };
    const char* neither = "holds an entry that is neither a file, a folder nor a link";
    const char* leaving = "leading out of its folder";
    const Case cases[] = {
        {"a character device", tarHeader("./share/disk", 0, '3'), neither},
        {"a block device", tarHeader("./share/disk", 0, '4'), neither},
        {"a fifo", tarHeader("./share/fifo", 0, '6'), neither},
        {"a set-user-ID and set-group-ID program",
         tarHeader("./bin/raised", 1, '0', {}, {}, "0006755") + "x" + QByteArray(511, '\0'), nullptr, "bin/raised",
         0100755},
        {"a sticky folder all can write", tarHeader("./share/open/", 0, '5', {}, {}, "0001777"), nullptr,
         "share/open", 040755},
        {"a link to an absolute path", tarHeader("./share/etc", 0, '2', {}, "/etc"), leaving},
        {"a link climbing out", tarHeader("./share/up", 0, '2', {}, "../../.."), leaving},
        // Each step stays inside by its text; through "s -> ." the last ".." climbs out.
        {"a link out through a link to its own folder",
         tarHeader("./share/s", 0, '2', {}, ".") + tarHeader("./share/t", 0, '2', {}, "s/../.."),
         "links to a place outside it"},
        {"a file written through a link the stream made",
         tarHeader("./share/l", 0, '2', {}, "../bin") + tarMember("./share/l/planted", '0', "x"),
         "holds an entry inside a file or a link"},
        {"a hard link to a file outside", tarHeader("./share/h", 0, '1', {}, "/etc/hostname"), leaving},
        {"a hard link climbing out", tarHeader("./share/h", 0, '1', {}, "../../escaped"), leaving},
        {"a hard link to a file the stream has not brought", tarHeader("./share/h", 0, '1', {}, "./share/none"),
         "holds a hard link to no file before it"},
        {"a hard link to a link", tarHeader("./share/l", 0, '2', {}, "../bin") +
                                      tarHeader("./share/h", 0, '1', {}, "./share/l"),
         "holds a hard link to no file before it"},
        {"a hard link to a file before it", tarMember("./share/f", '0', "x") +
                                                tarHeader("./share/h", 0, '1', {}, "./share/f"),
         nullptr, "share/h", 0100644},
        {"a name climbing out", tarMember("./share/../../escaped", '0', "x"), leaving},
        {"an absolute name", tarMember("/escaped", '0', "x"), leaving},
        // Another reader keeps the last of the two: a link where a file was judged.
        {"one name twice",
         tarMember("./share/twice", '0', "first") + tarHeader("./share/twice", 0, '2', {}, "../bin/ovelta-vidmixer"),
         "holds share/twice twice"},
        // The name comes back in the refusal: it must not end the line and write one of its own, nor reach the
        // terminal as a control sequence; a backslash of its own is escaped too, so no name reads as another.
        {"one name twice, with a newline, a control sequence and a backslash in it",
         tarMember("./share/a\nb\x1b[2J\\", '0', "first") + tarMember("./share/a\nb\x1b[2J\\", '0', "second"),
         "holds share/a\\x0ab\\x1b[2J\\x5c twice\n"},
        {"a folder over a file", tarMember("./share/f", '0', "x") + tarHeader("./share/f/", 0, '5'),
         "holds share/f twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        const QString crafted = tools.filePath("crafted");
        writeFile(crafted, c.crafted);
        const ProgramCall stream{"/bin/sh",
                                 {"-c",
                                  "cat \"$2\" && tar -cf - -C \"$1\" -- ./bin ./share && tar -cf - -C \"$1\" -- ./" +
                                      QString::fromUtf8(AppMover::kRelocatableMarker),
                                  "writer", bundle, crafted}};
        const auto outcome = administrator->run(installScript(), stream);
        EXPECT_EQ(outcome == PrivilegedRunner::Outcome::succeeded, c.refusal == nullptr)
            << administrator->errors.toStdString();
        if (c.refusal) {
            EXPECT_TRUE(administrator->errors.contains(c.refusal)) << administrator->errors.toStdString();
            EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
        } else {
            struct stat status {};
            ASSERT_EQ(::lstat(QFile::encodeName(destination() + "/" + c.installed).constData(), &status), 0);
            EXPECT_EQ(status.st_mode, c.mode);
            EXPECT_EQ(status.st_uid, ::geteuid());
        }
        EXPECT_FALSE(QFileInfo::exists(root.filePath("escaped")));
        EXPECT_FALSE(QFileInfo::exists(opt + "/escaped"));
        EXPECT_FALSE(QFileInfo::exists(destination() + "/bin/planted"));
        EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    }
}

// Crafted members mixed at random (a fixed seed), some with a byte changed, before the folder's own stream: whatever
// the script makes of them, nothing lands beside the install, and what it installs holds only files, folders and
// links that resolve inside, with no set-ID bit; what it refuses leaves the older copy.
TEST_F(AppMoverTest, TheInstallScriptHoldsToItsRulesForMixedCraftedMembers) {
    const QList<QByteArray> names = {"./share/x", "../escaped",  "/escaped", "./share/l",  "./share/l/y", "./bin/",
                                     "./share/x/", "./share/h", ".",         "./share/s", "s/../.."};
    const QList<QByteArray> links = {"../bin", ".", "s/../..", "/etc", "./share/x", "../../escaped", "x"};
    std::mt19937 random(20261226);
    const auto pick = [&](const QList<QByteArray>& from) { return from[int(random() % from.size())]; };
    const auto piece = [&]() -> QByteArray {
        switch (random() % 6) {
        case 0: return tarMember("./PaxHeaders/p", 'x', paxRecord(" path=" + pick(names) + "\n"));
        case 1: return tarMember("./PaxHeaders/p", 'x', paxRecord(" linkpath=" + pick(links) + "\n"));
        case 2: return tarMember("././@LongLink", "LK"[random() % 2], pick(names) + '\0');
        case 3: return tarMember(pick(names), "05"[random() % 2], QByteArray(int(random() % 700), 'z'));
        case 4: return tarHeader(pick(names), 0, "12"[random() % 2], {}, pick(links));
        default: return tarHeader(pick(names), 0, "3467g"[random() % 5]);
        }
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        reset();
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        QByteArray crafted;
        for (int n = int(random() % 4) + 1; n > 0; --n)
            crafted += piece();
        if (random() % 3 == 0)
            crafted[int(random() % crafted.size())] = char(random() % 256);
        writeFile(tools.filePath("crafted"), crafted);
        const ProgramCall stream{"/bin/sh",
                                 {"-c",
                                  "cat \"$2\" && tar -cf - -C \"$1\" -- ./bin ./share && tar -cf - -C \"$1\" -- ./" +
                                      QString::fromUtf8(AppMover::kRelocatableMarker),
                                  "writer", bundle, tools.filePath("crafted")}};
        const bool installed = administrator->run(installScript(), stream) == PrivilegedRunner::Outcome::succeeded;
        EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
        EXPECT_FALSE(QFileInfo::exists(root.filePath("escaped")));
        EXPECT_FALSE(QFileInfo::exists(opt + "/escaped"));
        if (!installed) {
            EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
            continue;
        }
        EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "new program");
        std::error_code error;
        for (fs::recursive_directory_iterator it(destination().toStdString(), error), end; !error && it != end;
             it.increment(error)) {
            struct stat status {};
            ASSERT_EQ(::lstat(it->path().c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) << it->path();
            EXPECT_EQ(status.st_mode & 07000, 0u) << it->path();
            if (S_ISLNK(status.st_mode)) {
                const fs::path resolved = fs::weakly_canonical(it->path(), error);
                EXPECT_TRUE(isAtOrUnder(QString::fromStdString(resolved.string()), destination()))
                    << it->path() << " -> " << resolved;
            }
        }
    }
}

// As root, on a file system of its own too small for the copy: refused before the copy fills it (the file that does
// not fit is never written, so the free room is never gone), with everything as it was; a copy that fits installs.
TEST_F(AppMoverTest, AsRootTheInstallScriptNeverFillsAFileSystem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root mounts a small file system for the install folder";
    if (::mount("tmpfs", QFile::encodeName(opt).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=32m,mode=0755") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(opt).constData(), MNT_DETACH); });
    writeFile(opt + "/other/x", "x");
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    const auto freeBytes = [&] {
        struct statvfs status {};
        if (::statvfs(QFile::encodeName(opt).constData(), &status) != 0)
            return qint64(-1);
        return qint64(status.f_bavail) * qint64(status.f_frsize);
    };
    const qint64 before = freeBytes();
    // 24 MiB of the 32, past the 16 the reserve leaves; written where the bundle is, on the build's disk.
    {
        QFile large(bundle + "/share/large");
        ASSERT_TRUE(large.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 24; ++i)
            ASSERT_EQ(large.write(block), block.size());
    }
    EXPECT_EQ(administrator->run(installScript(), wholeBundleStream()), PrivilegedRunner::Outcome::failed);
    EXPECT_TRUE(administrator->errors.contains("needs more room than the file system has free"))
        << administrator->errors.toStdString();
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
    EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
    EXPECT_EQ(freeBytes(), before);

    ASSERT_TRUE(QFile::remove(bundle + "/share/large"));
    EXPECT_EQ(administrator->run(installScript(), wholeBundleStream()), PrivilegedRunner::Outcome::succeeded)
        << administrator->errors.toStdString();
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "new program");
}

// As root, two moves at once into a file system of their own, each fitting it alone but not together: the second
// never counts the room the first is still to take as free, so the two never fill it past the reserve. The first
// stream to reach its script stops a megabyte into its large file until the other move has ended (the second script
// waits for the install folder's lock, and gives up); then it goes on and installs.
TEST_F(AppMoverTest, AsRootTwoMovesAtOnceNeverTogetherFillAFileSystem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root mounts a small file system for the install folder";
    if (::mount("tmpfs", QFile::encodeName(opt).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=40m,mode=0755") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(opt).constData(), MNT_DETACH); });
    writeFile(opt + "/other/x", "x");
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    // 22 MiB: within the 24 the reserve leaves of the 40, but not twice.
    {
        QFile large(bundle + "/share/large");
        ASSERT_TRUE(large.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 22; ++i)
            ASSERT_EQ(large.write(block), block.size());
    }
    const QString state = tools.filePath("state");
    QDir().mkpath(state);
    // The first writer to take the name "paused" sends a megabyte (so its script has read the free room and claimed
    // the large file) and says so; the other then sends all and says when it has ended, however it ended.
    const QString stream =
        "wait_for() { n=0; until [ -e \"$2/$1\" ]; do n=$((n + 1)); "
        "[ $n -lt 6000 ] || { echo \"no $1 after 60 s\" >&2; exit 1; }; sleep 0.01; done; }; "
        "parts() { tar -cf - -C \"$1\" -- ./bin ./share && tar -cf - -C \"$1\" -- ./" +
        QString::fromUtf8(AppMover::kRelocatableMarker) +
        "; }; "
        "if mkdir \"$2/paused\" 2>/dev/null; then "
        "parts \"$1\" | { dd bs=1048576 count=1 iflag=fullblock 2>/dev/null; touch \"$2/started\"; "
        "wait_for ended \"$2\"; cat; }; "
        "else wait_for started \"$2\"; parts \"$1\"; touch \"$2/ended\"; fi";
    administrator->runsAtOnce = 2;
    administrator->run(installScript(), ProgramCall{"/bin/sh", {"-c", stream, "writer", bundle, state}});

    ASSERT_EQ(administrator->results.size(), 2u);
    EXPECT_EQ(std::count(administrator->results.begin(), administrator->results.end(),
                         PrivilegedRunner::Outcome::succeeded),
              1);
    EXPECT_FALSE(administrator->errors.contains("No space left on device")) << administrator->errors.toStdString();
    EXPECT_TRUE(administrator->errors.contains("another move into this folder has not ended"))
        << administrator->errors.toStdString();
    EXPECT_TRUE(administrator->writersEnded);
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "new program");
    EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
}

// As root, on a file system of its own with few entries: a stream of more entries than it has free, as files or as
// folders on the way to one, is refused before it takes them, with everything as it was; a copy that fits installs.
TEST_F(AppMoverTest, AsRootTheInstallScriptNeverTakesAFileSystemsLastEntriesTable) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root mounts a small file system for the install folder";
    struct Case {
        const char* name;
        QString extra; // shell text adding to the bundle ($1) before it streams
        bool installs;
    };
    QString deep = QStringLiteral("d");
    for (int i = 0; i < 1500; ++i)
        deep += QStringLiteral("/d");
    const Case cases[] = {
        {"more files than free entries",
         "mkdir \"$1/share/many\" && (cd \"$1/share/many\" && seq 1 1500 | xargs touch)", false},
        {"more folders on the way to a file than free entries",
         "mkdir -p \"$1/share/" + deep + "\" && echo x >\"$1/share/" + deep + "/f\"", false},
        {"a folder that fits", "true", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // 2048 entries, of which the reserve keeps 1024.
        if (::mount("tmpfs", QFile::encodeName(opt).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=32m,nr_inodes=2048,mode=0755") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(opt).constData(), MNT_DETACH); });
        writeFile(opt + "/other/x", "x");
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        // The script's lock made beforehand, as the script makes it: the entry it takes is not the stream's.
        writeFile(opt + "/" + kLockName, "");
        ASSERT_EQ(::chmod(QFile::encodeName(opt + "/" + kLockName).constData(), 0600), 0);
        const auto freeNodes = [&] {
            struct statvfs status {};
            return ::statvfs(QFile::encodeName(opt).constData(), &status) == 0 ? qint64(status.f_ffree) : -1;
        };
        const qint64 before = freeNodes();
        QProcess extra;
        extra.start("/bin/sh", {"-c", c.extra, "extra", bundle});
        ASSERT_TRUE(extra.waitForFinished(60000) && extra.exitCode() == 0);
        const auto outcome = administrator->run(installScript(), wholeBundleStream());
        EXPECT_EQ(outcome == PrivilegedRunner::Outcome::succeeded, c.installs) << administrator->errors.toStdString();
        EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), c.installs ? "new program" : "old program");
        EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
        if (!c.installs) {
            EXPECT_TRUE(administrator->errors.contains("needs more entries than the file system has free"))
                << administrator->errors.toStdString();
            EXPECT_EQ(freeNodes(), before);
        }
    }
}

// As root, devices in the stream (a user could craft a stream holding a disk's node) are never installed.
TEST_F(AppMoverTest, TheInstallScriptInstallsNoDevice) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes a device node for the stream";
    ASSERT_EQ(::mknod(QFile::encodeName(bundle + "/share/disk").constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    const ProgramCall script = installScript();
    const ProgramCall stream = wholeBundleStream();
    EXPECT_EQ(administrator->run(script, stream), PrivilegedRunner::Outcome::failed);
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
    EXPECT_EQ(optEntries(), (QStringList{"other", "Ovelta Vidmixer"}));
}

// A move killed outright leaves its staging folder behind (between its two renames with the older copy inside and
// nothing in place): the next move puts the older copy back, whether it then installs or fails, and removes the
// folder; the staging folder of a move still running is left alone.
TEST_F(AppMoverTest, TheInstallScriptMendsWhatAKilledMoveLeft) {
    struct Case {
        const char* name;
        bool olderInStaging; // killed between its renames, else while unpacking with the older copy in place
        bool streamWhole;
        bool stagingLive;
        const char* installed;
    };
    const Case cases[] = {
        {"killed between its renames, the next move cut short", true, false, false, "old program"},
        {"killed between its renames, the next move whole", true, true, false, "new program"},
        {"killed while unpacking, the next move cut short", false, false, false, "old program"},
        {"a move still running, the next move whole", true, true, true, "new program"},
    };
    const ProgramCall script = installScript();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const QString staging = opt + "/.Ovelta Vidmixer.moving.k1ll3d";
        writeFile(staging + "/Ovelta Vidmixer/bin/ovelta-vidmixer", "half a copy");
        writeFile((c.olderInStaging ? staging + "/old" : destination()) + "/bin/ovelta-vidmixer", "old program");
        ASSERT_EQ(::chmod(QFile::encodeName(staging).constData(), 0700), 0);
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto guard = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished(60000);
        });
        if (c.stagingLive) {
            holder.start("/bin/sh", {"-c", "exec 7<\"$1\" && flock 7 && echo held && exec sleep 600", "holder",
                                     staging});
            ASSERT_TRUE(holder.waitForReadyRead(60000)) << "the running move's lock was not taken in 60 s";
        }
        const QString parts = c.streamWhole ? " && tar -cf - -C \"$1\" -- ./" +
                                                  QString::fromUtf8(AppMover::kRelocatableMarker)
                                            : QString();
        const ProgramCall stream{"/bin/sh", {"-c", "tar -cf - -C \"$1\" -- ./bin ./share" + parts, "writer", bundle}};
        EXPECT_EQ(administrator->run(script, stream), c.streamWhole ? PrivilegedRunner::Outcome::succeeded
                                                                    : PrivilegedRunner::Outcome::failed);
        EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), c.installed);
        QStringList left{"other", "Ovelta Vidmixer"};
        if (c.stagingLive)
            left.prepend(".Ovelta Vidmixer.moving.k1ll3d");
        EXPECT_EQ(optEntries(), left);
        if (c.stagingLive) {
            EXPECT_EQ(readFile(staging + "/old/bin/ovelta-vidmixer"), "old program");
        }
    }
}

// As root, with the stream written by a second user of the test's own, who then makes what it can where the
// installed links may lead: no link the install holds may run that user's file, whether the install folder sits in
// a sticky folder everyone can write (refused) or in root's own (the link through the staging folder's name
// refused, as it would dangle beside the install folder once moved).
TEST_F(AppMoverTest, AsRootAnotherUsersStreamNeverLinksTheInstallToThatUsersFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user's stream needs root to take another uid";
    struct Case {
        const char* name;
        bool sticky;
    };
    const Case cases[] = {{"the install folder in a sticky folder everyone can write", true},
                          {"the install folder in root's own folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The second user reaches its bundle and lists the install folder, as on any system.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        const QString parent = c.sticky ? root.filePath("shared") : root.path();
        QDir().mkpath(parent);
        if (c.sticky) {
            ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 01777), 0);
        }
        opt = parent + "/opt";
        QDir().mkpath(opt);
        writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        std::error_code error;
        const QString home = root.filePath("home");
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kSecondUser, kSecondUser), 0);
        for (const auto& entry : fs::recursive_directory_iterator(home.toStdString(), error))
            ASSERT_EQ(::lchown(entry.path().c_str(), kSecondUser, kSecondUser), 0);
        // While it waits, the writer sends empty blocks the script skips: once the script has ended (refusing the
        // install folder before it stages anything) the next one fails and the writer ends too.
        const QString stream =
            "n=0; until staged=$(ls -A -- \"$2\" | grep -m1 '^\\.Ovelta Vidmixer\\.moving\\.'); do n=$((n + 1)); "
            "[ $n -lt 6000 ] || { echo 'no staging folder after 60 s' >&2; exit 1; }; "
            "head -c 512 /dev/zero 2>/dev/null || exit 1; sleep 0.01; done; "
            "echo \"$staged\" >\"$1/../staged\" && "
            "ln -s \"../../../$staged/Ovelta Vidmixer/bin/ovelta-vidmixer\" \"$1/bin/ovelta-vidmixer-launcher\" && "
            "tar -cf - -C \"$1\" -- ./bin ./share && tar -cf - -C \"$1\" -- ./" +
            QString::fromUtf8(AppMover::kRelocatableMarker);
        const QStringList asSecondUser{QStringLiteral("--reuid=%1").arg(kSecondUser),
                                       QStringLiteral("--regid=%1").arg(kSecondUser), "--clear-groups"};
        const ProgramCall script = installScript();
        const ProgramCall writer{"setpriv", asSecondUser + QStringList{"/bin/sh", "-c", stream, "writer", bundle, opt}};
        const auto outcome = administrator->run(script, writer);

        // The second user plants its program wherever the staged link led, should it have the right.
        const QString staged = QString::fromUtf8(readFile(bundle + "/../staged")).trimmed();
        if (staged.isEmpty()) {
            EXPECT_EQ(outcome, PrivilegedRunner::Outcome::failed) << "installed, though the writer never staged";
            EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
            continue;
        }
        QProcess plant;
        plant.setProcessChannelMode(QProcess::ForwardedChannels);
        plant.start("setpriv", asSecondUser + QStringList{"/bin/sh", "-c",
                                                         "mkdir -p \"$1/$2/Ovelta Vidmixer/bin\" && echo attacker >"
                                                         "\"$1/$2/Ovelta Vidmixer/bin/ovelta-vidmixer\"",
                                                         "plant", parent, staged});
        ASSERT_TRUE(plant.waitForFinished(60000)) << "the second user's planting did not end in 60 s";

        EXPECT_NE(readFile(destination() + "/bin/ovelta-vidmixer-launcher"), "attacker\n");
        // Whatever is installed: every link in it resolves inside it.
        for (fs::recursive_directory_iterator it(destination().toStdString(), error), end; !error && it != end;
             it.increment(error)) {
            if (!it->is_symlink(error))
                continue;
            const fs::path resolved = fs::weakly_canonical(it->path(), error);
            EXPECT_TRUE(isAtOrUnder(QString::fromStdString(resolved.string()), destination()))
                << it->path() << " -> " << resolved;
        }
    }
}

// The install folder's lock is root's alone: a second user holding a lock on the install folder, or trying the
// lock file, does not hold root's move, which ends at once.
TEST_F(AppMoverTest, AsRootALockAnotherUserHoldsDoesNotHoldTheInstall) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user's lock needs root to take another uid";
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const ProgramCall script = installScript();
    const ProgramCall stream = wholeBundleStream();
    // A first move leaves its lock file for the second user to try.
    ASSERT_EQ(administrator->run(script, stream), PrivilegedRunner::Outcome::succeeded);
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    const QStringList asSecondUser{QStringLiteral("--reuid=%1").arg(kSecondUser),
                                   QStringLiteral("--regid=%1").arg(kSecondUser), "--clear-groups"};
    // Holds a lock on the folder, and on the lock file should it open it, and says which it holds.
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start("setpriv", asSecondUser + QStringList{"/bin/sh", "-c",
                                                      "exec 8<\"$1\" && flock 8 || exit 1; "
                                                      "if (: <\"$1/$2\") 2>/dev/null; then exec 7<\"$1/$2\"; "
                                                      "flock 7 && echo 'lock file held'; fi; "
                                                      "echo 'folder held'; exec sleep 600",
                                                      "holder", opt, kLockName});
    const auto guard = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(60000);
    });
    ASSERT_TRUE(holder.waitForStarted(60000));
    QByteArray held;
    const QDeadlineTimer deadline(60000);
    while (!held.endsWith("folder held\n") && holder.waitForReadyRead(int(deadline.remainingTime())))
        held += holder.readAll();
    ASSERT_TRUE(held.endsWith("folder held\n")) << "the second user's locks were not taken in 60 s: " << held.data();
    EXPECT_FALSE(held.contains("lock file held"));

    EXPECT_EQ(administrator->run(script, stream), PrivilegedRunner::Outcome::succeeded);
    EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "new program");
    EXPECT_EQ(holder.state(), QProcess::Running) << "the second user's lock was let go";
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(opt + "/" + kLockName).constData(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Another move holding the lock for long (here the test, standing for root) makes this one fail in a few seconds,
// with nothing changed, rather than keep the program waiting for it.
TEST_F(AppMoverTest, TheInstallScriptFailsWhenAnotherMoveKeepsTheLock) {
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    const QString lock = opt + "/" + kLockName;
    {
        QFile made(lock);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        ASSERT_TRUE(made.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start("/bin/sh", {"-c", "exec 7>>\"$1\" && flock 7 && echo held && exec sleep 600", "holder", lock});
    const auto guard = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(60000);
    });
    ASSERT_TRUE(holder.waitForReadyRead(60000)) << "the test's lock was not taken in 60 s";
    const auto before = snapshot(opt);

    const ProgramCall script = installScript();
    const ProgramCall stream = wholeBundleStream();
    // The stand-in waits two minutes for the script: an endless wait shows as a failure too, but a late one.
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(administrator->run(script, stream), PrivilegedRunner::Outcome::failed);
    EXPECT_LT(elapsed.elapsed(), 110000) << "the script waited for the lock as long as it was held";
    EXPECT_EQ(holder.state(), QProcess::Running);
    EXPECT_EQ(snapshot(opt), before);
}

TEST_F(AppMoverTest, TheInstallFolderIsTheOneWithTheMostEntries) {
    EXPECT_EQ(AppMover::preferredInstallLocation({applications, opt}), QFileInfo(opt).canonicalFilePath());
    writeFile(applications + "/a/x", "");
    writeFile(applications + "/b/x", "");
    EXPECT_EQ(AppMover::preferredInstallLocation({applications, opt}), QFileInfo(applications).canonicalFilePath());
    // A tie: the one listed last.
    writeFile(opt + "/c/x", "");
    EXPECT_EQ(AppMover::preferredInstallLocation({applications, opt}), QFileInfo(opt).canonicalFilePath());
    EXPECT_EQ(AppMover::preferredInstallLocation({root.filePath("none")}), std::nullopt);
    // A folder name that merely begins like an install folder is not inside it.
    EXPECT_FALSE(AppMover::isInApplicationsFolder(opt + "ional/Ovelta Vidmixer", {opt}));
}

} // namespace
} // namespace mbw
