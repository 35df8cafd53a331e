// The move offer in temporary folders: a marked install folder somewhere else, two applications folders, the
// user's trash, scripted answers and a scripted administrator that does what the system programs would.
#include "app/Delegate/AppMover.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWShared2/Serial/TestUtils.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <sys/stat.h>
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

// Stands in for pkexec: records each program with its arguments and runs that very program with them, as the test's
// user (so in the temporary folders only), or answers with the scripted outcome.
class StandInAdministrator final : public PrivilegedRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
        bool sourceExisted = false;
    };

    Outcome run(const QString& program, const QStringList& arguments) override {
        calls.push_back({program, arguments, QFileInfo::exists(watched)});
        if (!outcomes.empty()) {
            const Outcome scripted = outcomes.front();
            outcomes.erase(outcomes.begin());
            if (scripted != Outcome::succeeded)
                return scripted;
        }
        if (!QStringList{"/bin/cp", "/bin/mv", "/bin/rm", "/bin/chmod"}.contains(program))
            return Outcome::failed;
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start();
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return Outcome::failed;
        return process.exitCode() == 0 ? Outcome::succeeded : Outcome::failed;
    }

    std::vector<Call> calls;
    std::vector<Outcome> outcomes; // used first, one per call
    QString watched;               // the original install folder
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

class AppMoverTest : public ::testing::Test {
protected:
    void SetUp() override {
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

    // Nothing but the folders the test made.
    QStringList optEntries() const { return QDir(opt).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir root;
    QString applications = root.filePath("home/Applications");
    QString opt = root.filePath("opt");
    QString bundle;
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

TEST_F(AppMoverTest, AsAdministratorEachPathArrivesAsOneArgumentOfAFixedSystemProgram) {
    makeBundle(QStringLiteral("home/Downloads/-rf 'it's' \"q\" $(touch pwned) `id`/Ovelta Vidmixer"));
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    writable = false;
    offer();

    ASSERT_GE(alerts->shownCount(), 1u);
    EXPECT_TRUE(alerts->shown()[0].alert.informativeText.endsWith(
        " You need to authenticate with your administrator password to complete this step."));
    EXPECT_TRUE(movedIntoPlace());
    // Copy beside the destination, its modes closed, the old copy put aside beside it, the copy renamed into place,
    // the old copy removed: nothing outside the install folder but the source, which is only read.
    const QString temporary = opt + "/.Ovelta Vidmixer.moving";
    const QString putAside = opt + "/.Ovelta Vidmixer.old";
    const std::vector<std::pair<QString, QStringList>> expected = {
        {"/bin/cp", {"-R", "-P", "-T", "--", bundle, temporary}},
        {"/bin/chmod", {"-R", "go-w,a-st", "--", temporary}},
        {"/bin/mv", {"-T", "--", destination(), putAside}},
        {"/bin/mv", {"-T", "--", temporary, destination()}},
        {"/bin/rm", {"-rf", "--", putAside}},
    };
    ASSERT_EQ(administrator->calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(administrator->calls[i].program, expected[i].first);
        EXPECT_EQ(administrator->calls[i].arguments, expected[i].second);
        EXPECT_TRUE(administrator->calls[i].sourceExisted); // the original goes only after the copy is in place
    }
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
        for (const char* top : {AppMover::kRelocatableMarker, "bin", "share"}) {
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
            const bool allowed = c.expect == Expect::installed &&
                                 (isAtOrUnder(path, installed) ||
                                  (std::string_view(what) == "removed" && ownFiles.contains(path)));
            EXPECT_TRUE(allowed) << path.toStdString() << " " << what;
        }
        switch (c.expect) {
        case Expect::installed: {
            EXPECT_TRUE(movedIntoPlace());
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

TEST_F(AppMoverTest, ACancelledPasswordShowsTheOfferAgain) {
    writable = false;
    administrator->outcomes = {PrivilegedRunner::Outcome::cancelled};
    alerts->answerWith(kAlertFirstButtonReturn);
    alerts->answerWith(kAlertSecondButtonReturn);
    offer();

    EXPECT_EQ(alerts->shownCount(), 2u);
    EXPECT_EQ(alerts->shown()[1].alert.messageText, "Move to Applications folder");
    EXPECT_EQ(administrator->calls.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(destination()));
    EXPECT_EQ(exits, 0);
}

TEST_F(AppMoverTest, AFailedAdministratorStepIsShownAndLeavesTheOriginalAndAnyOlderCopy) {
    struct Case {
        const char* name;
        bool olderCopy;
        std::vector<PrivilegedRunner::Outcome> outcomes;
    };
    using O = PrivilegedRunner::Outcome;
    for (const Case& c : {Case{"the copy fails", false, {O::failed}},
                          Case{"closing its permissions fails", false, {O::succeeded, O::failed}},
                          Case{"putting it in place fails", false, {O::succeeded, O::succeeded, O::failed}},
                          Case{"putting the older copy aside fails", true, {O::succeeded, O::succeeded, O::failed}},
                          Case{"putting it in place fails after the older copy went aside", true,
                               {O::succeeded, O::succeeded, O::succeeded, O::failed}}}) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.olderCopy)
            writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
        writable = false;
        administrator->outcomes = c.outcomes;
        alerts->answerWith(kAlertFirstButtonReturn);
        offer();
        ASSERT_EQ(alerts->shownCount(), 2u);
        EXPECT_EQ(alerts->shown().back().alert.messageText, "Could not move to Applications folder");
        EXPECT_TRUE(QFileInfo::exists(bundle + "/bin/ovelta-vidmixer"));
        // The temporary copy is removed again, by the same fixed program; an older copy is back in its place.
        EXPECT_EQ(administrator->calls.back().program, "/bin/rm");
        const QStringList expected = c.olderCopy ? QStringList{"other", "Ovelta Vidmixer"} : QStringList{"other"};
        EXPECT_EQ(optEntries(), expected) << optEntries().join(", ").toStdString();
        if (c.olderCopy) {
            EXPECT_EQ(readFile(destination() + "/bin/ovelta-vidmixer"), "old program");
        }
        EXPECT_EQ(exits, 0);
    }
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
