// The presentation window and its controller strip on the X server: one of each, the strip above the presentation
// wherever it goes, both gone together however the presentation goes, and the strip's scene buttons.
#include "WindowTestSupport.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Delegate/MainMenu.h"
#include "app/Views/Transport/RecordingNotice.h"
#include "app/Views/Workspace/DefaultPanes.h"

#include "MBWVideo2/Model/Scene/RenderingPreview.h"

#include "testing/SolidFrames.h"
#include "testing/XTestPointer.h"

#include "Platform/WindowServer/WindowFraming.h"

#include <QMenuBar>
#include <QPointer>
#include <QScreen>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace window_tests {
namespace {

// A window of another program, as an application an input opens: made over a connection of the test's own and
// mapped at once, so the window manager places and focuses it as a new window.
class OtherProgramsWindow {
public:
    OtherProgramsWindow() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        window_ = xcb_generate_id(connection_);
        const uint32_t background = 0x00ff8800;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 100, 100, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
        const char title[] = "opened by an input";
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof(title) - 1, title);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
    }
    ~OtherProgramsWindow() {
        if (window_)
            xcb_destroy_window(connection_, window_);
        xcb_disconnect(connection_);
    }
    bool made() const { return window_ != 0; }
    xcb_window_t id() const { return window_; }

    // The window manager's managed windows, bottom to top.
    std::vector<xcb_window_t> stacking() const {
        const xcb_atom_t atom = atomNamed("_NET_CLIENT_LIST_STACKING");
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, root_, atom, XCB_ATOM_WINDOW, 0, 1024),
                                   nullptr),
            &std::free);
        if (!reply || reply->format != 32)
            return {};
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        return std::vector<xcb_window_t>(windows, windows + xcb_get_property_value_length(reply.get()) / 4);
    }
    // The window manager's active window.
    xcb_window_t activeWindow() const {
        const xcb_atom_t atom = atomNamed("_NET_ACTIVE_WINDOW");
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, root_, atom, XCB_ATOM_WINDOW, 0, 1),
                                   nullptr),
            &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return XCB_WINDOW_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    }
    // Where `window` is in stacking(), -1 when not there.
    int levelOf(xcb_window_t window) const {
        const std::vector<xcb_window_t> order = stacking();
        const auto at = std::find(order.begin(), order.end(), window);
        return at == order.end() ? -1 : int(at - order.begin());
    }

private:
    xcb_atom_t atomNamed(const char* name) const {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// A window property of 32-bit values as the server holds it; empty when there is none.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type) {
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    if (!atom)
        return {};
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, type, 0, 4096), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

xcb_window_t transientFor(xcb_connection_t* c, xcb_window_t window) {
    const auto values = property32(c, window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
    return values.empty() ? xcb_window_t(XCB_WINDOW_NONE) : values.front();
}

// Whether the window manager stacks `upper` above `lower` (its stacking list runs from the bottom up).
bool stackedAbove(xcb_connection_t* c, xcb_window_t upper, xcb_window_t lower) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto stack = property32(c, root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    const auto at = [&](xcb_window_t window) { return std::find(stack.begin(), stack.end(), window); };
    return at(upper) != stack.end() && at(lower) != stack.end() && at(lower) < at(upper);
}

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether the window's _NET_WM_STATE, as the server holds it, has the state.
bool inState(xcb_connection_t* c, xcb_window_t window, const char* state) {
    const auto states = property32(c, window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    return std::find(states.begin(), states.end(), atomNamed(c, state)) != states.end();
}

// A key pressed and released through the server (XTest), as a person's would arrive at the focused window.
void pressKey(xcb_connection_t* c, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeReply> mapping(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)), nullptr));
    ASSERT_NE(mapping, nullptr);
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    xcb_keycode_t keycode = 0;
    for (int key = 0; key < count && !keycode; ++key)
        if (std::find(keysyms + key * perKey, keysyms + (key + 1) * perKey, keysym) != keysyms + (key + 1) * perKey)
            keycode = xcb_keycode_t(setup->min_keycode + key);
    ASSERT_NE(keycode, 0) << "no key gives keysym " << keysym;
    xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

constexpr xcb_keysym_t kF11 = 0xffc8;

class Presentation : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        makeStore(twoScenes());
        scenes = sceneListSlice(store);
    }

    void show(std::shared_ptr<RenderingPreviewObservable> previewer = nullptr) {
        PresentationWindowController::showPresentation(previewer, scenes);
        ASSERT_NE(PresentationWindowController::shared(), nullptr);
        ASSERT_NE(PresentationControl::shared(), nullptr);
        presentation = PresentationWindowController::shared()->window();
        strip = PresentationControl::shared()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(presentation, kWindowManagerWait));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(strip, kWindowManagerWait));
    }

    // The strip's bottom edge 8 above the presentation's top edge, centres level; frames with their decorations.
    bool stripIsAbove() const {
        const QRectF above = presentation->frameGeometry();
        const QRectF own = strip->frameGeometry();
        return std::abs(own.center().x() - above.center().x()) <= 1.0 &&
               std::abs(own.top() + own.height() - (above.top() - 8.0)) <= 1.0;
    }

    std::string frames() const {
        const QRect above = presentation->frameGeometry();
        const QRect own = strip->frameGeometry();
        return QStringLiteral("presentation (%1, %2, %3 x %4), strip (%5, %6, %7 x %8)")
            .arg(above.x())
            .arg(above.y())
            .arg(above.width())
            .arg(above.height())
            .arg(own.x())
            .arg(own.y())
            .arg(own.width())
            .arg(own.height())
            .toStdString();
    }

    void expectBothGone(const QPointer<KeyAndMainWindow>& shown, const QPointer<KeyAndMainWindow>& itsStrip) {
        EXPECT_EQ(PresentationWindowController::shared(), nullptr);
        EXPECT_EQ(PresentationControl::shared(), nullptr);
        settleEvents();
        EXPECT_TRUE(!shown || !shown->isVisible());
        EXPECT_TRUE(!itsStrip || !itsStrip->isVisible());
    }

    std::shared_ptr<SceneListSlice> scenes;
    QPointer<KeyAndMainWindow> presentation;
    QPointer<KeyAndMainWindow> strip;
};

TEST_F(Presentation, ShowTwiceGivesOneWindow) {
    show();
    const auto controller = PresentationWindowController::shared();
    const auto stripController = PresentationControl::shared();
    EXPECT_EQ(presentation->windowTitle(), QStringLiteral("Storyboard Presentation"));
    EXPECT_EQ(strip->windowTitle(), QStringLiteral("Storyboard Controller"));
    EXPECT_EQ(controller->windowWillReturnUndoManager(), nullptr);
    EXPECT_TRUE(strip->windowFlags().testFlag(Qt::FramelessWindowHint));

    show();
    EXPECT_EQ(PresentationWindowController::shared(), controller);
    EXPECT_EQ(PresentationControl::shared(), stripController);
    int presentations = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        presentations += widget->isVisible() && widget->windowTitle() == QStringLiteral("Storyboard Presentation");
    EXPECT_EQ(presentations, 1);
}

TEST_F(Presentation, AFirstPresentationLeavesRoomForTheStrip) {
    show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stripIsAbove(); }, kWindowManagerWait)) << frames();
    EXPECT_GE(strip->frameGeometry().top(), presentation->screen()->availableGeometry().top());
}

TEST_F(Presentation, TheStripFollowsMovesAndResizes) {
    show();
    for (const QRect& geometry : std::vector<QRect>{
             QRect(300, 300, 720, 560),  // moved
             QRect(300, 300, 1000, 600), // wider and taller: the top stays, the centre moves
             QRect(620, 420, 500, 300),  // both
             QRect(501, 251, 333, 222),  // odd sizes: half a pixel of centre
         }) {
        SCOPED_TRACE(testing::Message() << geometry.x() << "," << geometry.y() << " " << geometry.width() << "x"
                                        << geometry.height());
        presentation->setGeometry(geometry);
        EXPECT_TRUE(QTest::qWaitFor([&] { return presentation->geometry() == geometry && stripIsAbove(); },
                                    kWindowManagerWait))
            << frames();
    }
}

// The recording's notice under the strip's scene buttons: the strip grows by its line and stays 8 above the
// presentation, the whole line within it; a shorter strip again once the notice goes. With only a couple of scenes
// the strip is narrower than the line: it widens to hold it, centred.
TEST_F(Presentation, TheRecordingsNoticeShowsWholeUnderTheStripsButtons) {
    show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stripIsAbove(); }, kWindowManagerWait)) << frames();
    auto* notice = strip->findChild<RecordingNoticeLabel*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isHidden());
    const int idleHeight = strip->height();
    const auto* buttons = strip->findChild<QWidget*>(QStringLiteral("sceneSelector"));
    ASSERT_NE(buttons, nullptr);

    const QString text = QStringLiteral("No sound from the microphone “Built-in Microph…Stereo”: the recording goes on "
                                        "without it.");
    RecordingNotices::shared()->show({text, {}, RecordingNotices::Kind::lasting});
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->height() > idleHeight && stripIsAbove(); }, kWindowManagerWait))
        << frames();
    EXPECT_FALSE(notice->isHidden());
    const QRect line(notice->mapTo(strip, QPoint(0, 0)), notice->size());
    EXPECT_TRUE(strip->rect().contains(line)) << "the line within the strip";
    EXPECT_GE(notice->width(), notice->fontMetrics().horizontalAdvance(text)) << "the whole text";
    EXPECT_GE(line.top(), buttons->mapTo(strip, QPoint(0, buttons->height())).y()) << "under the buttons";
    EXPECT_LE(std::abs(line.center().x() - strip->rect().center().x()), 1) << "centred";

    // The sound back: the return replaces the loss, and once it has faded out the strip is as short as before.
    RecordingNotices::shared()->show(
        {QStringLiteral("The microphone “Built-in Microph…Stereo” is heard again."), {}, RecordingNotices::Kind::passing});
    // Its line laid out and drawn before it goes, as the seconds it shows give it time to be.
    settleEvents();
    clock.advance(RecordingNotices::kPassingShown + RecordingNotices::kFade + std::chrono::milliseconds(100));
    EXPECT_TRUE(notice->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->height() == idleHeight && stripIsAbove(); }, kWindowManagerWait))
        << frames();

    // A loss cleared (the recording stopped) goes at once.
    RecordingNotices::shared()->show({text, {}, RecordingNotices::Kind::lasting});
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->height() > idleHeight && stripIsAbove(); }, kWindowManagerWait))
        << frames();
    RecordingNotices::shared()->clear();
    EXPECT_TRUE(notice->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->height() == idleHeight && stripIsAbove(); }, kWindowManagerWait))
        << frames();
}

TEST_F(Presentation, PlacingLeavesSmallAndNonNumberChangesAlone) {
    show();
    const auto control = PresentationControl::shared();
    control->followSubscriptions.clear(); // only the frames given here
    const QRectF above(400.0, 500.0, 800.0, 450.0);
    control->placeAbove(above);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->frameGeometry().topLeft() == QPoint(800 - strip->frameGeometry().width() / 2, 492 - strip->frameGeometry().height()); }, kWindowManagerWait));
    const QPoint placed = strip->frameGeometry().topLeft();

    struct Case {
        QRectF frame;
        QPoint expected;
    };
    const double nan = std::nan("");
    for (const Case& row : std::vector<Case>{
             {above.translated(1.0, 1.0), placed},   // within a pixel on both axes
             {above.translated(-1.0, 0.5), placed},
             {QRectF(nan, 500.0, 800.0, 450.0), placed},
             {QRectF(400.0, nan, 800.0, 450.0), placed},
             {QRectF(400.0, 500.0, INFINITY, 450.0), placed},
             {above.translated(1.5, 0.0), placed + QPoint(2, 0)}, // more than a pixel: moves
         }) {
        SCOPED_TRACE(testing::Message() << row.frame.x() << "," << row.frame.y());
        control->placeAbove(row.frame);
        if (row.expected != placed) { // a move: the window manager's, in its own time
            EXPECT_TRUE(QTest::qWaitFor([&] { return strip->frameGeometry().topLeft() == row.expected; },
                                        kWindowManagerWait));
        } else {
            QTest::qWait(50);
        }
        EXPECT_EQ(strip->frameGeometry().topLeft(), row.expected);
    }
}

// No room above a presentation at the top of its screen, full screen above all: the strip stays whole on that
// screen, over the presentation's top edge, where it can still be used.
TEST_F(Presentation, TheStripStaysWholeOnTheScreenWhenThereIsNoRoomAbove) {
    show();
    const QRect area = presentation->screen()->availableGeometry();
    const auto whole = [&] { return area.contains(strip->frameGeometry()); };

    presentation->setGeometry(QRect(area.left() + 100, area.top() + 2, 700, 400)); // its title bar at the top
    EXPECT_TRUE(QTest::qWaitFor([&] { return presentation->geometry().width() == 700 && whole(); },
                                kWindowManagerWait))
        << frames();

    presentation->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presentation->isMaximized() && presentation->frameGeometry().top() <= area.top(); },
                                kWindowManagerWait))
        << frames();
    EXPECT_TRUE(QTest::qWaitFor(whole, kWindowManagerWait)) << frames();
    EXPECT_NEAR(strip->frameGeometry().center().x(), presentation->frameGeometry().center().x(), 1.0) << frames();
    ASSERT_TRUE(strip->windowHandle());
    EXPECT_EQ(strip->windowHandle()->transientParent(), presentation->windowHandle())
        << "kept above the presentation it lies over";

    // A full-screen frame (the whole screen), and one past the screen's corner: the strip back whole on it.
    const auto control = PresentationControl::shared();
    control->followSubscriptions.clear();
    for (const QRectF& frame : {QRectF(presentation->screen()->geometry()),
                                QRectF(area.right() - 50.0, area.top() + 10.0, 400.0, 300.0)}) {
        control->placeAbove(frame);
        EXPECT_TRUE(QTest::qWaitFor(whole, kWindowManagerWait)) << frames();
    }
}

// A full-screen presentation that has the focus lies above every plain window: the strip is its transient for the
// window manager, stacked over it, and a person's click reaches its scene buttons.
TEST_F(Presentation, TheStripIsReachableOverAFullScreenPresentation) {
    show();
    const testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isConnected());
    const auto stripId = xcb_window_t(strip->winId());
    const auto presentationId = xcb_window_t(presentation->winId());
    EXPECT_EQ(transientFor(pointer.connection(), stripId), presentationId);
    EXPECT_EQ(PresentationControl::shared()->editorData->window, strip->windowHandle()) << "the window described";

    presentation->showFullScreen();
    const QRect screen = presentation->screen()->geometry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presentation->frameGeometry() == screen; }, kWindowManagerWait))
        << frames();
    presentation->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(presentation, kWindowManagerWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(strip->frameGeometry()); }, kWindowManagerWait))
        << frames();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stackedAbove(pointer.connection(), stripId, presentationId); },
                                kWindowManagerWait))
        << "the strip stays under the full-screen presentation";

    const auto* selector = dynamic_cast<SceneButtons*>(strip->findChild<QWidget*>(QStringLiteral("sceneSelector")));
    ASSERT_NE(selector, nullptr);
    const QPushButton* second = selector->buttons()[1];
    pointer.click(second->mapToGlobal(second->rect().center()));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            clock.settle();
            return store->state().scenes.selectedSceneID == two.id();
        },
        kWindowManagerWait))
        << "a click on the strip's second button did not select its scene; " << frames();
}

TEST_F(Presentation, ClosedByItsButtonTakesTheStripAlong) {
    show();
    std::vector<bool> seen;
    auto token = PresentationWindowController::shared()->isVisiblePublisher->sink(
        [&](bool visible) { seen.push_back(visible); });
    const QPointer<KeyAndMainWindow> shown = presentation;
    const QPointer<KeyAndMainWindow> itsStrip = strip;

    presentation->close(); // what the close button does
    expectBothGone(shown, itsStrip);
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back());

    // The next show makes both again.
    show();
    EXPECT_NE(presentation, shown);
    EXPECT_NE(strip, itsStrip);
}

TEST_F(Presentation, HiddenWhileMinimisedTakesTheStripAlong) {
    show();
    const QPointer<KeyAndMainWindow> shown = presentation;
    const QPointer<KeyAndMainWindow> itsStrip = strip;
    presentation->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presentation->isMinimized(); }, kWindowManagerWait));

    PresentationWindowController::hidePresentation();
    expectBothGone(shown, itsStrip);
}

TEST_F(Presentation, HideTwiceAndHideWithoutPresentation) {
    PresentationWindowController::hidePresentation();
    EXPECT_EQ(PresentationWindowController::shared(), nullptr);
    show();
    const QPointer<KeyAndMainWindow> shown = presentation;
    const QPointer<KeyAndMainWindow> itsStrip = strip;
    PresentationWindowController::hidePresentation();
    PresentationWindowController::hidePresentation();
    expectBothGone(shown, itsStrip);
}

TEST_F(Presentation, TheStripCanBecomeTheActiveWindow) {
    show();
    strip->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(strip, kWindowManagerWait));
    // The widget hears of its activation in an event of its own, after the window's.
    EXPECT_TRUE(QTest::qWaitFor([] { return PresentationControl::shared()->editorData->isKeyWindow.get(); },
                                kWindowManagerWait));
}

TEST_F(Presentation, SceneButtonsSelectWithoutUndoStep) {
    show();
    const auto* selector = dynamic_cast<SceneButtons*>(strip->findChild<QWidget*>(QStringLiteral("sceneSelector")));
    ASSERT_NE(selector, nullptr);
    const auto titlesAndChecks = [&] {
        std::vector<std::pair<QString, bool>> shown;
        for (const QPushButton* button : selector->buttons())
            shown.emplace_back(button->text(), button->isChecked());
        return shown;
    };
    using Shown = std::vector<std::pair<QString, bool>>;
    EXPECT_EQ(titlesAndChecks(), (Shown{{QStringLiteral("One"), true}, {QStringLiteral("Two"), false}}));

    QTest::mouseClick(selector->buttons()[1], Qt::LeftButton);
    clock.settle();
    EXPECT_EQ(store->state().scenes.selectedSceneID, two.id());
    EXPECT_FALSE(store->undoManager()->canUndo());
    EXPECT_EQ(titlesAndChecks(), (Shown{{QStringLiteral("One"), false}, {QStringLiteral("Two"), true}}));

    // The selected scene's button pressed again stays checked.
    QTest::mouseClick(selector->buttons()[1], Qt::LeftButton);
    clock.settle();
    EXPECT_EQ(titlesAndChecks(), (Shown{{QStringLiteral("One"), false}, {QStringLiteral("Two"), true}}));

    // Scenes added and removed: one button each, in list order.
    const Scene three(QStringLiteral("Three"), {});
    dispatch(scenesAction(SceneListActions::Add{three, false}));
    dispatch(scenesAction(SceneListActions::Remove{one}));
    settleEvents();
    EXPECT_EQ(titlesAndChecks(), (Shown{{QStringLiteral("Two"), true}, {QStringLiteral("Three"), false}}));
}

// An application opened for an input while the presentation fills the screen: the window manager focuses the new
// window, but it comes up below what the audience sees, and below the strip. Out of full screen the presentation is
// an ordinary window again.
TEST_F(Presentation, AWindowOpenedWhileThePresentationIsFullScreenComesUpBelowIt) {
    show();
    presentation->setWindowState(Qt::WindowFullScreen);
    const QRect screen = presentation->screen()->geometry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presentation->frameGeometry() == screen; }, kWindowManagerWait))
        << "the presentation filling the screen: " << frames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform::isKeptAbove(*presentation->windowHandle()); },
                                kWindowManagerWait))
        << "the window manager keeping the presentation above";

    OtherProgramsWindow other;
    ASSERT_TRUE(other.made());
    const auto presentationID = xcb_window_t(presentation->winId());
    const auto stripID = xcb_window_t(strip->winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.levelOf(other.id()) >= 0; }, kWindowManagerWait))
        << "the window manager managing the new window";
    // The last step of taking in a new window: the window manager gives it the focus (which, left alone, takes a
    // full-screen window out of its layer).
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.activeWindow() == other.id(); }, kWindowManagerWait))
        << "the window manager focusing the new window";
    EXPECT_GT(other.levelOf(presentationID), other.levelOf(other.id()));
    EXPECT_GT(other.levelOf(stripID), other.levelOf(other.id()));
    // The strip lies over the presentation's top edge: above it, where it can be used.
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.levelOf(stripID) > other.levelOf(presentationID); },
                                kWindowManagerWait))
        << "strip at " << other.levelOf(stripID) << ", presentation at " << other.levelOf(presentationID);
    if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(folder) +
                                                             QStringLiteral("/presentation-full-screen.png"));

    presentation->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !platform::isKeptAbove(*presentation->windowHandle()); },
                                kWindowManagerWait))
        << "the presentation an ordinary window again";
}

// Made full screen, closed, and shown again (full screen, as it was closed): each time the window manager keeps it
// above, as the server's _NET_WM_STATE says, and a window another program opens comes up below the presentation and
// its strip. The window is a new one at each show, taken in by the window manager already full screen.
TEST_F(Presentation, AFullScreenPresentationIsKeptAboveEachTimeItIsShown) {
    const testing_support::XTestPointer x;
    ASSERT_TRUE(x.isConnected());
    for (int showing = 1; showing <= 3; ++showing) {
        SCOPED_TRACE(testing::Message() << "showing " << showing);
        show();
        if (showing == 1)
            presentation->setWindowState(Qt::WindowFullScreen);
        else
            EXPECT_TRUE(presentation->isFullScreen()) << "not back full screen";
        const QRect screen = presentation->screen()->geometry();
        ASSERT_TRUE(QTest::qWaitFor([&] { return presentation->frameGeometry() == screen; }, kWindowManagerWait))
            << frames();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::abs(strip->frameGeometry().center().x() - screen.center().x()) <= 1; },
            kWindowManagerWait))
            << "the strip away from the middle of the presentation: " << frames();
        const auto presentationID = xcb_window_t(presentation->winId());
        const auto stripID = xcb_window_t(strip->winId());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return inState(x.connection(), presentationID, "_NET_WM_STATE_ABOVE") &&
                       inState(x.connection(), presentationID, "_NET_WM_STATE_FULLSCREEN");
            },
            kWindowManagerWait))
            << "the window manager does not keep the full-screen presentation above";

        OtherProgramsWindow other;
        ASSERT_TRUE(other.made());
        ASSERT_TRUE(QTest::qWaitFor([&] { return other.activeWindow() == other.id(); }, kWindowManagerWait))
            << "the window manager taking in and focusing the new window";
        EXPECT_GT(other.levelOf(presentationID), other.levelOf(other.id())) << "the new window over the show";
        EXPECT_GT(other.levelOf(stripID), other.levelOf(other.id())) << "the new window over the strip";

        const QPointer<KeyAndMainWindow> shown = presentation;
        const QPointer<KeyAndMainWindow> itsStrip = strip;
        presentation->close();
        expectBothGone(shown, itsStrip);
    }
}

// Made full screen (F11) in its first seconds, while the frame it was shown with is still being placed, and closed
// a moment later, by its close button or by Window > Hide Presentation: shown again it comes back full screen, as it
// was closed, and kept above.
TEST_F(Presentation, APresentationMadeFullScreenAtOnceComesBackFullScreen) {
    struct Case {
        const char* name;
        std::function<void(KeyAndMainWindow*)> close;
    };
    const Case cases[] = {
        {"its close button", [](KeyAndMainWindow* window) { window->close(); }},
        {"Hide Presentation", [](KeyAndMainWindow*) { PresentationWindowController::hidePresentation(); }},
    };
    const testing_support::XTestPointer x;
    ASSERT_TRUE(x.isConnected());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QSettings().clear();
        show();
        PresentationWindowController::toggleFullScreen();
        const QRect screen = presentation->screen()->geometry();
        const auto fullScreenAndAbove = [&] {
            const auto id = xcb_window_t(presentation->winId());
            return presentation->isFullScreen() && presentation->frameGeometry() == screen &&
                   inState(x.connection(), id, "_NET_WM_STATE_FULLSCREEN") &&
                   inState(x.connection(), id, "_NET_WM_STATE_ABOVE");
        };
        ASSERT_TRUE(QTest::qWaitFor(fullScreenAndAbove, kWindowManagerWait)) << frames();
        row.close(presentation);
        settleEvents();
        ASSERT_EQ(PresentationWindowController::shared(), nullptr);

        show();
        EXPECT_TRUE(presentation->isFullScreen()) << "back as an ordinary window";
        EXPECT_TRUE(QTest::qWaitFor(fullScreenAndAbove, kWindowManagerWait)) << frames();
        PresentationWindowController::hidePresentation();
        settleEvents();
    }
}

// View > Enter Full Screen (F11) on the presentation, from whichever window of the program has the keyboard: the item
// is there only while a presentation window is, its title says what it does now, also when the window manager is the
// one that changed the state; in full screen the presentation is kept above other windows, out of it it is an
// ordinary window at its frame from before.
TEST_F(Presentation, F11TakesThePresentationIntoAndOutOfFullScreen) {
    AppDelegate delegate(AppAudioParts{});
    QMenuBar* menu = makeMainMenu(delegate); // the delegate's, once the workspace gives it back
    delegate.setMainMenu(menu);
    setSharedApplicationDelegate(&delegate);
    // The workspace goes before the delegate, which quits when the workspace is closed while it is the application's.
    struct Restore {
        ~Restore() {
            PresentationWindowController::hidePresentation();
            WorkspaceController::setShared(nullptr);
            settleEvents();
            setSharedApplicationDelegate(nullptr);
        }
    } restore;
    followMenuState(menu, delegate);
    QAction* item = findMenuItemNamed(menu, MainMenuItem::toggleFullScreen);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::Key_F11));
    const auto itemIs = [&](bool enabled, const char* title) {
        return QTest::qWaitFor([&] { return item->isEnabled() == enabled && item->text() == QLatin1String(title); },
                               kWindowManagerWait);
    };
    const auto itemState = [&] {
        return item->text().toStdString() + (item->isEnabled() ? ", enabled" : ", disabled");
    };
    EXPECT_TRUE(itemIs(false, "Enter Full Screen")) << itemState() << ": no presentation to act on";

    WorkspaceController::showWorkspace(store, nullptr, store->undoManager(), GeneralUIState::shared(), nullptr);
    KeyAndMainWindow* workspace = WorkspaceController::shared()->window();
    ASSERT_EQ(workspace->menuBar(), menu);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(workspace, kWindowManagerWait));
    show();
    EXPECT_TRUE(itemIs(true, "Enter Full Screen")) << itemState();
    const QRect before(300, 320, 800, 450);
    presentation->setGeometry(before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presentation->geometry() == before; }, kWindowManagerWait)) << frames();

    const testing_support::XTestPointer x;
    ASSERT_TRUE(x.isConnected());
    const auto id = xcb_window_t(presentation->winId());
    const QRect screen = presentation->screen()->geometry();
    const auto fullScreenAndAbove = [&] {
        return presentation->isFullScreen() && presentation->frameGeometry() == screen &&
               inState(x.connection(), id, "_NET_WM_STATE_FULLSCREEN") &&
               inState(x.connection(), id, "_NET_WM_STATE_ABOVE");
    };
    const auto ordinaryAtItsFrame = [&] {
        return !presentation->isFullScreen() && presentation->geometry() == before &&
               !inState(x.connection(), id, "_NET_WM_STATE_FULLSCREEN") &&
               !inState(x.connection(), id, "_NET_WM_STATE_ABOVE");
    };

    // From the workspace: the View menu's window.
    workspace->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(workspace, kWindowManagerWait));
    pressKey(x.connection(), kF11);
    EXPECT_TRUE(QTest::qWaitFor(fullScreenAndAbove, kWindowManagerWait)) << frames();
    EXPECT_TRUE(itemIs(true, "Exit Full Screen")) << itemState();
    ASSERT_TRUE(QTest::qWaitForWindowActive(presentation, kWindowManagerWait)) << "the presentation to the front";

    // On the presentation itself.
    pressKey(x.connection(), kF11);
    EXPECT_TRUE(QTest::qWaitFor(ordinaryAtItsFrame, kWindowManagerWait)) << frames();
    EXPECT_TRUE(itemIs(true, "Enter Full Screen")) << itemState();
    pressKey(x.connection(), kF11);
    EXPECT_TRUE(QTest::qWaitFor(fullScreenAndAbove, kWindowManagerWait)) << frames();
    EXPECT_TRUE(itemIs(true, "Exit Full Screen")) << itemState();

    // Taken out of full screen by the window manager (its own key, or a pager): the title follows.
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = id;
    request.type = atomNamed(x.connection(), "_NET_WM_STATE");
    request.data.data32[0] = 0; // _NET_WM_STATE_REMOVE
    request.data.data32[1] = atomNamed(x.connection(), "_NET_WM_STATE_FULLSCREEN");
    request.data.data32[3] = 2; // from a pager
    xcb_send_event(x.connection(), 0, x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    ASSERT_TRUE(x.sync());
    EXPECT_TRUE(QTest::qWaitFor(ordinaryAtItsFrame, kWindowManagerWait)) << frames();
    EXPECT_TRUE(itemIs(true, "Enter Full Screen")) << itemState();

    PresentationWindowController::hidePresentation();
    EXPECT_TRUE(itemIs(false, "Enter Full Screen")) << itemState() << ": the presentation gone";
    // Nothing to act on: the key does nothing.
    PresentationWindowController::toggleFullScreen();
    EXPECT_EQ(PresentationWindowController::shared(), nullptr);
}

TEST_F(Presentation, ShowsTheProgramOutput) {
    auto output = std::make_shared<RenderingPreviewObservable>();
    show(output);
    QTest::qWait(50);
    QImage picture = presentation->centralWidget()->grab().toImage();
    EXPECT_EQ(picture.pixelColor(picture.rect().center()), QColor(Qt::black));

    output->rendererProducedAnotherFrame(testing_support::solidFrame(Qt::magenta, 640, 360));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            picture = presentation->centralWidget()->grab().toImage();
            return picture.pixelColor(picture.rect().center()) == QColor(Qt::magenta);
        },
        kWindowManagerWait))
        << "the presentation never showed the new frame";

    if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty()) {
        presentation->setGeometry(QRect(500, 300, 800, 450));
        EXPECT_TRUE(QTest::qWaitFor([&] { return stripIsAbove(); }, kWindowManagerWait));
        QTest::qWait(200);
        const QString to = QString::fromLocal8Bit(folder);
        presentation->grab().save(to + QStringLiteral("/presentation.png"));
        strip->grab().save(to + QStringLiteral("/strip.png"));
        QGuiApplication::primaryScreen()->grabWindow(0).save(to + QStringLiteral("/screen.png"));
    }
}

} // namespace
} // namespace window_tests
