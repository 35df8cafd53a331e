/*
 * Checks the lookups of Workspace, DesktopEntry and IconTheme against one fixed tree of desktop
 * entries, MIME caches and icons. The shared fixture has that tree made before the first lookup,
 * and the tests then only read it. Most tests run a table of cases through a single function and
 * compare an optional result, so "nothing found" has to come back as nullopt and not as an empty
 * string or list. Expected paths are put together from the sandbox's folders at run time, because
 * its root is a temporary folder.
 */
#include "Platform/Workspace/Workspace.h"

#include "Platform/Workspace/DesktopEntry.h"
#include "Platform/Workspace/IconTheme.h"
#include "Platform/Workspace/tests/WorkspaceSandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::Workspace;
using testing_support::XdgSandbox;

namespace {

class WorkspaceLookups : public ::testing::Test {
protected:
    // The result is dropped because the effect is what counts: GoogleTest runs this before the
    // suite's first test, so the XDG variables are set and the files written before any lookup.
    static void SetUpTestSuite() { testing_support::workspaceSandbox(); }
    // Each test gets a new fixture object, but this binds to the one tree of the process, so
    // making later fixtures writes nothing.
    const XdgSandbox& sandbox = testing_support::workspaceSandbox();
};

} // namespace

TEST_F(WorkspaceLookups, PathForApplicationTable) {
    struct Case {
        const char* what;
        QString id;
        std::optional<QString> expected;
    };
    // The refused rows fail for different reasons. hidden.desktop exists with a program that runs,
    // broken.desktop is not hidden but names a missing program, and "viewer" and
    // "vendor/editor.desktop" would reach real files if a suffix were added or the id were taken
    // as a relative path.
    const std::vector<Case> cases = {
        {"user entry", QStringLiteral("viewer.desktop"), sandbox.applications() + QStringLiteral("/viewer.desktop")},
        {"entry in a sub-folder: '/' becomes '-'", QStringLiteral("vendor-editor.desktop"),
         sandbox.applications() + QStringLiteral("/vendor/editor.desktop")},
        {"system entry", QStringLiteral("browser.desktop"),
         sandbox.systemApplications() + QStringLiteral("/browser.desktop")},
        {"unknown id", QStringLiteral("nobody.desktop"), std::nullopt},
        {"hidden entry counts as deleted", QStringLiteral("hidden.desktop"), std::nullopt},
        {"program missing", QStringLiteral("broken.desktop"), std::nullopt},
        {"no .desktop suffix", QStringLiteral("viewer"), std::nullopt},
        {"a path is no id", QStringLiteral("vendor/editor.desktop"), std::nullopt},
        {"empty id", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        // Names the row in a failure's message; EXPECT rather than ASSERT lets the remaining rows
        // run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Workspace::pathForApplication(c.id), c.expected);
    }
}

TEST_F(WorkspaceLookups, DesktopEntryIdForPathTable) {
    struct Case {
        const char* what;
        QString path;
        std::optional<QString> expected;
    };
    // The id comes from the path below the applications folder, with '/' turned into '-'. The
    // unclean row must be cleaned first: "vendor/../vendor//editor.desktop" becomes
    // "vendor/editor.desktop" and then "vendor-editor.desktop". The sandbox writes neither
    // tool.desktop nor notes.txt, so those rows expect an answer for files it did not make.
    const std::vector<Case> cases = {
        {"user folder", sandbox.applications() + QStringLiteral("/viewer.desktop"), QStringLiteral("viewer.desktop")},
        {"sub-folder", sandbox.applications() + QStringLiteral("/vendor/editor.desktop"),
         QStringLiteral("vendor-editor.desktop")},
        {"unclean path", sandbox.applications() + QStringLiteral("/vendor/../vendor//editor.desktop"),
         QStringLiteral("vendor-editor.desktop")},
        {"system folder", sandbox.systemApplications() + QStringLiteral("/browser.desktop"),
         QStringLiteral("browser.desktop")},
        {"outside the applications folders: the file name", QStringLiteral("/opt/x/tool.desktop"),
         QStringLiteral("tool.desktop")},
        {"not a desktop entry name", sandbox.applications() + QStringLiteral("/notes.txt"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Workspace::desktopEntryIdForPath(c.path), c.expected);
    }
}

// Goes from id to path to entry and back to the id. The file's own name is only "editor.desktop",
// so the check fails if loading takes the id from the file name without its sub-folder.
TEST_F(WorkspaceLookups, EntryReadThroughAnIdCarriesThatId) {
    const auto path = Workspace::pathForApplication(QStringLiteral("vendor-editor.desktop"));
    ASSERT_TRUE(path.has_value());
    const auto entry = platform::DesktopEntry::load(*path);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->id, QStringLiteral("vendor-editor.desktop"));
}

TEST_F(WorkspaceLookups, ApplicationsForContentTypeTable) {
    struct Case {
        const char* what;
        QString type;
        std::optional<QStringList> expected;
    };
    // For text/plain the user cache lists viewer, vendor-editor and hidden, and the system cache
    // lists broken; dropping the last two leaves the expected pair, whose order is compared too.
    // No cache names text/x-csrc: its link to text/plain comes from the system's MIME database.
    const std::vector<Case> cases = {
        {"registered type; hidden and broken entries left out", QStringLiteral("text/plain"),
         QStringList{"viewer.desktop", "vendor-editor.desktop"}},
        {"a sub-type finds the handlers of its parent", QStringLiteral("text/x-csrc"),
         QStringList{"viewer.desktop", "vendor-editor.desktop"}},
        {"one handler", QStringLiteral("image/png"), QStringList{"viewer.desktop"}},
        {"no handler", QStringLiteral("application/x-no-such-type"), std::nullopt},
        {"empty type", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Workspace::applicationIdsForContentType(c.type), c.expected);
    }
}

TEST_F(WorkspaceLookups, ApplicationsForURLSchemeTable) {
    const QString viewer = sandbox.applications() + QStringLiteral("/viewer.desktop");
    const QString browser = sandbox.systemApplications() + QStringLiteral("/browser.desktop");
    struct Case {
        const char* what;
        QString scheme;
        std::optional<QStringList> expected;
    };
    // Unlike the content type lookup, this one gives paths, not ids. Both caches register https,
    // so its rows also fix the order of the folders; http is registered only in the system one.
    const std::vector<Case> cases = {
        {"https: user folder first", QStringLiteral("https"), QStringList{viewer, browser}},
        {"scheme in capitals", QStringLiteral("HTTPS"), QStringList{viewer, browser}},
        {"http", QStringLiteral("http"), QStringList{browser}},
        {"no handler", QStringLiteral("gopher"), std::nullopt},
        {"empty scheme", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Workspace::applicationPathsForURLScheme(c.scheme), c.expected);
    }
}

TEST_F(WorkspaceLookups, IconsNeedNoGuiApplication) {
    // A plain QCoreApplication: the theme is read from its files all the same.
    const QImage viewer =
        Workspace::iconForApplication(sandbox.applications() + QStringLiteral("/viewer.desktop"), QSize(64, 64));
    // An ASSERT, since the pixel read below needs an image of that size. The icon file is 48
    // pixels wide and of one colour, so enlarging it to 64 leaves the centre's colour as it was.
    ASSERT_EQ(viewer.size(), QSize(64, 64));
    EXPECT_EQ(viewer.pixelColor(32, 32), testing_support::kViewerIconColor);
    const QImage plain =
        Workspace::iconForApplication(sandbox.applications() + QStringLiteral("/plain.desktop"), QSize(64, 64));
    EXPECT_EQ(plain, Workspace::genericApplicationIcon(QSize(64, 64)));
}

TEST_F(WorkspaceLookups, ThemeFolderBestFittingTheSizeTable) {
    struct Case {
        int side;
        QColor expected;
    };
    // "sized" exists only at 16 and 48, so the colour tells which file was used. For 20 the
    // distances are 4 and 28, giving the small one; for 40 they are 24 and 8, giving the large
    // one.
    const std::vector<Case> cases = {
        {16, testing_support::kSmallColor},  // made for the size
        {48, testing_support::kLargeColor},  // made for the size
        {20, testing_support::kSmallColor},  // nearest
        {40, testing_support::kLargeColor},  // nearest
        {256, testing_support::kLargeColor}, // nearest, scaled up
        {1, testing_support::kSmallColor},   // nearest, scaled down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        const std::optional<QString> file = platform::IconTheme::iconFile(QStringLiteral("sized"), c.side);
        ASSERT_TRUE(file.has_value());
        const QImage image = platform::IconTheme::image(QStringLiteral("sized"), QSize(c.side, c.side));
        ASSERT_EQ(image.size(), QSize(c.side, c.side));
        EXPECT_EQ(image.pixelColor(c.side / 2, c.side / 2), c.expected);
    }
    EXPECT_FALSE(platform::IconTheme::iconFile(QStringLiteral("no-such-icon"), 48).has_value());
    // Joined to the theme's folder, this name would lead to the existing sized.png, so it must be
    // refused for being a path and not for lack of a file.
    EXPECT_FALSE(platform::IconTheme::iconFile(QStringLiteral("../hicolor/48x48/apps/sized"), 48).has_value());
    EXPECT_TRUE(platform::IconTheme::image(QStringLiteral("sized"), QSize(0, 0)).isNull());
}

TEST_F(WorkspaceLookups, ApplicationNameForWindowClassTable) {
    struct Case {
        const char* what;
        QString windowClass;
        std::optional<QString> expected;
    };
    // The rows fix an order of precedence. "classymain" gives "Classy" through StartupWMClass
    // although classymain.desktop, named "Impostor", has that id, and "Viewer" gives
    // viewer.desktop before org.other.Viewer.desktop. Last parts and program names count only when
    // a single application fits, so "Twin" and "true" find nothing.
    const std::vector<Case> cases = {
        {"StartupWMClass", QStringLiteral("ClassyMain"), QStringLiteral("Classy")},
        {"StartupWMClass in another case, before an entry whose id matches", QStringLiteral("classymain"),
         QStringLiteral("Classy")},
        {"id without .desktop, any case", QStringLiteral("VIEWER"), QStringLiteral("Viewer")},
        {"id of an entry in a sub-folder", QStringLiteral("vendor-editor"), QStringLiteral("Editor")},
        {"system entry", QStringLiteral("browser"), QStringLiteral("Browser")},
        {"the whole id is no class", QStringLiteral("viewer.desktop"), std::nullopt},
        {"hidden entry", QStringLiteral("hidden"), std::nullopt},
        {"program missing", QStringLiteral("broken"), std::nullopt},
        {"no entry", QStringLiteral("nobody"), std::nullopt},
        {"empty class", QString(), std::nullopt},
        {"an empty Name is no name: the class stands", QStringLiteral("Nameless"), std::nullopt},
        {"escapes in the Name as written", QStringLiteral("multiline"), QStringLiteral("First\nSecond\tTab\x07")},
        {"a huge Name", QStringLiteral("hugename"), QString(100000, QLatin1Char('N'))},
        {"a huge class", QString(100000, QLatin1Char('w')), QStringLiteral("Long Class")},
        {"one of a crowd", QStringLiteral("crowdclass123"), QStringLiteral("Crowd 123")},
        {"the last part of a reverse-DNS id", QStringLiteral("Reader"), QStringLiteral("Page Reader")},
        {"the program's name", QStringLiteral("pagereader"), QStringLiteral("Page Reader")},
        {"the program's name in another case", QStringLiteral("Pagereader"), QStringLiteral("Page Reader")},
        {"a whole id before another's last part", QStringLiteral("Viewer"), QStringLiteral("Viewer")},
        {"a last part two applications have names neither", QStringLiteral("Twin"), std::nullopt},
        {"a program many entries run names none of them", QStringLiteral("true"), std::nullopt},
        {"a middle part of an id is no class", QStringLiteral("example"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Workspace::applicationNameForWindowClass(c.windowClass), c.expected);
    }
}

TEST_F(WorkspaceLookups, ApplicationNamesForWindowClassesFromManyThreadsAtOnce) {
#if defined(__SANITIZE_THREAD__)
    // GLib's slice allocator passes list memory between threads under locks ThreadSanitizer cannot see, so every
    // walk of a list GIO returned looks like a race here. The lookups keep no state of their own.
    GTEST_SKIP() << "GLib's allocator is opaque to ThreadSanitizer";
#endif
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &wrong] {
            // The starts 0 to 5 differ and the step is 37, so no two threads ask for the same
            // class. Thread 0 takes 0, 37 and so on up to 296, and the six make 52 lookups
            // together.
            for (int i = t; i < testing_support::kCrowd; i += 37) {
                const std::optional<QString> name =
                    Workspace::applicationNameForWindowClass(QStringLiteral("CrowdClass%1").arg(i));
                // An empty optional is unequal to any string, so a lookup that finds nothing
                // counts as wrong as well.
                if (name != QStringLiteral("Crowd %1").arg(i))
                    ++wrong;
            }
        });
    }
    // Every thread must be joined before the count is read and before `wrong`, which they hold by
    // reference, goes away; destroying a thread still joinable would end the process.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
