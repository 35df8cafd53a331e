/*
 * Checks how application names and ids are read: from the process's main bundle, from desktop
 * entry files, and from ids of installed entries. The tests are mostly tables, with each row's
 * description put in a trace so that a failure names its row. One fixture swaps the main bundle
 * and puts it back; the other writes entry files to a temporary folder and collects log lines.
 * Since the collector keeps its lines from row to row, log checks compare counts taken before and
 * after a call.
 */
#include "MBWShared2/Apps/BundleExtensions.h"

#include "MBWShared2/Apps/tests/AppsSandbox.h"
#include "Platform/Foundation/Bundle.h"
#include "testing/ScopedEnvironment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using mbw::BundleExtensions;
using testing_support::CapturedLog;
using testing_support::XdgSandbox;

namespace {

// The main bundle belongs to the whole process, so a test that replaces it would change what later
// tests see. The fixture therefore puts the earlier one back after each test, also when an
// assertion ended the body early.
class MainBundle : public ::testing::Test {
protected:
    void TearDown() override { platform::Bundle::setMain(previous); }
    // Only the display name varies between rows; identifier, version and the empty resource path
    // stay constant, so a changed result can come only from the name.
    static platform::Bundle bundleNamed(std::optional<QString> name) {
        return platform::Bundle(std::move(name), QStringLiteral("test.apps"), QStringLiteral("1"), QString());
    }
    // Read while the fixture is being constructed, which is before the test body can call setMain.
    // Reading it later would save the replacement instead.
    const platform::Bundle previous = platform::Bundle::main();
};

// Desktop entries in a folder of their own, read as files (no registry involved).
class EntryFiles : public ::testing::Test {
protected:
    // Writes the text exactly as given, valid or not, and returns the file's URL. Reusing a name
    // within one test names the same path again.
    QUrl entry(const QString& name, const QByteArray& text) {
        const QString path = folder.filePath(name);
        XdgSandbox::write(path, text);
        return QUrl::fromLocalFile(path);
    }
    QTemporaryDir folder;
    std::shared_ptr<mbw::Logger> logger = mbw::Logging::loggerWithID("apps.test");
    // Built from logger, so it must stay declared after it: members are initialised in the order
    // of declaration.
    CapturedLog log{logger};
};

} // namespace

// A missing display name and an empty one must stay distinct. With nullopt the result is
// "<Unknown>", or "Fallback" when that default is passed; with QString() the optional holds a
// value, so the empty string comes back and the default is ignored.
TEST_F(MainBundle, ApplicationNameTable) {
    struct Case {
        const char* what;
        std::optional<QString> displayName;
        std::optional<QString> fromMainBundle;
        QString name;
        QString withDefault;
    };
    const std::vector<Case> cases = {
        {"display name", QStringLiteral("Ovelta Vidmixer"), QStringLiteral("Ovelta Vidmixer"),
         QStringLiteral("Ovelta Vidmixer"), QStringLiteral("Ovelta Vidmixer")},
        {"no display name", std::nullopt, std::nullopt, QStringLiteral("<Unknown>"), QStringLiteral("Fallback")},
        {"an empty display name is still a name", QString(), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the three calls below, which take no bundle and read the one set here.
        platform::Bundle::setMain(bundleNamed(c.displayName));
        EXPECT_EQ(BundleExtensions::appNameFromMainBundle(), c.fromMainBundle);
        EXPECT_EQ(BundleExtensions::applicationName(), c.name);
        EXPECT_EQ(BundleExtensions::applicationName(QStringLiteral("Fallback")), c.withDefault);
    }
}

TEST_F(EntryFiles, NameOfAppTable) {
    struct Case {
        const char* what;
        QString file;
        std::optional<QByteArray> text; // absent: no file
        std::optional<QString> expected;
        const char* logged; // the warning's telling part, or null for none
    };
    const std::vector<Case> cases = {
        {"Name wins over GenericName", QStringLiteral("both.desktop"),
         QByteArray("[Desktop Entry]\nType=Application\nName=Shown\nGenericName=Generic\n"), QStringLiteral("Shown"),
         nullptr},
        {"Name only", QStringLiteral("name.desktop"), QByteArray("[Desktop Entry]\nType=Application\nName=Only\n"),
         QStringLiteral("Only"), nullptr},
        {"GenericName only", QStringLiteral("generic.desktop"),
         QByteArray("[Desktop Entry]\nType=Application\nGenericName=Text Editor\n"), QStringLiteral("Text Editor"),
         nullptr},
        {"neither name", QStringLiteral("none {} %s.desktop"),
         QByteArray("[Desktop Entry]\nType=Application\nExec=/bin/true\n"), std::nullopt,
         ". No Name/GenericName in desktop entry: {Exec = /bin/true; Type = Application}"},
        {"no file", QStringLiteral("missing.desktop"), std::nullopt, std::nullopt,
         ". Cannot load a desktop entry at: "},
        {"not a desktop entry", QStringLiteral("notes.desktop"), QByteArray("plain text\n"), std::nullopt,
         ". Cannot load a desktop entry at: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row without text gets a URL inside the folder but no file is written, which gives the
        // missing-file case a path that is certain not to exist.
        const QUrl url = c.text ? entry(c.file, *c.text) : QUrl::fromLocalFile(folder.filePath(c.file));
        // Earlier rows may already have logged, so the row is judged by how many lines it adds to
        // this count.
        const std::size_t before = log.lines().size();
        EXPECT_EQ(BundleExtensions::nameOfApp(url, logger), c.expected);
        const std::vector<std::string> lines = log.lines();
        if (!c.logged) {
            EXPECT_EQ(lines.size(), before);
            continue;
        }
        // Stops the test on a mismatch, because the checks below read lines.back(), which needs at
        // least one line and must be this row's own.
        ASSERT_EQ(lines.size(), before + 1);
        // Outside text (the file name holds "{}" and "%s") is an argument: it appears as written.
        const std::string expected = "Cannot find app name for: " + url.toString().toStdString() + c.logged;
        EXPECT_NE(lines.back().find(expected), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("[warning]"), std::string::npos) << lines.back();
        // And without a logger nothing is written.
        EXPECT_EQ(BundleExtensions::nameOfApp(url, nullptr), c.expected);
        EXPECT_EQ(log.lines().size(), before + 1);
    }
}

// The lookup goes from the exact locale to its language and then to the plain key. For de_AT there
// is no Name[de_AT], so Name[de] gives "Betrachter"; for it there is no translation at all, so
// Name gives "Viewer".
TEST_F(EntryFiles, NameOfAppIsLocalisedAsTheEntryGivesIt) {
    const QUrl url = entry(QStringLiteral("viewer.desktop"),
                           "[Desktop Entry]\nType=Application\nName=Viewer\nName[de]=Betrachter\nName[fr_CA]=Visionneuse\n");
    struct Case {
        const char* language;
        QString expected;
    };
    for (const Case& c : {Case{"de", QStringLiteral("Betrachter")}, Case{"fr_CA", QStringLiteral("Visionneuse")},
                          Case{"de_AT", QStringLiteral("Betrachter")}, Case{"it", QStringLiteral("Viewer")}}) {
        SCOPED_TRACE(c.language);
        // Lives for one pass of the loop, so the language is set before nameOfApp reads the entry
        // and does not outlast the row.
        testing_support::ScopedEnvironment language("LANGUAGE", c.language);
        EXPECT_EQ(BundleExtensions::nameOfApp(url, logger), c.expected);
    }
}

// An id depends on both location and content. Below the applications folder the relative path is
// used with slashes turned into hyphens, so tools/kit.desktop becomes tools-kit.desktop; elsewhere
// the file name serves. A proper name is not enough: junk.desktop has the right suffix but gives
// no id because it does not parse.
TEST_F(EntryFiles, BundleIDIsTheDesktopEntryIdTable) {
    const XdgSandbox& sandbox = testing_support::appsSandbox();
    const QString inSubfolder = sandbox.applications() + QStringLiteral("/tools/kit.desktop");
    struct Case {
        const char* what;
        QUrl url;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"installed", QUrl::fromLocalFile(sandbox.applications() + QStringLiteral("/full.desktop")),
         QStringLiteral("full.desktop")},
        {"installed in a sub-folder", QUrl::fromLocalFile(inSubfolder), QStringLiteral("tools-kit.desktop")},
        {"outside the applications folders: the file name",
         entry(QStringLiteral("loose.desktop"), "[Desktop Entry]\nType=Application\nName=Loose\n"),
         QStringLiteral("loose.desktop")},
        {"not named .desktop", entry(QStringLiteral("loose.txt"), "[Desktop Entry]\nType=Application\nName=Loose\n"),
         std::nullopt},
        {"unreadable", entry(QStringLiteral("junk.desktop"), "junk\n"), std::nullopt},
        {"no file", QUrl::fromLocalFile(folder.filePath(QStringLiteral("none.desktop"))), std::nullopt},
        {"not a file URL", QUrl(QStringLiteral("https://example.com/full.desktop")), std::nullopt},
    };
    // One count covers the whole table: no row may add a line to this log, including those that
    // yield no id.
    const std::size_t before = log.lines().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BundleExtensions::bundleID(c.url), c.expected);
    }
    EXPECT_EQ(log.lines().size(), before);
}

TEST_F(EntryFiles, NameOfAppWithBundleIDTable) {
    // Called for its effect, not its result: the installed entries that the rows look up by id
    // come from this tree.
    testing_support::appsSandbox();
    struct Case {
        const char* what;
        QString id;
        std::optional<QString> expected;
        // Number of lines the row adds. An id that is not installed adds none, while an entry that
        // is found but has no name adds one, so the log tells the two nullopt results apart.
        std::size_t logged;
    };
    const std::vector<Case> cases = {
        {"installed", QStringLiteral("full.desktop"), QStringLiteral("Full App"), 0},
        {"installed, GenericName only", QStringLiteral("genericonly.desktop"), QStringLiteral("Generic Only"), 0},
        {"installed without a name: the no-name line", QStringLiteral("nameless.desktop"), std::nullopt, 1},
        {"not installed: nothing logged", QStringLiteral("nobody.desktop"), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = log.lines().size();
        EXPECT_EQ(BundleExtensions::nameOfAppWithBundleID(c.id, logger), c.expected);
        EXPECT_EQ(log.lines().size(), before + c.logged);
    }
}
