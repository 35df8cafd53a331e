// A window's frame, title bar included, put where it was asked to be (placeFrame, and a controller's first show) on
// the test services' X server with its window manager, read back from the server on a connection of the test's own.
#include "WindowTestSupport.h"

#include "app/Views/Workspace/GeneralWindowController.h"
#include "app/tests/ManagedFrame.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

namespace window_tests {
namespace {

using shell_tests::ManagedFrame;

bool onAScreen(const QRect& frame, bool whole);

class FrameKeeping : public WindowTest {
protected:
    // Where the window manager has the window once it rests.
    QRect settled(QWidget* window) const { return wm.settled(xcb_window_t(window->winId())); }
    // Where it rests once the window manager has it at `wanted`, which may take a loaded machine seconds.
    QRect settledAt(QWidget* window, const QRect& wanted) const {
        return wm.settledAt(xcb_window_t(window->winId()), wanted, kWindowManagerWait);
    }
    // Where it rests once the window manager has it whole in some screen's usable area.
    QRect settledWholeOnAScreen(QWidget* window) const {
        return wm.settledWhere(
            xcb_window_t(window->winId()), [](const QRect& frame) { return onAScreen(frame, true); },
            kWindowManagerWait);
    }

    // Shows the window, expects its frame, once rested, whole in some screen's usable area, and closes it.
    void expectShownWholeOnAScreen(GeneralWindowController& controller) const {
        controller.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window(), kWindowManagerWait));
        const QRect frame = settledWholeOnAScreen(controller.window());
        EXPECT_TRUE(onAScreen(frame, true)) << testing::PrintToString(frame);
        controller.close();
        settleEvents();
    }

    // The next start: the window of `name` made again from what was saved and shown; where its frame rests (once
    // `expected` holds of it, or after the window manager's wait), none when nothing was restored or it was not shown.
    std::optional<QRect> frameAtTheNextStart(const QString& name,
                                             const std::function<bool(const QRect&)>& expected) const {
        const auto controller = GeneralWindowController::makeWindowController<GeneralWindowController>(
            name, new QWidget, std::make_shared<WindowEventData>(), nullptr, StyleMask::standard);
        if (!controller->window()->frameRestored())
            return std::nullopt;
        controller->showWindow();
        if (!QTest::qWaitForWindowExposed(controller->window(), kWindowManagerWait))
            return std::nullopt;
        const QRect frame = wm.settledWhere(xcb_window_t(controller->window()->winId()), expected, kWindowManagerWait);
        controller->close();
        settleEvents();
        return frame;
    }

    ManagedFrame wm;
};

TEST_F(FrameKeeping, AWindowGetsTheFrameItAskedForWithOrWithoutDecorations) {
    ASSERT_TRUE(wm.isConnected());
    struct Case {
        const char* name;
        Qt::WindowFlags flags;
    };
    const QRect wanted(240, 180, 500, 400);
    for (const Case& c : {Case{"decorated", Qt::Window}, Case{"frameless", Qt::Window | Qt::FramelessWindowHint},
                          Case{"left alone", Qt::Window | Qt::BypassWindowManagerHint}}) {
        SCOPED_TRACE(c.name);
        QWidget window(nullptr, c.flags);
        placeFrame(&window, wanted);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowManagerWait));
        EXPECT_EQ(settledAt(&window, wanted), wanted);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry() == wanted; }, kWindowManagerWait))
            << "Qt has " << testing::PrintToString(window.frameGeometry());
    }
}

// Waiting for the window manager counts from the latest show: hidden before it was framed, the window is placed
// when shown again, however much later.
TEST_F(FrameKeeping, AWindowHiddenBeforeItWasFramedIsPlacedWhenShownAgain) {
    ASSERT_TRUE(wm.isConnected());
    const QRect wanted(240, 180, 500, 400);
    QWidget window(nullptr, Qt::Window);
    placeFrame(&window, wanted);
    window.show();
    window.hide();
    QTest::qWait(10500); // past the keeper's patience
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wm.decorated(xcb_window_t(window.winId())); }, kWindowManagerWait));
    EXPECT_EQ(settledAt(&window, wanted), wanted);
}

TEST_F(FrameKeeping, AWindowGoneWhileItsFrameIsKeptTakesItsKeeperAlong) {
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        auto* window = new QWidget(nullptr, Qt::Window);
        placeFrame(window, QRect(100 + 10 * i, 100, 300, 200));
        window->show();
        QTest::qWait(15 * i);
        if (i % 2)
            window->windowHandle()->destroy(); // the native window only: the keeper goes on looking
        QTest::qWait(120);
        delete window;
    }
    settleEvents();
    QTest::qWait(200);
}

// A frame as QWidget::saveGeometry() writes it (version 3) for a window without decorations at `frame`.
QByteArray savedFrame(const QRect& frame) {
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << frame << qint32(0) << quint8(0) << quint8(0)
           << qint32(QGuiApplication::primaryScreen()->geometry().width()) << frame;
    return saved;
}

// The presentation's strip has no title bar: a frame saved reaching past the screen's corner comes back onto it
// all the same.
TEST_F(FrameKeeping, AFramelessWindowSavedPartlyOffTheScreenComesBackOntoIt) {
    ASSERT_TRUE(wm.isConnected());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect saved(room.right() - 300, room.bottom() - 100, 600, 300);
    QSettings().setValue(GeneralWindowController::frameAutosaveName(QStringLiteral("Strip")), savedFrame(saved));
    const auto strip = GeneralWindowController::makeWindowController<GeneralWindowController>(
        QStringLiteral("Strip"), new QWidget, std::make_shared<WindowEventData>(), nullptr, StyleMask::resizableOnly);
    ASSERT_TRUE(strip->window()->frameRestored());
    strip->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(strip->window(), kWindowManagerWait));
    const auto backOnIt = [&](const QRect& placed) { return room.contains(placed) && placed.size() == saved.size(); };
    const QRect frame = wm.settledWhere(xcb_window_t(strip->window()->winId()), backOnIt, kWindowManagerWait);
    EXPECT_TRUE(room.contains(frame)) << testing::PrintToString(frame);
    EXPECT_EQ(frame.size(), saved.size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->window()->frameGeometry() == frame; }, kWindowManagerWait))
        << "Qt has " << testing::PrintToString(strip->window()->frameGeometry());
}

// A frame as QWidget::saveGeometry() writes it (version 3): normal frame and contents at `content`, saved on a screen
// `screenWidth` wide; Qt itself refuses it when that width is more than a quarter off the screen's now.
QByteArray savedOn(const QRect& content, int screenWidth) {
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << content << content << qint32(0) << quint8(0) << quint8(0)
           << qint32(screenWidth) << content;
    return saved;
}

// Qt's own path (the same width) and the fallback (another width) alike: no restored window may come back where
// no screen shows it, however it is shown afterwards.
struct SavedWidth {
    const char* name;
    int factor; // saved screen width, in halves of the screen's width now
};
constexpr SavedWidth kSavedWidths[] = {{"same width", 2}, {"another width", 4}};

// Whether some screen's usable area holds all of `frame` (whole) or some of it.
bool onAScreen(const QRect& frame, bool whole) {
    for (const QScreen* screen : QGuiApplication::screens())
        if (whole ? screen->availableGeometry().contains(frame) : screen->availableGeometry().intersects(frame))
            return true;
    return false;
}

// A saved size as large as the usable area is bounded to it: the frame, title bar included, must fit in it, on Qt's
// own path and on the fallback alike.
TEST_F(FrameKeeping, AFrameSavedLargerThanTheScreenFitsItsUsableArea) {
    ASSERT_TRUE(wm.isConnected());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    for (const SavedWidth& c : kSavedWidths) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Large%1").arg(c.factor);
        QSettings().setValue(GeneralWindowController::frameAutosaveName(name),
                             savedOn(QRect(room.topLeft(), room.size()), screen.width() * c.factor / 2));
        const auto controller = GeneralWindowController::makeWindowController<GeneralWindowController>(
            name, new QWidget, std::make_shared<WindowEventData>(), nullptr, StyleMask::standard);
        ASSERT_TRUE(controller->window()->frameRestored());
        expectShownWholeOnAScreen(*controller);
    }
}

// Windows of their own (the pickers, the inspection windows) that reach below the screen once decorated: a frame
// saved as its content (a quit before the window manager framed it) as tall as the usable area, one placed low, and
// one wider than the screen. Kept within the usable area, the whole frame shows, buttons at its bottom included.
TEST_F(FrameKeeping, AWindowKeptWithinTheUsableAreaShowsWholeThereHoweverItWasPlaced) {
    ASSERT_TRUE(wm.isConnected());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QRect content;
        bool saved;
    };
    for (const Case& c : {
             Case{"saved as tall as the screen", QRect(room.right() + 1 - room.width() / 4, room.top(),
                                                        room.width() / 4, room.height()), true},
             Case{"placed low", QRect(room.left() + 100, room.bottom() + 1 - 385, 600, 400), false},
             Case{"wider than the screen", QRect(room.left(), room.top() + 50, room.width() + 200, 300), false},
         }) {
        SCOPED_TRACE(c.name);
        QWidget window(nullptr, Qt::Window);
        if (c.saved)
            ASSERT_TRUE(restoreSavedFrame(&window, savedOn(c.content, screen.width())));
        else
            window.setGeometry(c.content);
        keepWithinUsableArea(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowManagerWait));
        const QRect frame = settled(&window);
        EXPECT_TRUE(room.contains(frame)) << testing::PrintToString(frame) << " in " << testing::PrintToString(room);
        window.close();
        settleEvents();
    }
}

// Shown whole near the screen's bottom or right edge, then made larger by its content (a picker's section that
// appears): it comes back within the usable area, its buttons on the screen.
TEST_F(FrameKeeping, AWindowItsContentMakesLargerStaysWithinTheUsableArea) {
    ASSERT_TRUE(wm.isConnected());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QPoint at;
        QSize growth;
    };
    for (const Case& c : {
             Case{"taller, low on the screen", QPoint(room.left() + 100, room.bottom() + 1 - 350), QSize(0, 300)},
             Case{"wider, by the right edge", QPoint(room.right() + 1 - 550, room.top() + 100), QSize(300, 0)},
         }) {
        SCOPED_TRACE(c.name);
        QWidget window(nullptr, Qt::Window);
        auto* layout = new QVBoxLayout(&window);
        auto* content = new QWidget(&window);
        content->setMinimumSize(400, 200);
        layout->addWidget(content);
        window.setGeometry(QRect(c.at, QSize(400, 200)));
        keepWithinUsableArea(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowManagerWait));
        const QRect placed = settled(&window);
        ASSERT_TRUE(room.contains(placed)) << testing::PrintToString(placed);
        const QSize larger = placed.size() + c.growth;
        content->setMinimumSize(content->size() + c.growth);
        const QRect frame = wm.settledWhere(
            xcb_window_t(window.winId()),
            [larger](const QRect& at) {
                return at.width() >= larger.width() && at.height() >= larger.height() && onAScreen(at, true);
            },
            kWindowManagerWait);
        EXPECT_GE(frame.width(), larger.width()) << testing::PrintToString(frame);
        EXPECT_GE(frame.height(), larger.height()) << testing::PrintToString(frame);
        EXPECT_TRUE(room.contains(frame)) << testing::PrintToString(frame) << " in " << testing::PrintToString(room);
        window.close();
        settleEvents();
    }
}

// Coordinates at the ends of int (a damaged or hostile settings file) with a size that fits: the window still
// comes back on a screen.
TEST_F(FrameKeeping, AFrameSavedAtTheEndsOfIntComesBackOnAScreen) {
    ASSERT_TRUE(wm.isConnected());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect corners[] = {QRect(QPoint(2147483647 - 499, 2147483647 - 379), QSize(500, 380)),
                             QRect(QPoint(-2147483647 - 1, -2147483647 - 1), QSize(500, 380)),
                             QRect(QPoint(70000, 70000), QSize(500, 380))};
    int i = 0;
    for (const QRect& corner : corners)
        for (const SavedWidth& c : kSavedWidths) {
            SCOPED_TRACE(testing::Message() << c.name << " " << testing::PrintToString(corner));
            const QString name = QStringLiteral("Ends%1").arg(i++);
            QSettings().setValue(GeneralWindowController::frameAutosaveName(name),
                                 savedOn(corner, screen.width() * c.factor / 2));
            const auto controller = GeneralWindowController::makeWindowController<GeneralWindowController>(
                name, new QWidget, std::make_shared<WindowEventData>(), nullptr, StyleMask::standard);
            if (!controller->window()->frameRestored())
                continue; // refused: the first size, which is fine
            expectShownWholeOnAScreen(*controller);
        }
}

// The frame at the start of what QWidget::saveGeometry() wrote.
QRect frameIn(const QByteArray& saved) {
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame;
    stream >> magic >> major >> minor >> frame;
    return frame;
}

// Shown and hidden again and again before the window manager has framed it: the last show still brings a frame saved
// reaching off the screen back onto it.
TEST_F(FrameKeeping, AWindowShownAndHiddenInQuickSuccessionStillComesBackOntoTheScreen) {
    ASSERT_TRUE(wm.isConnected());
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen->availableGeometry();
    const QRect saved(room.right() - 300, room.top() + 200, 600, 300);
    for (const SavedWidth& c : kSavedWidths) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Flicker%1").arg(c.factor);
        QSettings().setValue(GeneralWindowController::frameAutosaveName(name),
                             savedOn(saved, screen->geometry().width() * c.factor / 2));
        const auto controller = GeneralWindowController::makeWindowController<GeneralWindowController>(
            name, new QWidget, std::make_shared<WindowEventData>(), nullptr, StyleMask::standard);
        ASSERT_TRUE(controller->window()->frameRestored());
        for (int i = 0; i < 12; ++i) {
            controller->showWindow();
            QTest::qWait(i * 7 % 40);
            controller->window()->hide();
            QTest::qWait(i % 3 * 5);
        }
        controller->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window(), kWindowManagerWait));
        const QRect frame = settledWholeOnAScreen(controller->window());
        EXPECT_TRUE(onAScreen(frame, true)) << testing::PrintToString(frame);
        // What a save would keep now is that frame. (Qt's own view of the decorations may stay one it read while
        // the window manager was still framing the window; the save reads them from X.)
        const auto saved = [&] { return savedFrameOf(*controller->window()); };
        EXPECT_TRUE(QTest::qWaitFor([&] { return saved() && frameIn(*saved()) == frame; }, kWindowManagerWait))
            << "a save keeps " << (saved() ? testing::PrintToString(frameIn(*saved())) : std::string("nothing yet"))
            << ", the window manager has " << testing::PrintToString(frame);
        controller->close();
        settleEvents();
    }
}

// A save just after a show, whether or not the window manager has framed the window yet, never takes the content for
// a decorated window's frame (the window would come back moved by its decorations), and once the window rests the
// frame on the screen is saved, by itself when the save was put off. A window without decorations has nothing to wait
// for.
TEST_F(FrameKeeping, AFrameSavedBeforeTheWindowIsFramedLeavesTheOneSavedBefore) {
    ASSERT_TRUE(wm.isConnected());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect content(room.left() + 200, room.top() + 120, 640, 400);
    const QRect frame = content.adjusted(-1, -20, 1, 1);
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << content << qint32(0) << quint8(0) << quint8(0)
           << qint32(QGuiApplication::primaryScreen()->geometry().width()) << content;
    struct Case {
        const char* name;
        StyleMask style;
        bool decorated;
    };
    for (const Case& c :
         {Case{"titled", StyleMask::standard, true}, Case{"frameless", StyleMask::resizableOnly, false}}) {
        SCOPED_TRACE(c.name);
        const QString key = GeneralWindowController::frameAutosaveName(QStringLiteral("Quick%1").arg(c.decorated));
        QSettings().setValue(key, saved);
        const auto controller = GeneralWindowController::makeWindowController<GeneralWindowController>(
            QStringLiteral("Quick%1").arg(c.decorated), new QWidget, std::make_shared<WindowEventData>(), nullptr,
            c.style);
        KeyAndMainWindow* window = controller->window();
        ASSERT_TRUE(window->frameRestored());
        controller->showWindow();
        // Put off when Qt knows no decorations yet either; else Qt's frame (as restored) is saved at once.
        const bool putOff = !savedFrameOf(*window).has_value();
        window->saveFrame();
        const QByteArray early = QSettings().value(key).toByteArray();
        if (c.decorated) {
            if (early != saved) {
                EXPECT_NE(frameIn(early), window->geometry()) << "the content saved for the frame";
            }
        } else {
            EXPECT_EQ(frameIn(early), window->geometry());
        }

        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWindowManagerWait));
        const QRect placed = settled(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry() == placed; }, kWindowManagerWait));
        // A save put off is not dropped: it is made once the window is framed, half a second on the test's clock
        // after it was asked for.
        if (putOff) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    clock.advance(std::chrono::milliseconds(500));
                    return frameIn(QSettings().value(key).toByteArray()) == placed;
                },
                kWindowManagerWait))
                << testing::PrintToString(frameIn(QSettings().value(key).toByteArray()));
        }
        window->saveFrame();
        EXPECT_EQ(frameIn(QSettings().value(key).toByteArray()), placed);
        controller->close();
        settleEvents();
    }
}

// A save just after a later show (a closed window opened again; its keeper ended with its first show) comes before
// the window manager has framed the window again: the window opens again where it was, and comes back there at the
// next start.
TEST_F(FrameKeeping, AWindowOpenedAgainAndSavedAtOnceComesBackWhereItWas) {
    ASSERT_TRUE(wm.isConnected());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect content(room.left() + 200, room.top() + 120, 640, 400);
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << content << content << qint32(0) << quint8(0)
           << quint8(0) << qint32(QGuiApplication::primaryScreen()->geometry().width()) << content;
    struct Case {
        const char* name;
        bool restored; // else a new window, at the corner of the usable area
    };
    for (const Case& c : {Case{"restored", true}, Case{"new", false}}) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Reopened%1").arg(c.restored);
        const QString key = GeneralWindowController::frameAutosaveName(name);
        if (c.restored)
            QSettings().setValue(key, saved);
        else
            QSettings().remove(key);
        QRect placed;
        {
            const auto controller = GeneralWindowController::makeWindowController<GeneralWindowController>(
                name, new QWidget, std::make_shared<WindowEventData>(), nullptr, StyleMask::standard);
            KeyAndMainWindow* window = controller->window();
            controller->showWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWindowManagerWait));
            placed = settled(window);
            ASSERT_NE(placed, window->geometry()) << "decorated";
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry() == placed; }, kWindowManagerWait));
            // Whether the window manager frames the window before the save asks X is a race: a few closes and
            // opens.
            for (int i = 0; i < 6; ++i) {
                SCOPED_TRACE(i);
                window->hide();
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return !wm.decorated(xcb_window_t(window->winId())); }, kWindowManagerWait));
                settleEvents();
                controller->showWindow();
                window->saveFrame(); // a quit now
                ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWindowManagerWait));
                EXPECT_EQ(settledAt(window, placed), placed) << "opened again elsewhere";
            }
            controller->close();
            settleEvents();
        }
        EXPECT_EQ(frameAtTheNextStart(name, [&](const QRect& frame) { return frame == placed; }), placed);
    }
}

// Without a frame keeper (pickers, the permission window, an inspection window with a saved frame) a save just
// after the show, restored at the next start, brings the window back where it was shown.
TEST_F(FrameKeeping, AWindowWithoutAKeeperSavedJustAfterItsShowComesBackWhereItWas) {
    ASSERT_TRUE(wm.isConnected());
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen->availableGeometry();
    const QRect content(room.left() + 220, room.top() + 160, 500, 300);
    QByteArray early;
    QRect shown;
    {
        QWidget window(nullptr, Qt::Window);
        ASSERT_TRUE(restoreSavedFrame(&window, savedOn(content, screen->geometry().width())));
        window.show();
        const auto saved = savedFrameOf(window); // a quit now
        ASSERT_TRUE(saved.has_value());
        early = *saved;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowManagerWait));
        shown = settled(&window);
        ASSERT_NE(shown, window.geometry()) << "decorated";
    }
    settleEvents();
    QWidget next(nullptr, Qt::Window);
    ASSERT_TRUE(restoreSavedFrame(&next, early));
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next, kWindowManagerWait));
    EXPECT_EQ(settledAt(&next, shown), shown) << "saved " << testing::PrintToString(frameIn(early));
}

// A window the window manager frames without decorations (here one that asks for none) has its content for its
// frame: nothing is left to wait for once it rests, and a move is saved, also once it was hidden within the
// keeper's patience and not shown again.
TEST_F(FrameKeeping, AWindowFramedWithoutDecorationsHasItsMovedFrameSaved) {
    ASSERT_TRUE(wm.isConnected());
    const QRect wanted(260, 200, 480, 320);
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint);
    placeFrame(&window, wanted);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowManagerWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wm.decorated(xcb_window_t(window.winId())); }, kWindowManagerWait));
    const QRect placed = settled(&window);
    ASSERT_EQ(placed, window.geometry()) << "no decorations";
    const QRect moved = placed.translated(40, 30);
    window.move(moved.topLeft());
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(&window) == moved; }, kWindowManagerWait));
    window.hide(); // within the keeper's patience, not shown again
    const auto atQuit = savedFrameOf(window);
    ASSERT_TRUE(atQuit.has_value()) << "the moved frame is never saved";
    EXPECT_EQ(frameIn(*atQuit), moved);

    // Shown again and at rest: saved once waiting for decorations that never come has ended.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowManagerWait));
    // The keeper's patience runs on the real clock: ten seconds, and whatever a loaded machine adds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return savedFrameOf(window).has_value(); }, 60000))
        << "the frame was never saved once the wait for decorations ended";
    EXPECT_EQ(frameIn(*savedFrameOf(window)), settled(&window));
}

// Hidden before the window manager framed it and never shown again, a window the program moves keeps its keeper
// waiting for the next show: the move is saved all the same (at a quit), and the next start brings the window back
// there (give or take its decorations, which Qt may not have known at the move).
TEST_F(FrameKeeping, AWindowHiddenBeforeItWasFramedAndMovedHasTheMoveSaved) {
    ASSERT_TRUE(wm.isConnected());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect content(room.left() + 200, room.top() + 120, 640, 400);
    const QPoint moved = content.topLeft() + QPoint(150, 100);
    // Another window on the screen, as in a session: the race below goes the wrong way more often then.
    QWidget other(nullptr, Qt::Window);
    other.setGeometry(room.left() + 40, room.top() + 60, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, kWindowManagerWait));
    // Whether Qt has read the decorations before the hide is a race: a few windows.
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const QString name = QStringLiteral("HiddenMoved%1").arg(i);
        QSettings().setValue(GeneralWindowController::frameAutosaveName(name),
                             savedOn(content, QGuiApplication::primaryScreen()->geometry().width()));
        {
            const auto controller = GeneralWindowController::makeWindowController<GeneralWindowController>(
                name, new QWidget, std::make_shared<WindowEventData>(), nullptr, StyleMask::standard);
            KeyAndMainWindow* window = controller->window();
            controller->showWindow();
            QTest::qWait(i);
            window->hide();
            settleEvents();
            window->move(moved);
            settleEvents();
            EXPECT_TRUE(savedFrameOf(*window).has_value())
                << "the moved window not saved; Qt has " << testing::PrintToString(window->frameGeometry());
            window->saveFrame(); // a quit now
            controller->close();
            settleEvents();
        }
        const auto near = [&](const QRect& frame) { return (frame.topLeft() - moved).manhattanLength() <= 40; };
        const auto frame = frameAtTheNextStart(name, near);
        ASSERT_TRUE(frame.has_value());
        EXPECT_LE((frame->topLeft() - moved).manhattanLength(), 40)
            << "the move lost: back at " << testing::PrintToString(*frame);
    }
}

} // namespace
} // namespace window_tests
