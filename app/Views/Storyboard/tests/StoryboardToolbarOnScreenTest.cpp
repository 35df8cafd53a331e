// The add-input toolbar in a real window under the test X server, with a movie input selected: what a person sees.
// With VIDMIXER_SCREENSHOTS set to a folder, the window is saved there as "storyboard-toolbar.png".

#include "app/Views/Storyboard/tests/ToolbarFixture.h"

#include "app/Views/Storyboard/ToolbarIconButton.h"
#include "app/Views/Transport/TransportControls.h"
#include "app/Views/Workspace/WorkspaceSlots.h"
#include "app/Views/Workspace/WorkspaceView.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"

#include "Platform/Movie/testing/PatternMovie.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>

namespace toolbar_tests {
namespace {

// How long the X server and its window manager may take to show a window: far above the usual, which a loaded
// machine may stretch to seconds.
constexpr int kWindowWait = 30000;

class StoryboardToolbarOnScreen : public ToolbarFixture {};

TEST_F(StoryboardToolbarOnScreen, AMovieSelected) {
    platform::testing::PatternMovieSpec spec;
    spec.frameCount = 150; // five seconds
    const QString path = folder.filePath(QStringLiteral("clip.mov"));
    platform::testing::writePatternMovie(path, spec);
    const auto movie = std::make_shared<AVFURLAssetStream>(QStringLiteral("Clip"), QUrl::fromLocalFile(path));
    cameras->connect(QStringLiteral("cam"), QStringLiteral("Camera"));
    scenes->dispatch(SceneListActions::SceneAction{selectedScene(), SceneActions::AddStream{movie, true}});
    movie->observableState()->playheadPosition.set(platform::MediaTime::makeWithSeconds(2, 600));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Toolbar"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(8, 8, 8, 8);
    makeToolbar();
    column->addWidget(toolbar.get());
    // The fixture owns the toolbar: the window must not delete it.
    const std::unique_ptr<QObject, void (*)(QObject*)> giveBack(toolbar.get(),
                                                                [](QObject* bar) { bar->setParent(nullptr); });
    window.resize(900, 48);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowWait));
    QTest::qWait(100);

    TransportView* transport = toolbar->transport();
    ASSERT_EQ(transport->buttons().size(), 2u);
    EXPECT_EQ(transport->buttons()[1]->part().label, QStringLiteral("Play"));
    EXPECT_EQ(transport->positionText()->text(), QStringLiteral("00:02 / 00:05"));
    EXPECT_NEAR(transport->slider()->value(), TransportView::kSliderSteps * 2 / 5, 1);

    // Every icon is drawn: its grey shows inside its square (thin lines only nearly cover a pixel).
    const QImage shot = window.grab().toImage();
    for (const StoryboardToolbarButton* button : toolbar->buttons()) {
        const QRect square(button->mapTo(&window, QPoint(0, 0)) * shot.devicePixelRatio(),
                           button->size() * shot.devicePixelRatio());
        const QColor grey = button->iconColor();
        bool found = false;
        for (int y = square.top(); y <= square.bottom() && !found; ++y)
            for (int x = square.left(); x <= square.right() && !found; ++x)
                found = std::abs(shot.pixelColor(x, y).red() - grey.red()) <= 24 &&
                        std::abs(shot.pixelColor(x, y).blue() - grey.blue()) <= 24;
        EXPECT_TRUE(found) << button->iconName().toStdString();
    }

    if (const QByteArray saveTo = qgetenv("VIDMIXER_SCREENSHOTS"); !saveTo.isEmpty())
        shot.save(QString::fromLocal8Bit(saveTo) + QStringLiteral("/storyboard-toolbar.png"));
}

TEST_F(StoryboardToolbarOnScreen, InstalledItStandsOverTheStoryboardOfTheWorkspace) {
    installStoryboardToolbar();
    struct PutBack {
        ~PutBack() { WorkspaceSlots::shared() = WorkspaceSlots::defaults(); }
    } putBack;
    WorkspaceView workspace(scenes, videoSettingsSlice(store), uiStateSlice(store), recordingSlice(store));
    workspace.resize(1200, 400);
    workspace.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&workspace, kWindowWait));
    QTest::qWait(100);

    const auto* bar = workspace.findChild<StoryboardToolbarView*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->sceneSelected()) << "the workspace's scene list has a selected scene";
    // The whole row: the transport bar is centred in what the add-input buttons leave.
    const QWidget* row = workspace.findChild<QWidget*>(QStringLiteral("storyboardToolbarRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_GT(bar->width(), row->width() / 2);

    if (const QByteArray saveTo = qgetenv("VIDMIXER_SCREENSHOTS"); !saveTo.isEmpty())
        workspace.grab().save(QString::fromLocal8Bit(saveTo) + QStringLiteral("/workspace-toolbar.png"));
}

} // namespace
} // namespace toolbar_tests
