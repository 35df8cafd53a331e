// The window maker and its controller on the X server: styles, frames kept in the settings, the close sequence,
// visibility, key state and Esc.
#include "WindowTestSupport.h"

#include "app/Views/Workspace/GeneralWindowController.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace window_tests {
namespace {

using Controller = GeneralWindowController;

std::shared_ptr<Controller> makeWindow(const QString& name, StyleMask style = StyleMask::standard,
                                       std::shared_ptr<platform::UndoManager> undo = nullptr) {
    return Controller::makeWindowController<Controller>(name, new QWidget, std::make_shared<WindowEventData>(),
                                                        std::move(undo), style);
}

void showAndWait(Controller& controller) {
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window(), kWindowManagerWait));
}

using WindowClasses = WindowTest;

TEST_F(WindowClasses, StylesGiveTheirDecorations) {
    struct Case {
        StyleMask style;
        bool frameless;
        bool closeButton;
        bool minimizeButton;
    };
    for (const Case& row : std::vector<Case>{
             {StyleMask::standard, false, true, true},
             {StyleMask::resizableOnly, true, false, false},
             {StyleMask(0x1), false, false, false},
             {StyleMask(0x3), false, true, false},
         }) {
        SCOPED_TRACE(static_cast<unsigned>(row.style));
        const Qt::WindowFlags flags = windowFlagsForStyle(row.style);
        EXPECT_TRUE(flags.testFlag(Qt::Window));
        EXPECT_EQ(flags.testFlag(Qt::FramelessWindowHint), row.frameless);
        EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), row.closeButton);
        EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), row.minimizeButton);
        // No style keeps a window from becoming the active one.
        EXPECT_FALSE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    }
}

TEST_F(WindowClasses, AMadeWindowIsNamedSizedAndNotShown) {
    auto undo = std::make_shared<platform::UndoManager>();
    const auto controller = makeWindow(QStringLiteral("Workspace"), StyleMask::standard, undo);
    KeyAndMainWindow* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Storyboard Workspace"));
    EXPECT_EQ(window->frameAutosaveName(), QStringLiteral("Ovelta Vidmixer Workspace"));
    EXPECT_EQ(window->size(), QSize(720, 560));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(controller->windowWillReturnUndoManager(), undo);
    EXPECT_EQ(controller->editorData->window, window->windowHandle());
    EXPECT_FALSE(controller->editorData->isKeyWindow.get());

    const auto without = makeWindow(QStringLiteral("Presentation"));
    EXPECT_EQ(without->windowWillReturnUndoManager(), nullptr);
}

TEST_F(WindowClasses, AFrameComesBackFromTheSettings) {
    QRect saved;
    {
        const auto first = makeWindow(QStringLiteral("Frames"));
        showAndWait(*first);
        first->window()->setGeometry(QRect(150, 170, 500, 380));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->window()->size() == QSize(500, 380); }, kWindowManagerWait));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->window()->geometry().topLeft() == QPoint(150, 170); },
                                    kWindowManagerWait));
        saved = first->window()->geometry();
        first->close();
    }
    settleEvents();
    EXPECT_TRUE(QSettings().contains(QStringLiteral("Ovelta Vidmixer Frames")));

    const auto again = makeWindow(QStringLiteral("Frames"));
    EXPECT_EQ(again->window()->geometry(), saved);
    showAndWait(*again);
    // Put back where it was once the window manager has framed it, in its own time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return again->window()->geometry() == saved; }, kWindowManagerWait))
        << testing::PrintToString(again->window()->geometry());

    // Another name has no frame of its own: the first size.
    const auto other = makeWindow(QStringLiteral("Other"));
    EXPECT_EQ(other->window()->size(), QSize(720, 560));
}

// `whole` (a frame saved by Qt, version 3) with its frame, normal frame and contents all at `frame`.
QByteArray withFrame(const QByteArray& whole, const QRect& frame) {
    QByteArray changed = whole;
    QDataStream stream(&changed, QIODevice::ReadWrite);
    stream.setVersion(QDataStream::Qt_4_0);
    stream.device()->seek(8);
    stream << frame << frame;
    stream.device()->seek(50);
    stream << frame;
    return changed;
}

TEST_F(WindowClasses, ADamagedSavedFrameLeavesTheFirstSize) {
    QByteArray whole;
    {
        const auto first = makeWindow(QStringLiteral("Whole"));
        first->window()->setGeometry(QRect(150, 170, 500, 380));
        whole = first->window()->saveGeometry();
    }
    ASSERT_EQ(whole.size(), 66);
    struct Damage {
        const char* name;
        QByteArray saved;
    };
    const Damage cases[] = {
        {"CutAfterTheVersion", whole.left(8)},
        {"CutInTheFrame", whole.left(20)},
        {"CutAfterTheNormalFrame", whole.left(40)},
        {"LastByteMissing", whole.left(whole.size() - 1)},
        {"Garbage", QByteArray(whole.size(), '\xff')},
        {"LargerThanTheScreens", withFrame(whole, QRect(0, 0, 100000, 100000))},
        {"WidthPastInt", withFrame(whole, QRect(QPoint(-2147483647, 10), QPoint(2147483646, 300)))},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue(QStringLiteral("Ovelta Vidmixer Damaged"), c.saved);
        const auto window = makeWindow(QStringLiteral("Damaged"));
        EXPECT_EQ(window->window()->size(), QSize(720, 560));
    }
}

// Qt refuses a saved frame whose screen was more than a quarter narrower or wider than the screen of that number
// now (a monitor unplugged, added or rearranged since): the window still comes back at its saved frame.
TEST_F(WindowClasses, AFrameSavedOnAScreenOfAnotherWidthComesBack) {
    // On screen 0, where Qt's own path (the same width) keeps it.
    const QRect place = QRect(150, 170, 500, 380).translated(QGuiApplication::screens().front()->geometry().topLeft());
    QByteArray whole;
    int screenWidth = 0;
    {
        const auto first = makeWindow(QStringLiteral("Widths"));
        first->window()->setGeometry(place);
        whole = first->window()->saveGeometry();
        screenWidth = QGuiApplication::screens().front()->geometry().width();
    }
    ASSERT_EQ(whole.size(), 66);
    struct Case {
        int savedWidth;
        bool maximized;
    };
    for (const Case& c : {Case{screenWidth, false}, Case{screenWidth / 2, false}, Case{screenWidth * 2, false},
                          Case{screenWidth / 2, true}}) {
        SCOPED_TRACE(testing::Message() << c.savedWidth << (c.maximized ? " maximized" : ""));
        QByteArray saved = whole;
        QDataStream stream(&saved, QIODevice::ReadWrite);
        stream.setVersion(QDataStream::Qt_4_0);
        stream.device()->seek(44);
        stream << quint8(c.maximized);
        stream.device()->seek(46);
        stream << qint32(c.savedWidth);
        QSettings().setValue(QStringLiteral("Ovelta Vidmixer Widths"), saved);
        const auto window = makeWindow(QStringLiteral("Widths"));
        EXPECT_TRUE(window->window()->frameRestored());
        EXPECT_EQ(window->window()->isMaximized(), c.maximized);
        // A maximized window comes back to its normal frame when the user restores it.
        EXPECT_EQ(c.maximized ? window->window()->normalGeometry() : window->window()->geometry(), place);
    }
}

// Qt's own path moves a restored frame onto the screen before the window is shown, whatever window manager there
// is (or none: a window it leaves alone). A frame Qt refuses for its screen's width, then restored all the same,
// must land there too: restoreSavedFrame's other callers (pickers, inspection windows) have no frame keeper.
TEST_F(WindowClasses, AFrameQtRefusesComesBackOnTheScreenLikeOneItTakes) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const int beyond = QGuiApplication::primaryScreen()->virtualGeometry().right() + 300;
    const QRect frames[] = {
        QRect(beyond, room.top() + 100, 500, 380), // on a monitor to the right, now gone
        QRect(-3000, room.top() + 100, 500, 380),  // to the left
        QRect(QPoint(2147483647 - 499, 2147483647 - 379), QSize(500, 380)),
        QRect(QPoint(-2147483647 - 1, -2147483647 - 1), QSize(500, 380)),
    };
    for (const QRect& frame : frames)
        for (const int factor : {2, 4}) { // the same width (Qt's path), twice as wide (refused by Qt)
            SCOPED_TRACE(testing::Message() << testing::PrintToString(frame) << " saved width x" << factor / 2);
            QByteArray saved;
            QDataStream stream(&saved, QIODevice::WriteOnly);
            stream.setVersion(QDataStream::Qt_4_0);
            stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << frame << qint32(0) << quint8(0)
                   << quint8(0) << qint32(screen.width() * factor / 2) << frame;
            QWidget window(nullptr, Qt::Window | Qt::BypassWindowManagerHint);
            window.resize(300, 200);
            if (!restoreSavedFrame(&window, saved))
                continue; // refused: the caller's own place, which is fine
            const auto shown = [&] {
                for (const QScreen* any : QGuiApplication::screens())
                    if (any->availableGeometry().intersects(window.geometry()))
                        return true;
                return false;
            };
            EXPECT_TRUE(shown()) << testing::PrintToString(window.geometry());
        }
}

// Hostile header fields in a saved frame of each layout version: the frame comes back as saved (Qt's path or the
// fallback), or not at all, and never as anything else.
TEST_F(WindowClasses, HostileHeaderFieldsLeaveTheSavedFrameOrTheFirstSize) {
    // On screen 0 (the main one), where Qt's own path keeps it.
    const QRect normal = QRect(150, 170, 500, 380).translated(QGuiApplication::screens().front()->geometry().topLeft());
    const int width = QGuiApplication::screens().front()->geometry().width();
    struct Case {
        quint16 major;
        qint32 screen;
        qint32 screenWidth;
        quint8 maximized;
    };
    for (const Case& c : {Case{1, 0, 0, 0}, Case{1, 0, 0, 1}, Case{2, 0, 0, 0}, Case{2, 0, -width, 0},
                          Case{3, 0, 0, 0}, Case{3, 0, -2147483647 - 1, 0}, Case{3, 0, 2147483647, 1},
                          Case{3, 99, width, 0}, Case{3, -1, width, 0}, Case{3, -2147483647 - 1, width * 2, 1}}) {
        SCOPED_TRACE(testing::Message() << "version " << c.major << " screen " << c.screen << " width "
                                        << c.screenWidth << (c.maximized ? " maximized" : ""));
        QByteArray saved;
        QDataStream stream(&saved, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        stream << quint32(0x1D9D0CB) << c.major << quint16(0) << normal << normal << c.screen << c.maximized
               << quint8(0);
        if (c.major > 1)
            stream << c.screenWidth;
        if (c.major > 2)
            stream << normal;
        QSettings().setValue(QStringLiteral("Ovelta Vidmixer Hostile"), saved);
        const auto window = makeWindow(QStringLiteral("Hostile"));
        if (!window->window()->frameRestored()) {
            EXPECT_EQ(window->window()->size(), QSize(720, 560));
            continue;
        }
        EXPECT_EQ(window->window()->isMaximized(), bool(c.maximized));
        EXPECT_EQ(window->window()->normalGeometry(), normal);
    }
}

// A save that comes while the window manager is still building the frame (a quit just after a show) finds Qt with
// decorations read from the frame half built: a frame of 1x1, or none. The frame written is the one X shows.
TEST_F(WindowClasses, TheSavedFrameIsTheOneOnTheScreen) {
    QByteArray whole;
    {
        const auto first = makeWindow(QStringLiteral("Shown"));
        first->window()->setGeometry(QRect(150, 170, 500, 380));
        whole = first->window()->saveGeometry();
    }
    const QRect content(150, 170, 500, 380);
    const QRect framed(149, 150, 502, 405);
    const QRect halfBuilt(150, 170, 1, 1);
    struct Case {
        const char* name;
        QRect qtFrame;
        QRect managed;
        bool placing;
        std::optional<QRect> written; // none: nothing to save yet
    };
    for (const Case& c : {Case{"Qt and X agree", framed, framed, false, framed},
                          Case{"Qt read a half-built frame", halfBuilt, framed, false, framed},
                          Case{"Qt read no decorations yet", content, framed, false, framed},
                          Case{"not framed: Qt's own", framed, QRect(), false, framed},
                          Case{"not framed, Qt's half built: the content", halfBuilt, QRect(), false, content},
                          Case{"X's frame half built: Qt's", framed, halfBuilt, false, framed},
                          Case{"no decorations: the content", content, content, false, content},
                          Case{"being placed, framed", framed, framed, true, framed},
                          Case{"being placed, Qt knows the decorations", framed, content, true, framed},
                          Case{"being placed, X frames it already", content, framed, true, framed},
                          Case{"being placed, not framed yet", content, content, true, std::nullopt},
                          Case{"being placed, nothing known", halfBuilt, QRect(), true, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        QByteArray saved = whole;
        {
            QDataStream stream(&saved, QIODevice::ReadWrite);
            stream.setVersion(QDataStream::Qt_4_0);
            stream.device()->seek(8);
            stream << c.qtFrame;
        }
        const auto written = withFrameAsShown(saved, content, c.qtFrame, c.managed, c.placing);
        ASSERT_EQ(written.has_value(), c.written.has_value());
        if (!written)
            continue;
        const QByteArray& fixed = *written;
        ASSERT_EQ(fixed.size(), saved.size());
        EXPECT_EQ(fixed.mid(24), saved.mid(24)) << "only the frame changes";
        QDataStream stream(fixed);
        stream.setVersion(QDataStream::Qt_4_0);
        quint32 magic = 0;
        quint16 major = 0;
        quint16 minor = 0;
        QRect frame;
        stream >> magic >> major >> minor >> frame;
        EXPECT_EQ(frame, *c.written);
    }
    // Not a saved frame: left as it is.
    const QByteArray garbage(66, '\xff');
    EXPECT_EQ(withFrameAsShown(garbage, content, halfBuilt, framed, false), garbage);
}

TEST_F(WindowClasses, AMovedFrameIsSavedOnceItRests) {
    const QString key = QStringLiteral("Ovelta Vidmixer Rests");
    const auto moved = makeWindow(QStringLiteral("Rests"));
    showAndWait(*moved);
    moved->window()->setGeometry(QRect(210, 230, 480, 360));
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved->window()->geometry() == QRect(210, 230, 480, 360); },
                                kWindowManagerWait));
    // A drag moves a window many times: nothing is written while it does.
    EXPECT_FALSE(QSettings().contains(key));
    clock.advance(std::chrono::milliseconds(499));
    EXPECT_FALSE(QSettings().contains(key));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(QSettings().contains(key));
    EXPECT_EQ(makeWindow(QStringLiteral("Rests"))->window()->geometry(), QRect(210, 230, 480, 360));
}

TEST_F(WindowClasses, VisibilityIsPublished) {
    const auto controller = makeWindow(QStringLiteral("Seen"));
    std::vector<bool> seen;
    auto token = controller->isVisiblePublisher->sink([&](bool visible) { seen.push_back(visible); });

    showAndWait(*controller);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back());

    seen.clear();
    controller->window()->hide();
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back());

    showAndWait(*controller);
    EXPECT_TRUE(seen.back());

    // Closing through the controller says false; twice in a row is allowed.
    seen.clear();
    controller->close();
    ASSERT_FALSE(seen.empty());
    for (bool visible : seen)
        EXPECT_FALSE(visible);
    EXPECT_FALSE(controller->window()->isVisible());
}

// The presenting flag follows the presentation's visibility: minimising it must not read as closing it.
TEST_F(WindowClasses, MinimisingIsNotClosing) {
    const auto controller = makeWindow(QStringLiteral("Small"));
    std::vector<bool> seen;
    auto token = controller->isVisiblePublisher->sink([&](bool visible) { seen.push_back(visible); });
    showAndWait(*controller);
    seen.clear();
    controller->window()->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->window()->isMinimized(); }, kWindowManagerWait));
    QTest::qWait(100); // the window system's hide of the minimised window
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);

    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->window()->isMinimized(); }, kWindowManagerWait));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST_F(WindowClasses, TheCloseCallbackRunsOncePerClose) {
    const auto controller = makeWindow(QStringLiteral("Closing"));
    int calls = 0;
    // The owner's callback closes the window again through its controller, as the presentation's does.
    controller->windowCloseMethodCalled = [&] {
        ++calls;
        controller->close();
    };
    showAndWait(*controller);
    controller->window()->close(); // the close button's way
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(controller->inWindowClosed);
    EXPECT_FALSE(controller->window()->isVisible());

    // Shown again, it is the same window, and the next close runs the callback again, once.
    KeyAndMainWindow* window = controller->window();
    showAndWait(*controller);
    EXPECT_EQ(controller->window(), window);
    controller->close();
    EXPECT_EQ(calls, 2);
}

TEST_F(WindowClasses, ACloseCanBeRefused) {
    const auto controller = makeWindow(QStringLiteral("Stays"));
    int calls = 0;
    controller->windowCloseMethodCalled = [&] { ++calls; };
    controller->window()->windowShouldClose = [] { return false; };
    showAndWait(*controller);
    controller->window()->close();
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(calls, 0);
}

TEST_F(WindowClasses, KeyStateFollowsActivation) {
    // The strip has no title bar and must still become the active window.
    for (StyleMask style : {StyleMask::standard, StyleMask::resizableOnly}) {
        SCOPED_TRACE(static_cast<unsigned>(style));
        const auto first = makeWindow(QStringLiteral("First"), style);
        const auto second = makeWindow(QStringLiteral("Second"), style);
        showAndWait(*first);
        ASSERT_TRUE(QTest::qWaitForWindowActive(first->window(), kWindowManagerWait));
        EXPECT_TRUE(first->editorData->isKeyWindow.get());

        showAndWait(*second);
        ASSERT_TRUE(QTest::qWaitForWindowActive(second->window(), kWindowManagerWait));
        EXPECT_TRUE(second->editorData->isKeyWindow.get());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !first->editorData->isKeyWindow.get(); }, kWindowManagerWait));
    }
}

class EscLeavesTheDesk : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        makeStore(twoScenes());
        dispatch(scenesAction(SceneListActions::ShowSceneOnDesk{one}));
        ASSERT_TRUE(store->state().scenes.showSelectedOnDesk);
        ASSERT_FALSE(store->undoManager()->canUndo());
    }

    void expectStoryboardWithoutUndoStep() {
        clock.settle();
        EXPECT_FALSE(store->state().scenes.showSelectedOnDesk);
        EXPECT_FALSE(store->undoManager()->canUndo());
    }
};

TEST_F(EscLeavesTheDesk, InAnyWindow) {
    for (StyleMask style : {StyleMask::standard, StyleMask::resizableOnly}) {
        SCOPED_TRACE(static_cast<unsigned>(style));
        dispatch(scenesAction(SceneListActions::ShowSceneOnDesk{one}));
        const auto controller = makeWindow(QStringLiteral("Esc"), style);
        showAndWait(*controller);
        QTest::keyClick(controller->window(), Qt::Key_Escape);
        expectStoryboardWithoutUndoStep();
    }
}

TEST_F(EscLeavesTheDesk, InAViewThatAsksForIt) {
    QWidget view;
    auto* field = new QLineEdit(&view);
    (new QVBoxLayout(&view))->addWidget(field);
    onESCToExitDeskView(&view);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, kWindowManagerWait));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    expectStoryboardWithoutUndoStep();
}

TEST_F(WindowClasses, EscWithoutAStoreDoesNothing) {
    const auto controller = makeWindow(QStringLiteral("NoStore"));
    showAndWait(*controller);
    QTest::keyClick(controller->window(), Qt::Key_Escape);
    EXPECT_TRUE(controller->window()->isVisible());
}

} // namespace
} // namespace window_tests
