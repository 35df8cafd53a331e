// The properties pane in a real window under the test X server, with the fonts a user has: the scene rows' controls
// line up on the shared label column, and the pane's parts fit its minimum width. With VIDMIXER_SCREENSHOTS set to a
// folder, the pane is saved there as "properties.png".

#include "PropertiesFixture.h"

#include "app/Views/Helpers/WrappedColorWell.h"
#include "app/Views/Properties/PropertiesState.h"
#include "app/Views/Properties/PropertyRows.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace properties_tests {
namespace {

constexpr int kWindowManagerWait = 5000;

class PropertiesOnScreen : public PropertiesFixture {};

TEST_F(PropertiesOnScreen, ThePaneOfAWindowInputLinesUpItsRows) {
    WorldState state = twoScenes();
    state.scenes.scenes.front().selectedStreamID = a->id();
    state.scenes.scenes.front().color = QColor(QStringLiteral("#3b7dd8"));
    state.scenes.setSelectedScene(state.scenes.scenes.front());
    makeStore(state);
    makePane();
    pane->setWindowTitle(QStringLiteral("Properties"));
    pane->resize(300, 620); // the workspace's narrowest pane
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get(), kWindowManagerWait));
    settle();

    auto* name = pane->findChild<StringProperty*>();
    auto* colour = pane->findChild<ColourProperty*>();
    ASSERT_TRUE(name && colour);
    const int fieldX = name->field()->mapTo(pane.get(), QPoint()).x();
    EXPECT_EQ(colour->well()->mapTo(pane.get(), QPoint()).x(), fieldX) << "the controls start on one line";
    EXPECT_GE(name->label()->width(), name->label()->fontMetrics().horizontalAdvance(name->label()->text()));
    EXPECT_EQ(name->label()->width(), colour->label()->width());
    EXPECT_GE(PropertiesState::shared()->maxLabelWidth(), colour->label()->sizeHint().width());
    // Nothing runs past the pane's right edge.
    EXPECT_LE(name->field()->mapTo(pane.get(), QPoint()).x() + name->field()->width(), pane->width());
    EXPECT_EQ(name->field()->text(), QStringLiteral("One"));

    if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty()) {
        QTest::qWait(100);
        pane->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/properties.png"));
    }
}

} // namespace
} // namespace properties_tests
