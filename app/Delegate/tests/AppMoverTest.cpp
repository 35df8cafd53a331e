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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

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

// Stands in for pkexec: records each program with its arguments, and does what that system program would do with
// exactly those arguments (the fixed option lists the mover uses), or the scripted outcome.
class ScriptedAdministrator final : public PrivilegedRunner {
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
        std::error_code error;
        const auto path = [&](int i) { return fs::path(arguments.at(i).toStdString()); };
        if (program == "/bin/cp" && arguments.mid(0, 3) == QStringList{"-a", "-T", "--"} && arguments.size() == 5)
            fs::copy(path(3), path(4), fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        else if (program == "/bin/mv" && arguments.mid(0, 2) == QStringList{"-T", "--"} && arguments.size() == 4)
            fs::rename(path(2), path(3), error);
        else if (program == "/bin/rm" && arguments.mid(0, 2) == QStringList{"-rf", "--"} && arguments.size() == 3)
            fs::remove_all(path(2), error);
        else
            return Outcome::failed;
        return error ? Outcome::failed : Outcome::succeeded;
    }

    std::vector<Call> calls;
    std::vector<Outcome> outcomes; // used first, one per call
    QString watched;               // the original install folder
};

class AppMoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        makeBundle(QStringLiteral("Downloads/Ovelta Vidmixer"));
        QDir().mkpath(applications);
        QDir().mkpath(opt);
        writeFile(opt + "/other/x", "x"); // /opt has the most entries: the destination
        environment.applicationName = QStringLiteral("Ovelta Vidmixer");
        environment.installFolders = {applications, opt};
        environment.trashFolder = root.filePath("home/.local/share/Trash");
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
    std::shared_ptr<ScriptedAdministrator> administrator = std::make_shared<ScriptedAdministrator>();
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
    makeBundle(QStringLiteral("Downloads/-rf 'it's' \"q\" $(touch pwned) `id`"));
    writeFile(destination() + "/bin/ovelta-vidmixer", "old program");
    writable = false;
    offer();

    ASSERT_GE(alerts->shownCount(), 1u);
    EXPECT_TRUE(alerts->shown()[0].alert.informativeText.endsWith(
        " You need to authenticate with your administrator password to complete this step."));
    EXPECT_TRUE(movedIntoPlace());
    ASSERT_EQ(administrator->calls.size(), 3u);
    // Copy beside the destination, old copy to the trash, rename into place.
    const auto& copy = administrator->calls[0];
    EXPECT_EQ(copy.program, "/bin/cp");
    ASSERT_EQ(copy.arguments.size(), 5);
    EXPECT_EQ(copy.arguments[3], bundle);
    EXPECT_TRUE(copy.arguments[4].startsWith(opt + "/."));
    EXPECT_EQ(administrator->calls[1].program, "/bin/mv");
    EXPECT_EQ(administrator->calls[1].arguments.mid(2),
              (QStringList{destination(), environment.trashFolder + "/files/" + QFileInfo(bundle).fileName()}));
    EXPECT_EQ(administrator->calls[2].arguments.mid(2), (QStringList{copy.arguments[4], destination()}));
    for (const auto& call : administrator->calls) {
        EXPECT_TRUE(call.program.startsWith("/bin/")) << call.program.toStdString();
        EXPECT_FALSE(call.program.startsWith(bundle));
        EXPECT_TRUE(call.sourceExisted); // the original goes only after the copy is complete
    }
    EXPECT_FALSE(QFileInfo::exists(root.filePath("Downloads/pwned")));
    EXPECT_FALSE(QFileInfo::exists("pwned"));
    EXPECT_EQ(started, QStringList{destination() + "/bin/ovelta-vidmixer"});
    EXPECT_EQ(exits, 1);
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

TEST_F(AppMoverTest, AFailedAdministratorStepIsShownAndLeavesTheOriginal) {
    struct Case {
        const char* name;
        std::vector<PrivilegedRunner::Outcome> outcomes;
    };
    using O = PrivilegedRunner::Outcome;
    for (const Case& c : {Case{"the copy fails", {O::failed}},
                          Case{"putting it in place fails", {O::succeeded, O::failed}}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        writable = false;
        administrator->calls.clear();
        administrator->outcomes = c.outcomes;
        const std::size_t before = alerts->shownCount();
        alerts->answerWith(kAlertFirstButtonReturn);
        offer();
        ASSERT_EQ(alerts->shownCount(), before + 2);
        EXPECT_EQ(alerts->shown().back().alert.messageText, "Could not move to Applications folder");
        EXPECT_TRUE(QFileInfo::exists(bundle + "/bin/ovelta-vidmixer"));
        // The temporary copy is removed again, by the same fixed program.
        EXPECT_EQ(administrator->calls.back().program, "/bin/rm");
        EXPECT_EQ(optEntries(), QStringList{"other"}) << optEntries().join(", ").toStdString();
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
