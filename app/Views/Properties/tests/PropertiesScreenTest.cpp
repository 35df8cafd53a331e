// The properties pane in a real window under the test X server, with the fonts a user has: the scene rows' controls
// line up on the shared label column, and the pane's parts fit its minimum width. With VIDMIXER_SCREENSHOTS set to a
// folder, the pane is saved there as "properties.png".

#include "PropertiesFixture.h"

#include "app/Views/Helpers/WrappedColorWell.h"
#include "app/Views/Properties/PropertiesState.h"
#include "app/Views/Properties/PropertyRows.h"

#include "MBWVideo2/Audio/AudioLevelView.h"

#include "Platform/Capture/FakeCaptureDeviceRegistry.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <map>
#include <optional>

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get(), kWindowManagerWait));
    // Resized only once the window manager has framed the window: until then it may answer the first size after a
    // later request, and that size would stand.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->frameGeometry() != pane->geometry(); }, kWindowManagerWait));
    for (const int width : {300, 700}) {
        SCOPED_TRACE(width);
        pane->resize(width, 720);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (pane->width() != width) // a late answer to an earlier request: ask again
                    pane->resize(width, 720);
                return pane->width() == width;
            },
            kWindowManagerWait))
            << "the pane is " << pane->width() << " wide, at least " << pane->minimumSizeHint().width();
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

// In the workspace the pane scrolls up and down only, and widens to what its content needs at the least: a
// microphone of a usual name gets the room for all of it, and one with a long name is cut short in the menu's title
// and widens the pane no further, its rows (its meter, the scene's name field) staying within the pane's width rather
// than pushing past its right edge where they cannot be seen.
TEST_F(PropertiesOnScreen, ALongMicrophoneNameIsCutShortRatherThanWideningThePane) {
    const QString usual = QStringLiteral("Sine source at 440 Hz");
    const QString name = QStringLiteral("Built-in Audio Analog Stereo Microphone of the Docking Station");
    const auto microphones = std::make_shared<platform::FakeCaptureDeviceRegistry>();
    microphones->add(platform::FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:sine"), usual));
    microphones->add(platform::FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:long"), name));
    const QString huge = QString(name + QLatin1Char(' ')).repeated(8).trimmed();
    microphones->add(platform::FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:huge"), huge));
    platform::CaptureDeviceRegistry::setCurrent(microphones);
    const auto restore = qScopeGuard([] { platform::CaptureDeviceRegistry::setCurrent(nullptr); });
    WorldState state = twoScenes();
    state.scenes.setSelectedScene(state.scenes.scenes.front());
    state.ui.recordPropertiesShowing = true;
    makeStore(state);
    makePane();
    QScrollArea window; // as the workspace holds the pane
    window.setFrameShape(QFrame::NoFrame);
    window.setWidgetResizable(true);
    window.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    window.setWidget(pane.release());
    // As the workspace keeps its pane: at least 320 wide, and as wide as the content needs at the least.
    const auto keepRoom = [&] {
        settle();
        QTest::qWait(50);
        window.resize(std::max(320, window.widget()->minimumSizeHint().width()), 900);
        settle();
        QTest::qWait(50);
    };
    keepRoom();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowManagerWait));
    settle();
    auto* menu = window.findChild<QToolButton*>(QStringLiteral("microphoneMenu"));
    auto* field = window.findChild<StringProperty*>();
    ASSERT_TRUE(menu && field);
    const auto rightEdge = [&](const QWidget* widget) {
        return widget->mapTo(window.viewport(), QPoint(widget->width(), 0)).x();
    };
    ASSERT_LE(rightEdge(field->field()), window.viewport()->width()) << "the pane fits with \"None\"";
    const auto choose = [&](const QString& title) {
        Q_EMIT menu->menu()->aboutToShow();
        QAction* entry = nullptr;
        for (QAction* action : menu->menu()->actions())
            if (action->text() == title)
                entry = action;
        ASSERT_NE(entry, nullptr) << title.toStdString();
        entry->trigger();
        keepRoom();
        ASSERT_EQ(menu->text(), title);
    };

    choose(usual);
    EXPECT_GE(menu->width(), menu->sizeHint().width()) << "a usual name is shown whole";

    std::optional<int> longWidth;
    for (const QString& title : {name, huge}) {
        SCOPED_TRACE(title.size());
        choose(title);
        const int room = window.viewport()->width();
        if (longWidth) {
            EXPECT_EQ(window.width(), *longWidth) << "a longer name widens the pane no further";
        }
        longWidth = window.width();
        EXPECT_LE(rightEdge(window.findChild<AudioLevelView*>(QStringLiteral("microphoneLevel"))), room);
        EXPECT_LE(rightEdge(field->field()), room);
        EXPECT_LT(menu->width(), menu->sizeHint().width()) << "the title is cut short";
    }
}

} // namespace
} // namespace properties_tests
