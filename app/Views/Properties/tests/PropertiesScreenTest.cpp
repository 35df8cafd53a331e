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

#include <map>

namespace properties_tests {
namespace {

constexpr int kWindowManagerWait = 30000; // far above the usual; a loaded machine holds the server back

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

// The recording settings' rows keep their labels in the shared column however wide the pane is: "Video Size:" and
// "Frame Rate:" end where "Mic Device:" and the scene's "Name:" end.
TEST_F(PropertiesOnScreen, TheRecordingSettingsRowsKeepToTheLabelColumnInAWidePane) {
    WorldState state = twoScenes();
    state.scenes.setSelectedScene(state.scenes.scenes.front());
    state.ui.recordPropertiesShowing = true;
    makeStore(state);
    makePane();
    pane->setWindowTitle(QStringLiteral("Properties"));
    pane->resize(300, 720);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get(), kWindowManagerWait));
    for (const int width : {300, 700}) {
        SCOPED_TRACE(width);
        pane->resize(width, 720);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->width() == width; }, kWindowManagerWait));
        settle();
        QTest::qWait(100);
        std::map<QString, int> labelEnds;
        for (QLabel* label : pane->findChildren<QLabel*>())
            if (label->isVisible() && label->text().endsWith(QLatin1Char(':')))
                labelEnds[label->text()] = label->mapTo(pane.get(), QPoint(label->width(), 0)).x();
        for (const QString& row : {QStringLiteral("Video Size:"), QStringLiteral("Frame Rate:"),
                                   QStringLiteral("Mic Device:"), QStringLiteral("Name:")})
            ASSERT_TRUE(labelEnds.count(row)) << row.toStdString();
        const int column = labelEnds.at(QStringLiteral("Name:"));
        for (const auto& [text, end] : labelEnds)
            EXPECT_EQ(end, column) << text.toStdString();
        if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty())
            pane->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/properties-%1.png").arg(width));
    }
}

} // namespace
} // namespace properties_tests
