// Where the workspace window opens on the test services' X server with its window manager, in a temporary home:
// its whole frame, title bar included, as the window manager reports it, lies on a screen, at the first start (at
// the corner of the main screen's usable area) and after a saved frame, which is kept when it lies on a screen and
// brought back onto the screen when it does not.
#include "app/tests/ManagedFrame.h"
#include "app/tests/ShellRunFixture.h"

#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Properties/Properties.h"
#include "app/Views/Scene/ScenesListEditor.h"
#include "app/Views/Scene/SingleSceneEditor.h"
#include "app/Views/Storyboard/StoryboardToolbarView.h"
#include "app/Views/Storyboard/StoryboardView.h"
#include "app/Views/Workspace/GeneralWindowController.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace {

using namespace mbw;
using namespace std::chrono_literals;
using mbw::shell_run::screenshotFolder;
using mbw::shell_run::turnUntil;
using shell_tests::ManagedFrame;
using shell_tests::screenHolding;

// A frame as QWidget::saveGeometry() writes it (version 3), for a window whose content lay at `content`.
QByteArray savedFrame(const QRect& content) {
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    const QRect frame = content.adjusted(-1, -20, 1, 5);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << content << qint32(0) << quint8(0)
           << quint8(0) << qint32(QGuiApplication::primaryScreen()->geometry().width()) << content;
    return saved;
}

struct PlacementCase {
    const char* name;
    // The content's place in the saved frame; none: nothing saved.
    std::optional<QRect> saved;
    // A first run moves the frame here and quits; the second is checked.
    std::optional<QPoint> movedInAFirstRun;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class WhereTheWorkspaceOpens : public ShellRunFixture, public ::testing::WithParamInterface<PlacementCase> {
protected:
    void SetUp() override {
        ShellRunFixture::SetUp();
        // The program's panes, as main() installs them: the window has its real size.
        installStoryboardToolbar();
        installStoryboard();
        installScenesList();
        installSingleSceneEditor();
        installProperties();
        installPickers();
    }

    void TearDown() override {
        ShellRunFixture::TearDown();
        WorkspaceSlots::shared() = WorkspaceSlots::defaults();
    }

    KeyAndMainWindow* workspaceWindow() const {
        const auto controller = WorkspaceController::shared();
        return controller ? controller->window() : nullptr;
    }

    // The frame once the window manager has decorated the shown window, it is as `expected` says (a loaded machine
    // may take seconds to get there) and it has stopped moving.
    QRect settledFrame(const std::function<bool(const QRect&)>& expected) {
        EXPECT_TRUE(turnUntil([&] { return workspaceWindow() && workspaceWindow()->isVisible(); }))
            << "the workspace was never shown";
        const auto window = xcb_window_t(workspaceWindow()->winId());
        EXPECT_TRUE(turnUntil([&] { return wm.decorated(window); })) << "the workspace was never framed";
        return wm.settledWhere(window, expected);
    }

    ManagedFrame wm;
};

TEST_P(WhereTheWorkspaceOpens, WithItsWholeFrameOnTheScreen) {
    const PlacementCase& c = GetParam();
    ASSERT_TRUE(wm.isConnected());
    const QRect main = QGuiApplication::primaryScreen()->availableGeometry();
    if (c.saved)
        QSettings().setValue(GeneralWindowController::frameAutosaveName(QStringLiteral("Workspace")),
                             savedFrame(*c.saved));
    std::optional<QRect> kept;
    if (c.movedInAFirstRun) {
        start();
        settledFrame([](const QRect& frame) { return screenHolding(frame) != nullptr; });
        workspaceWindow()->move(*c.movedInAFirstRun);
        kept = settledFrame([&](const QRect& frame) { return frame.topLeft() == *c.movedInAFirstRun; });
        ASSERT_EQ(kept->topLeft(), *c.movedInAFirstRun);
        ASSERT_EQ(quitInTheEventLoop(), 0);
        endProcess();
    }

    start();
    const QRect frame = settledFrame([&](const QRect& placed) {
        if (kept)
            return placed == *kept;
        if (!c.saved)
            return placed.topLeft() == main.topLeft();
        return screenHolding(placed) != nullptr;
    });
    EXPECT_NE(screenHolding(frame), nullptr) << frame.x() << ", " << frame.y() << " " << frame.width() << " x "
                                             << frame.height();
    // Qt hears of the last move in its own time.
    EXPECT_TRUE(turnUntil([&] { return workspaceWindow()->frameGeometry() == frame; }))
        << "Qt knows the frame the window manager reports; Qt has " << workspaceWindow()->frameGeometry().x() << ", "
        << workspaceWindow()->frameGeometry().y();
    if (!c.saved && !kept) {
        EXPECT_EQ(frame.topLeft(), main.topLeft()) << "a new window opens at the corner";
    }
    if (kept) {
        EXPECT_EQ(frame, *kept) << "a saved frame on the screen stays as saved";
    }
    if (c.saved) {
        // Like the frame, Qt hears of the size the window manager gave in its own time.
        EXPECT_TRUE(turnUntil([&] { return workspaceWindow()->geometry().size() == c.saved->size(); }))
            << "the saved size is kept; Qt has " << workspaceWindow()->geometry().width() << " x "
            << workspaceWindow()->geometry().height();
    }
    QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    picture.save(screenshotFolder() + QStringLiteral("/workspace-opens-") + QString::fromLatin1(c.name) +
                 QStringLiteral(".png"));
}

INSTANTIATE_TEST_SUITE_P(
    , WhereTheWorkspaceOpens,
    ::testing::Values(PlacementCase{"first_start", std::nullopt, std::nullopt},
                      PlacementCase{"saved_on_the_screen", std::nullopt, QPoint(240, 160)},
                      PlacementCase{"saved_off_every_screen", QRect(-4000, -3000, 1000, 700), std::nullopt},
                      PlacementCase{"saved_above_the_screen", QRect(300, -200, 1000, 700), std::nullopt},
                      PlacementCase{"saved_past_its_bottom_right", QRect(1500, 800, 1000, 700), std::nullopt}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

} // namespace
