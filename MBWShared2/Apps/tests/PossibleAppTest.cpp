/*
 * Checks how an application's description is built from an installed id or from the location of
 * its desktop entry, and when two descriptions are equal. The fixture takes installed entries from
 * the shared sandbox and collects the general log, because the factory calls take no logger. Both
 * routes must lead to the same value for the same application, and both give nothing when the
 * entry has no name. The equality test needs neither sandbox nor files and builds its values by
 * hand.
 */
#include "MBWShared2/Apps/PossibleApp.h"

#include "MBWShared2/Apps/tests/AppsSandbox.h"
#include "Platform/Workspace/Workspace.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using mbw::PossibleApp;
using testing_support::CapturedLog;
using testing_support::XdgSandbox;

namespace {

class PossibleApps : public ::testing::Test {
protected:
    // Forms the URL from the sandbox's path without checking that the file exists, so a mistyped
    // name would show up as an application that is not found.
    QUrl installed(const char* file) const {
        return QUrl::fromLocalFile(sandbox.applications() + QLatin1Char('/') + QLatin1String(file));
    }
    // Declared before the collector and so initialised first: the tree is in place before
    // collecting starts.
    const XdgSandbox& sandbox = testing_support::appsSandbox();
    CapturedLog general{mbw::Shared2::general()};
};

} // namespace

// The side is compared as a floating-point number; the pixel sizes expected elsewhere in these
// tests are the same value as whole numbers, 96 by 96.
TEST_F(PossibleApps, IconSideIs96) {
    EXPECT_EQ(PossibleApp::appIconSize(), 96.0);
}

TEST_F(PossibleApps, FromAnInstalledIdCarriesItsIdNameLocationAndIcon) {
    const std::optional<PossibleApp> app = PossibleApp::fromBundleID(QStringLiteral("full.desktop"));
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->bundleID, QStringLiteral("full.desktop"));
    EXPECT_EQ(app->name, QStringLiteral("Full App"));
    EXPECT_EQ(app->urlToApp, installed("full.desktop"));
    // Asserted because the next two checks dereference the icon. The point (48, 48) is the middle
    // of the 96 by 96 image.
    ASSERT_TRUE(app->icon.has_value());
    EXPECT_EQ(app->icon->size(), QSize(96, 96));
    EXPECT_EQ(app->icon->pixelColor(48, 48), testing_support::kFullIconColor);

    // The same application found from its location is the same value.
    EXPECT_EQ(PossibleApp::fromURLToApp(installed("full.desktop")), app);
    // Covers both calls above: describing an application that is complete writes nothing to the
    // general log.
    EXPECT_TRUE(general.lines().empty());
}

// Both ids yield no application, so the log line is what tells the causes apart. An id that is not
// installed is worth a debug line only, while an installed entry without a name gives a warning
// that includes its URL.
TEST_F(PossibleApps, FromBundleIDFailuresTable) {
    struct Case {
        const char* what;
        QString id;
        std::string logged; // the line on Shared2.general
    };
    const std::vector<Case> cases = {
        {"not installed: the debug line", QStringLiteral("nobody.desktop"),
         "[debug] Cannot find path for app with bundle ID: nobody.desktop"},
        {"no name: the no-name warning", QStringLiteral("nameless.desktop"),
         "[warning] Cannot find app name for: " + installed("nameless.desktop").toString().toStdString() +
             ". No Name/GenericName in desktop entry: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = general.lines().size();
        EXPECT_FALSE(PossibleApp::fromBundleID(c.id).has_value());
        const std::vector<std::string> lines = general.lines();
        // Exactly one new line is required. The assertion also makes sure that lines.back() exists
        // and belongs to this row.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
    }
}

TEST_F(PossibleApps, FromURLToAppTable) {
    // A folder outside the sandbox, removed when the test ends. Entries in it can be described
    // from their location although they are not installed.
    QTemporaryDir elsewhere;
    const QString loose = elsewhere.filePath(QStringLiteral("loose.desktop"));
    XdgSandbox::write(loose, "[Desktop Entry]\nType=Application\nName=Loose\nExec=/bin/true\n");
    // Has the same text as loose.desktop, so the suffix is the only reason for its rejection:
    // without .desktop there is no id, and without an id there is no application.
    const QString wrongName = elsewhere.filePath(QStringLiteral("loose.entry"));
    XdgSandbox::write(wrongName, "[Desktop Entry]\nType=Application\nName=Loose\nExec=/bin/true\n");
    struct Case {
        const char* what;
        QUrl url;
        std::optional<QString> id; // absent: no application
        std::optional<QString> name;
    };
    const std::vector<Case> cases = {
        {"GenericName only", installed("genericonly.desktop"), QStringLiteral("genericonly.desktop"),
         QStringLiteral("Generic Only")},
        {"outside the applications folders", QUrl::fromLocalFile(loose), QStringLiteral("loose.desktop"),
         QStringLiteral("Loose")},
        {"no name", installed("nameless.desktop"), std::nullopt, std::nullopt},
        {"no desktop-entry id", QUrl::fromLocalFile(wrongName), std::nullopt, std::nullopt},
        {"no file", QUrl::fromLocalFile(elsewhere.filePath(QStringLiteral("gone.desktop"))), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<PossibleApp> app = PossibleApp::fromURLToApp(c.url);
        // Ends the test if the two disagree, because the checks after the loop's early exit
        // dereference the expected id.
        ASSERT_EQ(app.has_value(), c.id.has_value());
        if (!app)
            continue;
        EXPECT_EQ(app->bundleID, *c.id);
        EXPECT_EQ(app->name, c.name);
        // The URL is kept as it was passed in, also for an entry outside the applications folders.
        EXPECT_EQ(app->urlToApp, c.url);
        // Neither names an icon: the generic one, at the grid's size.
        EXPECT_EQ(app->icon, platform::Workspace::genericApplicationIcon(QSize(96, 96)));
    }
}

// Each unequal row changes one field of the base, so a comparison that forgot that field would
// fail on its row. Absent fields have rows of their own, since nullopt against a value must also
// count as different.
TEST(PossibleAppEquality, FieldByFieldTable) {
    QImage icon(4, 4, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    // Has pixel memory separate from icon, so its row passes only if images are compared by
    // content and not by identity.
    QImage samePixels(4, 4, QImage::Format_ARGB32);
    samePixels.fill(Qt::red);
    QImage otherPixels(4, 4, QImage::Format_ARGB32);
    otherPixels.fill(Qt::blue);
    const QUrl at = QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/a.desktop"));
    const QUrl elsewhere = QUrl::fromLocalFile(QStringLiteral("/opt/a.desktop"));
    const PossibleApp base{QStringLiteral("a.desktop"), QStringLiteral("A"), icon, at};
    struct Case {
        const char* what;
        PossibleApp other;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same image object", {QStringLiteral("a.desktop"), QStringLiteral("A"), icon, at}, true},
        {"icons with equal pixels", {QStringLiteral("a.desktop"), QStringLiteral("A"), samePixels, at}, true},
        {"only urlToApp differs", {QStringLiteral("a.desktop"), QStringLiteral("A"), icon, elsewhere}, false},
        {"only urlToApp absent", {QStringLiteral("a.desktop"), QStringLiteral("A"), icon, std::nullopt}, false},
        {"bundle id differs", {QStringLiteral("b.desktop"), QStringLiteral("A"), icon, at}, false},
        {"name differs", {QStringLiteral("a.desktop"), QStringLiteral("B"), icon, at}, false},
        {"name absent", {QStringLiteral("a.desktop"), std::nullopt, icon, at}, false},
        {"icon pixels differ", {QStringLiteral("a.desktop"), QStringLiteral("A"), otherPixels, at}, false},
        {"icon absent", {QStringLiteral("a.desktop"), QStringLiteral("A"), std::nullopt, at}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base == c.other, c.equal);
        // Repeats the comparison with the sides exchanged, as equality must not depend on which
        // value stands on the left.
        EXPECT_EQ(c.other == base, c.equal);
    }
    // Absent on both sides counts as equal.
    const PossibleApp bare{QStringLiteral("a.desktop"), std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(bare, (PossibleApp{QStringLiteral("a.desktop"), std::nullopt, std::nullopt, std::nullopt}));
}
