/*
 * Checks how the standard folders are chosen from the environment, the password database and the
 * main bundle's name, and how missing folders are made. Most tests set XDG variables, HOME or the
 * main bundle through scoped objects, then compare the paths that StandardFolders and UserDefaults
 * return. Because the environment and the main bundle belong to the whole process, those objects
 * must live exactly as long as the check that needs them. Names and paths that are refused are
 * also checked for leaving nothing behind on disk.
 */
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"
#include "Platform/Foundation/UserDefaults.h"
#include "testing/FolderContents.h"
#include "testing/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <sys/stat.h>

using platform::Bundle;
using platform::FolderError;
using platform::StandardFolders;
using platform::UserDefaults;
using testing_support::everythingUnder;

using ScopedEnv = testing_support::ScopedEnvironment;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, set-id and sticky bits: 040755 becomes 0755. A path that cannot
// be examined gives 0, which matches none of the modes expected here.
unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// This user's home in the password database, as the fallback for an unusable $HOME.
std::optional<QString> passwordDatabaseHome() {
    const passwd* entry = ::getpwuid(::geteuid());
    // A missing entry, a missing folder field and a relative path all count as having no home, the
    // same rule the tests expect of HOME itself.
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/')
        return std::nullopt;
    return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
}

// Puts the main bundle back after a test that installs its own.
class ScopedMainBundle {
public:
    // The member is initialised before the body runs, so the old bundle is saved before the new
    // one replaces it. Objects of this class must end in reverse order of creation, as nested
    // scopes make them do, or the wrong bundle is put back.
    explicit ScopedMainBundle(const Bundle& bundle) : previous_(Bundle::main()) { Bundle::setMain(bundle); }
    ~ScopedMainBundle() { Bundle::setMain(previous_); }

private:
    Bundle previous_;
};

// An absent display name and an empty one are different cases: nullopt means the bundle has none,
// while QString() is a name that is present and empty.
Bundle bundleNamed(const std::optional<QString>& displayName, const QString& identifier = "com.example.test") {
    return Bundle(displayName, identifier, QStringLiteral("1"), QString());
}

} // namespace

TEST(StandardFoldersTest, XdgVariablesCountOnlyWhenAbsolute) {
    const QString home = QDir::homePath();
    struct Row {
        const char* variable;
        const char* value;
        QString (*folder)();
        QString expected;
    };
    // An empty or relative value is treated like an unset one, so "relative/data" gives the
    // default below the home folder. An absolute value is used with its trailing slash removed:
    // "/tmp/cache/" gives "/tmp/cache".
    const Row rows[] = {
        {"XDG_DATA_HOME", "/tmp/data", &StandardFolders::applicationSupport, QStringLiteral("/tmp/data")},
        {"XDG_DATA_HOME", nullptr, &StandardFolders::applicationSupport, home + QStringLiteral("/.local/share")},
        {"XDG_DATA_HOME", "", &StandardFolders::applicationSupport, home + QStringLiteral("/.local/share")},
        {"XDG_DATA_HOME", "relative/data", &StandardFolders::applicationSupport, home + QStringLiteral("/.local/share")},
        {"XDG_CACHE_HOME", "/tmp/cache/", &StandardFolders::caches, QStringLiteral("/tmp/cache")},
        {"XDG_CACHE_HOME", nullptr, &StandardFolders::caches, home + QStringLiteral("/.cache")},
        {"XDG_CONFIG_HOME", "/tmp/config", &StandardFolders::config, QStringLiteral("/tmp/config")},
        {"XDG_CONFIG_HOME", nullptr, &StandardFolders::config, home + QStringLiteral("/.config")},
        {"XDG_STATE_HOME", "/tmp/state", &StandardFolders::state, QStringLiteral("/tmp/state")},
        {"XDG_STATE_HOME", "./state", &StandardFolders::state, home + QStringLiteral("/.local/state")},
    };
    for (const auto& row : rows) {
        // Made inside the loop so that each row's setting ends with its row and cannot reach the
        // next.
        ScopedEnv env(row.variable, row.value);
        EXPECT_EQ(row.folder(), row.expected) << row.variable << "=" << (row.value ? row.value : "(unset)");
    }
}

// An unset, empty or relative HOME is as unusable as a relative XDG variable: the password database's home is
// used, and no folder is ever relative to the working folder (or "/" for want of a home).
TEST(StandardFoldersTest, AnUnusableHomeVariableFallsBackToThePasswordDatabase) {
    const std::optional<QString> databaseHome = passwordDatabaseHome();
    ASSERT_TRUE(databaseHome.has_value()) << "this user has no home in the password database";
    // These three have to be out of the way, since an absolute XDG value would win over the home
    // folder and hide what HOME does.
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noState("XDG_STATE_HOME", nullptr);
    struct Row {
        const char* home;
        QString expected;
    };
    const Row rows[] = {
        {"/tmp/some home", QStringLiteral("/tmp/some home")},
        {"/tmp/some home/", QStringLiteral("/tmp/some home")},
        {nullptr, *databaseHome},
        {"", *databaseHome},
        {"relative/home", *databaseHome},
        {".", *databaseHome},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.home ? row.home : "(unset)");
        ScopedEnv home("HOME", row.home);
        EXPECT_EQ(StandardFolders::home(), row.expected);
        EXPECT_EQ(StandardFolders::applicationSupport(), row.expected + "/.local/share");
        EXPECT_EQ(StandardFolders::config(), row.expected + "/.config");
        EXPECT_EQ(StandardFolders::state(), row.expected + "/.local/state");
        // Only the prefix is checked, because the names of these folders below the home can differ
        // from one user to another.
        for (const QString& folder : {StandardFolders::movies(), StandardFolders::documents()})
            EXPECT_TRUE(folder.startsWith(row.expected + "/")) << folder.toStdString();
    }
}

// homeFrom() takes both sources as arguments, so this test can cover a password database without a
// usable home, which the environment alone cannot bring about. The first absolute path wins, with
// the variable before the database; if neither is absolute the call throws.
TEST(StandardFoldersTest, HomeRuleRefusesWhenNeitherSourceIsAnAbsolutePath) {
    struct Row {
        const char* variable;
        const char* database;
        std::optional<QString> expected; // absent: refused
    };
    const Row rows[] = {
        {"/home/a", "/home/b", QStringLiteral("/home/a")},
        {nullptr, "/home/b", QStringLiteral("/home/b")},
        {"relative", "/home/b", QStringLiteral("/home/b")},
        {"relative", "also/relative", std::nullopt},
        {"", "", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.variable ? row.variable : "(unset)") + " / " +
                     (row.database ? row.database : "(none)"));
        if (row.expected) {
            EXPECT_EQ(StandardFolders::homeFrom(row.variable, row.database), *row.expected);
            continue;
        }
        try {
            StandardFolders::homeFrom(row.variable, row.database);
            // Reached only when the call above returned instead of throwing.
            ADD_FAILURE() << "not refused";
        } catch (const FolderError& refused) {
            EXPECT_NE(std::string(refused.what()).find("no usable home folder"), std::string::npos)
                << refused.what();
        }
    }
}

TEST(StandardFoldersTest, LogsFolderIsNamedAfterTheDisplayName) {
    ScopedEnv env("XDG_STATE_HOME", "/tmp/state");
    {
        ScopedMainBundle bundle(Bundle::application());
        EXPECT_EQ(StandardFolders::logs(), QStringLiteral("/tmp/state/Ovelta Vidmixer"));
    }
    {
        ScopedMainBundle bundle(bundleNamed(QStringLiteral("MBWAudioDaemon")));
        EXPECT_EQ(StandardFolders::logs(), QStringLiteral("/tmp/state/MBWAudioDaemon"));
    }
    {
        ScopedMainBundle bundle(bundleNamed(std::nullopt));
        // Without a display name the folder is plainly "logs"; the identifier that bundleNamed()
        // supplies is not used here, unlike for the defaults folder.
        EXPECT_EQ(StandardFolders::logs(), QStringLiteral("/tmp/state/logs"));
    }
}

// The display name (or, without one, the identifier) names a folder under the state and config folders: it is one
// path component or it is refused, and a refused name makes nothing anywhere.
TEST(StandardFoldersTest, ANameThatIsNotOnePathComponentIsRefusedEverywhereItWouldBecomeAFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two levels below the temporary folder, so that ".." and "../../x" would land inside it where we can look.
    const QString config = dir.filePath("home/config");
    const QString state = dir.filePath("home/state");
    ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(state));
    // Gives "home" mode 0755, which differs from the 0700 of a private folder. The name ".." under
    // config or state leads back to "home", so code that tightened the folder it was given would
    // change this mode and be caught below.
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("home"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                                QFileDevice::ExeOther));
    ScopedEnv configHome("XDG_CONFIG_HOME", config.toUtf8());
    ScopedEnv stateHome("XDG_STATE_HOME", state.toUtf8());

    struct Row {
        QString name;
        bool valid;
    };
    // An empty name is refused and does not fall back to the identifier. The 256 characters are
    // one more than the 255 bytes that common Linux file systems allow for a name. Dots are
    // refused only when they are the whole name, "." or "..", so "..hidden.." passes.
    const Row rows[] = {
        {QStringLiteral(".."), false},
        {QStringLiteral("../../x"), false},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), false},
        {QString(256, u'x'), false},
        {QStringLiteral("Ovelta Vidmixer"), true},
        {QStringLiteral("..hidden.."), true},
    };
    for (const Row& row : rows) {
        // The replacement works on a copy, which keeps the row's name intact and makes the NUL
        // visible in a failure message.
        SCOPED_TRACE(QString(row.name).replace(QChar(u'\0'), QStringLiteral("<NUL>")).toStdString());
        // The listing and the mode are taken before any call that could create something, so that
        // the comparison at the end of the row covers all the calls between.
        const QStringList before = everythingUnder(dir.path());
        const unsigned homeMode = modeOf(dir.filePath("home"));
        ScopedMainBundle bundle(bundleNamed(row.name));
        // standard() keeps its domain once made. Without this reset it could hand back an earlier
        // one and never look at the new bundle's name.
        UserDefaults::setStandard(nullptr);
        if (row.valid) {
            EXPECT_EQ(StandardFolders::checkedName(row.name), row.name);
            EXPECT_EQ(StandardFolders::logs(), state + "/" + row.name);
            EXPECT_EQ(UserDefaults::standardFilePath(), config + "/" + row.name + "/defaults.conf");
            // Valid names are checked by their paths only; the domain itself is not opened for
            // them.
            continue;
        }
        EXPECT_THROW(StandardFolders::checkedName(row.name), FolderError);
        try {
            StandardFolders::logs();
            ADD_FAILURE() << "logs folder not refused";
        } catch (const FolderError& refused) {
            // The message has to say which of the bundle's names was at fault; the test for the
            // identifier looks for its own wording in the same way.
            EXPECT_NE(std::string(refused.what()).find("display name"), std::string::npos) << refused.what();
        }
        EXPECT_THROW(UserDefaults::standardFilePath(), FolderError);
        EXPECT_THROW(UserDefaults::standard(), FolderError);
        // For "../../x" a folder would have appeared as "x" directly in the temporary folder,
        // which this listing includes.
        EXPECT_EQ(everythingUnder(dir.path()), before);
        EXPECT_EQ(modeOf(dir.filePath("home")), homeMode);
    }
    UserDefaults::setStandard(nullptr);
}

TEST(StandardFoldersTest, WithoutADisplayNameTheIdentifierNamesTheDefaultsFolderAndIsCheckedToo) {
    ScopedEnv configHome("XDG_CONFIG_HOME", "/tmp/config");
    {
        ScopedMainBundle bundle(bundleNamed(std::nullopt, QStringLiteral("com.example.daemon")));
        EXPECT_EQ(UserDefaults::standardFilePath(), QStringLiteral("/tmp/config/com.example.daemon/defaults.conf"));
    }
    // The display name is absent here, so the ".." comes from the identifier, which shows that the
    // fallback passes through the same check.
    ScopedMainBundle bundle(bundleNamed(std::nullopt, QStringLiteral("..")));
    try {
        UserDefaults::standardFilePath();
        ADD_FAILURE() << "not refused";
    } catch (const FolderError& refused) {
        EXPECT_NE(std::string(refused.what()).find("bundle identifier"), std::string::npos) << refused.what();
    }
}

// Folders we make are private (the XDG rule); a folder already there keeps its mode, whatever it is.
TEST(StandardFoldersTest, MakePrivateFoldersMakesOnlyWhatIsMissingAndChangesNoExistingMode) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString open = dir.filePath("open");
    ASSERT_TRUE(QDir().mkdir(open));
    // The mode is set explicitly because the one mkdir gives depends on the process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    const QString target = open + "/made/also made";

    QString error;
    ASSERT_TRUE(StandardFolders::makePrivateFolders(target, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(open), 0755u);
    // Both missing levels must be private, not just the last one, while the existing parent above
    // them stays at 0755.
    EXPECT_EQ(modeOf(open + "/made"), 0700u);
    EXPECT_EQ(modeOf(target), 0700u);
    // Again: nothing to do, nothing changed.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0750), 0);
    // The mode was changed to 0750 just before, so a second call that forced 0700 on an existing
    // folder would be noticed.
    EXPECT_TRUE(StandardFolders::makePrivateFolders(target, &error));
    EXPECT_EQ(modeOf(target), 0750u);

    // A link to a folder is a folder there (the user's own arrangement), and is followed, not changed.
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(open, link));
    EXPECT_TRUE(StandardFolders::makePrivateFolders(link + "/through", &error)) << error.toStdString();
    // Looking under the real folder and not through the link proves that the new folder was made
    // in the link's target.
    EXPECT_TRUE(QFileInfo(open + "/through").isDir());
    EXPECT_EQ(modeOf(open), 0755u);

    // A file in the way, and a relative path, are errors.
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_FALSE(StandardFolders::makePrivateFolders(dir.filePath("file/sub"), &error));
    EXPECT_TRUE(error.contains("not a folder")) << error.toStdString();
    EXPECT_FALSE(StandardFolders::makePrivateFolders(QStringLiteral("relative/folder"), &error));
    // A relative path would have been made below the working folder, so its first component must
    // not exist there.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));
}

TEST(BundleTest, ApplicationFacts) {
    const auto app = platform::Bundle::application();
    EXPECT_EQ(app.displayName(), QStringLiteral("Ovelta Vidmixer"));
    // The version and the resource folder may differ between builds, so they only have to be
    // present, while the display name is fixed because it also names folders on disk.
    EXPECT_FALSE(app.version().isEmpty());
    EXPECT_FALSE(app.resourceFolder().isEmpty());
}
