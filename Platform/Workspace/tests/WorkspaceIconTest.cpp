/*
 * Looks up icons for desktop entries in a sandbox tree and judges the images by size and pixel
 * colour. The fixture gets the tree and turns relative names into entry paths, which the tests
 * hand to the workspace lookups. Entries that yield no icon are compared with the generic one. The
 * last test asks the icon theme directly and changes Qt's theme name, which the whole process
 * shares, so it has to put the name back.
 */
#include "Platform/Workspace/Workspace.h"

#include "Platform/Workspace/IconTheme.h"

#include "Platform/Workspace/tests/WorkspaceSandbox.h"

#include <QIcon>

#include <gtest/gtest.h>

using platform::Workspace;
using testing_support::XdgSandbox;

namespace {

class WorkspaceIcons : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::workspaceSandbox(); }
    QString entry(const char* relative) const { return sandbox.applications() + QLatin1Char('/') + QLatin1String(relative); }
    const XdgSandbox& sandbox = testing_support::workspaceSandbox();
};

} // namespace

TEST_F(WorkspaceIcons, IconsAtAGivenSizeTable) {
    struct Case {
        const char* what;
        QString entry;
        std::optional<QColor> centre; // absent: the generic icon
    };
    const std::vector<Case> cases = {
        {"theme icon, scaled up from 48", entry("viewer.desktop"), testing_support::kViewerIconColor},
        {"theme icon named with its extension", entry("suffixed.desktop"), testing_support::kViewerIconColor},
        {"icon given as a file path", entry("vendor/editor.desktop"), testing_support::kEditorIconColor},
        {"icon in a pixmaps folder", entry("legacy.desktop"), testing_support::kLegacyIconColor},
        {"entry without an icon", entry("plain.desktop"), std::nullopt},
        {"no entry at that path", entry("nothing-here.desktop"), std::nullopt},
    };
    // The viewer's own icon is 48 pixels wide, so 96 has it scaled up and 16 scaled down.
    for (const QSize size : {QSize(96, 96), QSize(16, 16)}) {
        const QImage generic = Workspace::genericApplicationIcon(size);
        ASSERT_EQ(generic.size(), size);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            const QImage icon = Workspace::iconForApplication(c.entry, size);
            // Fatal, because the centre below is worked out from the requested size: (48, 48) for
            // 96, (8, 8) for 16.
            ASSERT_EQ(icon.size(), size);
            if (c.centre) {
                EXPECT_EQ(icon.pixelColor(size.width() / 2, size.height() / 2), *c.centre);
            } else {
                EXPECT_EQ(icon, generic);
            }
        }
    }
}

TEST_F(WorkspaceIcons, WithoutASizeAnIconKeepsItsOwn) {
    EXPECT_EQ(Workspace::iconForApplication(entry("viewer.desktop")).size(), QSize(48, 48));
    EXPECT_EQ(Workspace::iconForApplication(entry("vendor/editor.desktop")).size(), QSize(32, 32));
    EXPECT_EQ(Workspace::iconForApplication(entry("plain.desktop")).size(), QSize(128, 128));
}

TEST_F(WorkspaceIcons, GenericIconIsVisibleAndAnEmptySizeGivesNoImage) {
    const QImage generic = Workspace::genericApplicationIcon(QSize(64, 64));
    EXPECT_GT(generic.pixelColor(32, 32).alpha(), 0);
    EXPECT_EQ(generic.pixelColor(0, 0).alpha(), 0); // transparent corners
    EXPECT_TRUE(Workspace::genericApplicationIcon(QSize(0, 10)).isNull());
    // An explicit QSize() is invalid and gives a null image, whereas leaving the argument out
    // gives the icon's own size.
    EXPECT_TRUE(Workspace::iconForApplication(entry("viewer.desktop"), QSize()).isNull());
}

TEST_F(WorkspaceIcons, TheDesktopThemeAndWhatItInheritsComeBeforeHicolor) {
    // An invalid colour stands for no image found, so a missing icon can't pass for a coloured
    // one.
    const auto centre = [](const QString& name) {
        const QImage image = platform::IconTheme::image(name, QSize(48, 48));
        return image.isNull() ? QColor() : image.pixelColor(24, 24);
    };
    // The offscreen platform names no theme: hicolor alone.
    ASSERT_TRUE(QIcon::themeName().isEmpty());
    EXPECT_EQ(centre(QStringLiteral("styled")), testing_support::kHicolorColor);
    EXPECT_FALSE(centre(QStringLiteral("inherited")).isValid());

    // Must follow the two checks above, which show what hicolor gives alone: "styled" then changes
    // colour and "inherited" appears.
    QIcon::setThemeName(QStringLiteral("Sandbox"));
    EXPECT_EQ(centre(QStringLiteral("styled")), testing_support::kSandboxColor);
    EXPECT_EQ(centre(QStringLiteral("inherited")), testing_support::kParentColor);
    EXPECT_EQ(centre(QStringLiteral("sized")), testing_support::kLargeColor); // still found in hicolor
    // Reached even when a check above fails, since EXPECT doesn't leave the test.
    QIcon::setThemeName(QString());
}
