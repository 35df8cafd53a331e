// The state inspector in a real window on the X server: the top of the tree is in view and readable, and it
// follows a change while shown. With MBW_SCREENSHOT_DIR set, the window is saved there as "state-inspector.png".

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Views/Helpers/DataView.h"
#include "app/Views/Helpers/WorldDataView.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

namespace mbw {
namespace {

// How long the X server and its window manager may take to show a window: far above the usual, which a loaded
// machine may stretch to seconds.
constexpr int kWindowWait = 30000;

class InspectorOnScreenTest : public store_tests::AppStoreFixture {};

TEST_F(InspectorOnScreenTest, TheTopOfTheTreeIsInViewAndFollowsChanges) {
    auto store = makeStore(twoScenes());
    WorldDataView inspector(store->worldSlice());
    inspector.setWindowTitle(QStringLiteral("State"));
    inspector.resize(420, 520);
    inspector.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector, kWindowWait));
    auto* tree = inspector.findChild<DataView*>();
    ASSERT_NE(tree, nullptr);
    EXPECT_GE(tree->font().pointSizeF(), 8.0) << "readable";

    QTreeWidgetItem* root = tree->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) {
        const QRect row = tree->visualItemRect(root->child(i));
        EXPECT_TRUE(tree->viewport()->rect().contains(row.topLeft())) << root->child(i)->text(0).toStdString();
        if (root->child(i)->text(0) == QStringLiteral("scenes"))
            break; // what follows is long
    }

    store->dispatch(OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{QStringLiteral("Interview")}));
    clock.settle();
    QApplication::processEvents();
    EXPECT_FALSE(tree->findItems(QStringLiteral("name: Interview"), Qt::MatchExactly | Qt::MatchRecursive).isEmpty());

    if (const QByteArray folder = qgetenv("MBW_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        inspector.screen()->grabWindow(inspector.winId()).save(
            QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("state-inspector.png")));
    }
}

} // namespace
} // namespace mbw
