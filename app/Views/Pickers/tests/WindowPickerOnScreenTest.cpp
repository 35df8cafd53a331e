// The window picker in its own window on the test X server, over windows of another connection (other
// applications, as far as the window list can tell): their thumbnails, the search, the desktop outline, every way
// the picker ends, its frame, and the toolbar's picker adding a window input. With VIDMIXER_SCREENSHOTS set to a
// folder, the open picker is saved there ("window-picker.png").
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Pickers/PickerGrid.h"
#include "app/Views/Pickers/WindowPickerController.h"
#include "app/Views/Storyboard/ToolbarIconButton.h"
#include "app/Views/Storyboard/tests/ToolbarFixture.h"

#include "app/Logging/AppLogging.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "MBWVideo2/UI/Highlighter/OverlayWindow.h"
#include "Platform/WindowCapture/tests/X11TestWindows.h"
#include "testing/ChannelLogCapture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <set>
#include <vector>

namespace window_picker_screen_tests {
namespace {

using namespace mbw;

// In milliseconds. The waits return as soon as their condition holds, so the full time is spent
// only when a test fails.
constexpr int kWait = 30000; // far above the usual; a loaded machine holds the server back
// Also how the toolbar tests find the picker among the application's top-level widgets, as they
// hold no controller.
const QString kTitle = QStringLiteral("Pick a window to use");

// The colour is 0x00RRGGBB and fills the window; the rectangle counts from the top left of the
// screen, y downwards.
struct TestWindow {
    const char* owner;
    const char* title;
    std::uint32_t color;
    QRect rect;
};

// Owners must stay unique, since ids and cells are looked up by them, and colours distinct, since
// a thumbnail is recognised by its middle pixel. The rectangles don't overlap, so no window covers
// another.
const std::vector<TestWindow> kWindows = {
    {"Editor", "notes.txt", 0x00d03030, QRect(40, 60, 320, 200)},
    {"Viewer", "Holiday photo", 0x0030a040, QRect(420, 60, 240, 240)},
    {"Terminal", "build log", 0x003050d0, QRect(40, 340, 400, 160)},
    {"Sketch", "drawing", 0x00e0c020, QRect(500, 360, 200, 260)},
};

// Lets deferred deletions and the X server's answers arrive.
void settle() {
    // Objects given to deleteLater() go first; the short wait then runs the event loop for what
    // the X server sends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(20);
}

// Windows of another connection, each listed by the window server with its owner and title.
class OtherApplications {
public:
    // The ids are stored in the order of kWindows, so ids[i], color(i) and kWindows[i] speak of
    // the same window; id() relies on it.
    OtherApplications() {
        for (const TestWindow& each : kWindows) {
            x11_test::WindowSpec spec;
            spec.rect = each.rect;
            spec.background = each.color;
            spec.instance = QByteArray(each.owner).toLower();
            spec.className = QByteArray(each.owner);
            spec.netName = QByteArray(each.title);
            ids.push_back(windows.create(spec));
        }
        windows.settleWindowManager();
    }

    // An unknown owner fails the test but does not end it; the 0 returned then names none of the
    // windows.
    std::uint32_t id(const char* owner) const {
        for (std::size_t i = 0; i < kWindows.size(); ++i)
            if (QByteArray(kWindows[i].owner) == owner)
                return ids[i];
        ADD_FAILURE() << owner;
        return 0;
    }
    // The server's and the window manager's view of the windows, and of the owner's window wherever it is.
    std::string describe(const char* owner) const {
        // Text for failure messages: the window with that owner's title, or all windows when the
        // owner is not in the table.
        for (const TestWindow& each : kWindows)
            if (QByteArray(each.owner) == owner)
                return windows.describeWindows(each.title);
        return windows.describeWindows();
    }
    // fromRgb() ignores the alpha byte and gives an opaque colour, so the table's 0x00 prefix does
    // not spoil the comparison with a grabbed pixel.
    QColor color(std::size_t index) const { return QColor::fromRgb(kWindows[index].color); }

    // The window's frame as the X server places it, flipped to quadrant-1 coordinates of the screen.
    QRectF quad1Frame(std::uint32_t window) {
        // A window manager may put the window inside a frame of its own, and its geometry is then
        // relative to that frame. Translating the window's origin to the root gives its true place
        // on the screen.
        xcb_connection_t* c = windows.connection();
        auto* where = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, windows.root(), 0, 0), nullptr);
        auto* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        auto* screen = xcb_get_geometry_reply(c, xcb_get_geometry(c, windows.root()), nullptr);
        QRectF frame;
        // Quadrant 1 has its origin at the bottom left. On a screen 1000 high, a window at y 60
        // and 240 high gets y = 1000 - 60 - 240 = 700. If a reply is missing the frame stays
        // empty, which the caller checks for.
        if (where && size && screen)
            frame = QRectF(where->dst_x, screen->height - where->dst_y - size->height, size->width, size->height);
        // xcb hands over its replies for the caller to free; free() accepts the null of a failed
        // request.
        std::free(where);
        std::free(size);
        std::free(screen);
        return frame;
    }

    // What the window manager does when the user clicks a window's close button in its title bar: asked by a
    // pager (_NET_CLOSE_WINDOW), it sends the window WM_DELETE_WINDOW.
    void closeFromTitleBar(QWidget* window) {
        // The message names the picker's window but is sent to the root with the substructure
        // masks, which is where a window manager listens for such requests.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(window->winId());
        event.type = windows.atom("_NET_CLOSE_WINDOW");
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2;
        xcb_send_event(windows.connection(), 0, windows.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        // xcb buffers its requests, so without the flush the close might not leave this process
        // while the test waits for it.
        xcb_flush(windows.connection());
    }

    x11_test::TestWindows windows;
    std::vector<std::uint32_t> ids;
};

// Waits for `done`, letting the application's events run meanwhile.
bool eventually(const std::function<bool()>& done) {
    // Returns false when the time runs out, so callers wrap it in an expectation. The condition is
    // called many times and must bear that.
    return QTest::qWaitFor(done, kWait);
}

class WindowPickerOnScreen : public ::testing::Test {
protected:
    // The settings go to a temporary folder and start empty, so a picker frame saved by the user
    // or by another test can't decide where this one opens. The other applications' windows, made
    // as a member, already exist when the shared finder is reset.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("frames")));
        QSettings().clear();
        WindowFinder::resetSharedForTesting();
    }
    void TearDown() override {
        // The controller pointer is null if the test has already ended the picker; otherwise the
        // picker is closed and its deletions delivered before the shared finder is reset.
        if (controller && controller->window())
            controller->window()->close();
        settle();
        WindowFinder::resetSharedForTesting();
    }

    // A picker opened as the add-input openers open it, its answers kept.
    void open() {
        // Tests open the picker several times on one fixture, so the answers of the previous
        // opening are dropped here.
        calls.clear();
        controller = WindowPickerController::open(kTitle, [this](bool accepted, const WindowPicker::Window& window) {
            // Notes the state at the moment of the answer: whether the picker is still visible and
            // its outline still has a rectangle. That is how a test can tell afterwards that the
            // answer came before the close.
            Call call{accepted, window ? window->windowName() : std::nullopt};
            call.windowOpen = controller && controller->window() && controller->window()->isVisible();
            call.outlined = controller && controller->areaIndicator() &&
                            !controller->areaIndicator()->quad1Rect().isEmpty();
            calls.push_back(call);
        });
        ASSERT_TRUE(controller);
        // Key presses and focus need the active window, and activation is granted by the window
        // manager some time after the window is shown.
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window(), kWait));
        // Shared ownership keeps the area alive after the controller is gone, so the tests can
        // still ask whether its outline was taken away.
        area = controller->areaIndicator();
        ASSERT_TRUE(area);
    }
    WindowPicker& picker() const { return *controller->picker(); }
    // Cells are keyed by the window id in decimal. A window that is not listed gives null, so
    // check the result before clicking on it.
    WindowPickerWindow* cell(std::uint32_t id) const {
        return static_cast<WindowPickerWindow*>(picker().grid()->cell(QString::number(id)));
    }
    // The test windows the grid lists, by owner.
    std::set<QString> listedTestWindows() const {
        // The grid may also list windows that this test did not make, so only ids of the test's
        // own windows are counted.
        std::set<QString> owners;
        for (const QString& key : picker().grid()->keys())
            for (const TestWindow& each : kWindows)
                if (key.toUInt() == apps.id(each.owner))
                    owners.insert(QString::fromUtf8(each.owner));
        return owners;
    }
    // Whether the desktop shows the area's outline: its screen's overlay is up and holds it.
    bool outlineShown(const std::shared_ptr<HighlighterArea>& shown) const {
        // An area in no sublist has no overlay to show it, and a hidden overlay shows nothing even
        // if it still holds the area.
        const auto sublist = shown->inSublist();
        if (!sublist || !sublist->associatedWindow().isVisible())
            return false;
        const auto visible = sublist->visibleAreas();
        return std::find(visible.begin(), visible.end(), shown) != visible.end();
    }

    // One answer of the picker. The title is empty when no window came with the answer, as with
    // Cancel.
    struct Call {
        bool accepted;
        std::optional<QString> window;
        bool windowOpen = false;
        bool outlined = false;
    };

    QTemporaryDir folder;
    OtherApplications apps;
    // The tests read two things from here: the rectangle line written for each click and the
    // controller's farewell when it is released.
    testing_support::ChannelLogCapture logs{{{&AppLogging::highlighting, &AppLogging::setHighlighting},
                                             {&AppLogging::deinit, &AppLogging::setDeinit}}};
    // Turns null when the controller is destroyed, which is what the tests wait for; nothing in
    // the fixture keeps it alive.
    QPointer<WindowPickerController> controller;
    std::shared_ptr<HighlighterArea> area;
    std::vector<Call> calls;
};

TEST_F(WindowPickerOnScreen, OpensWithEveryWindowsThumbnail) {
    open();
    QWidget* window = controller->window();
    EXPECT_EQ(window->windowTitle(), kTitle);
    settle();

    for (std::size_t i = 0; i < kWindows.size(); ++i) {
        SCOPED_TRACE(kWindows[i].owner);
        // The thumbnails are grabbed from the X server, which a loaded machine may hold back.
        WindowPickerWindow* shown = nullptr;
        QImage picture;
        // The cell is looked up again on each try, as it may appear late or be replaced. The last
        // cell and picture stay in the outer variables for the checks after the wait.
        const bool thumbnailed = eventually([&] {
            shown = cell(apps.ids[i]);
            if (!shown || shown->isPlaceholder())
                return false;
            picture = shown->grab().toImage();
            return picture.pixelColor(picture.rect().center()) == apps.color(i);
        });
        ASSERT_NE(shown, nullptr) << apps.describe(kWindows[i].owner);
        EXPECT_FALSE(shown->isPlaceholder());
        // The middle of a cell lies in its thumbnail: the window's own colour.
        EXPECT_TRUE(thumbnailed) << "the cell never showed the window's thumbnail";
        EXPECT_EQ(picture.pixelColor(picture.rect().center()), apps.color(i));
    }
    // Selects a cell so that a saved screenshot shows the picker with a choice made.
    QTest::mouseClick(cell(apps.id("Viewer")), Qt::LeftButton);
    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty())
        window->grab().save(QString::fromLocal8Bit(screenshots) + QStringLiteral("/window-picker.png"));
}

TEST_F(WindowPickerOnScreen, TheSearchMatchesApplicationOrTitleInAnyCaseAndAnInvalidPatternListsAll) {
    open();
    const std::set<QString> all = {"Editor", "Viewer", "Terminal", "Sketch"};
    struct Case {
        const char* what;
        const char* text;
        std::set<QString> listed;
    };
    // The text is a regular expression tried without regard to case: "^(term|sk)" finds Terminal
    // and Sketch by their beginnings, "PHOTO" finds Viewer through its title "Holiday photo", and
    // "(notes" is invalid because its group is never closed.
    const std::vector<Case> cases = {
        {"nothing typed", "", all},
        {"an application's name", "Editor", {"Editor"}},
        {"in another case", "eDITOR", {"Editor"}},
        {"part of a title only", "PHOTO", {"Viewer"}},
        {"a pattern", "^(term|sk)", {"Terminal", "Sketch"}},
        {"an invalid pattern", "(notes", all},
        {"no match", "no such window", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Key clicks add to what is already in the field, so each case starts by emptying it. The
        // first case types nothing and checks the list that an empty field gives.
        picker().searchBar()->clear();
        QTest::keyClicks(picker().searchBar(), QString::fromUtf8(c.text));
        EXPECT_EQ(listedTestWindows(), c.listed);
    }
}

TEST_F(WindowPickerOnScreen, AClickOutlinesThatWindowAtItsFrameAndATitleBarCloseTakesTheOutlineAway) {
    open();
    // The captured log is not cleared between the two clicks, so the expected number of lines
    // grows with them: 1, then 2. A click that logged twice would break the count.
    int lines = 0;
    for (const char* owner : {"Viewer", "Terminal"}) {
        SCOPED_TRACE(owner);
        // Taken from the X server and not from the picker, so the outline is compared with an
        // independent measurement.
        const QRectF frame = apps.quad1Frame(apps.id(owner));
        ASSERT_FALSE(frame.isEmpty());
        // A missing cell would end the whole program in the click.
        ASSERT_NE(cell(apps.id(owner)), nullptr) << apps.describe(owner);
        QTest::mouseClick(cell(apps.id(owner)), Qt::LeftButton);

        // The rectangle is set within the click, but the overlay is a window of its own and
        // becomes visible only after a while, hence the wait below.
        EXPECT_EQ(area->quad1Rect(), frame);
        EXPECT_TRUE(eventually([&] { return outlineShown(area); }));
        const auto said = logs.startingWith("Update selected rect area: ");
        ASSERT_EQ(int(said.size()), ++lines);
        // Window positions are whole pixels, which arg() prints without decimals; the ".0" in the
        // pattern supplies them, so 420 reads "420.0".
        EXPECT_EQ(said.back(), QStringLiteral("Update selected rect area: (%1.0, %2.0, %3.0, %4.0).")
                                   .arg(frame.x())
                                   .arg(frame.y())
                                   .arg(frame.width())
                                   .arg(frame.height())
                                   .toStdString());
    }

    // The request goes through the window manager and comes back as a close event, so the result
    // has to be waited for.
    apps.closeFromTitleBar(controller->window());

    EXPECT_TRUE(eventually([&] { return controller.isNull(); })) << "the controller is released";
    EXPECT_FALSE(outlineShown(area));
    EXPECT_TRUE(calls.empty()) << "a close reports nothing";
    EXPECT_EQ(logs.count("WindowPickerController - bye"), 1);
}

TEST_F(WindowPickerOnScreen, EveryWayOfEndingReportsAtMostOnceBeforeTheCloseAndLeavesNothingBehind) {
    const QString viewer = QStringLiteral("Holiday photo");
    const QString terminal = QStringLiteral("build log");
    struct Case {
        const char* action;
        bool clickViewerFirst;
        std::function<void()> act;
        std::optional<Call> reported;
    };
    // Returns an action that looks up its target only when it runs. Each case opens a new picker,
    // so a widget fetched while the table is built would belong to none of them.
    const auto key = [this](Qt::Key which, bool inSearchField) {
        return [this, which, inSearchField] {
            QWidget* target = inSearchField ? static_cast<QWidget*>(picker().searchBar())
                                            : static_cast<QWidget*>(picker().selectButton());
            target->setFocus();
            QTest::keyClick(target, which);
        };
    };
    // The expected call lists accepted, title, window still open and outline still set, in that
    // order. No expected call means the opener hears nothing. The double click goes to Terminal
    // while Viewer is selected, so reporting the selection instead would fail.
    const std::vector<Case> cases = {
        {"Select after a click", true, [this] { picker().selectButton()->click(); },
         Call{true, viewer, true, true}},
        {"Return after a click", true, key(Qt::Key_Return, false), Call{true, viewer, true, true}},
        {"Cancel", true, [this] { picker().cancelButton()->click(); }, Call{false, std::nullopt, true, true}},
        {"Escape in the search field", true, key(Qt::Key_Escape, true), Call{false, std::nullopt, true, true}},
        {"Escape elsewhere", true, key(Qt::Key_Escape, false), Call{false, std::nullopt, true, true}},
        {"a double click on another cell", true,
         [this] { QTest::mouseDClick(cell(apps.id("Terminal")), Qt::LeftButton); },
         Call{true, terminal, true, true}},
        {"a close from the title bar", true,
         [this] { apps.closeFromTitleBar(controller->window()); }, std::nullopt},
    };
    // All cases share one fixture: the log is cleared here and the answers in open(), so each case
    // can expect exactly one farewell and at most one answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        logs.clear();
        open();
        // Watches the widget as well as the controller, as either could outlive the other.
        const QPointer<QWidget> window = controller->window();
        if (c.clickViewerFirst)
            QTest::mouseClick(cell(apps.id("Viewer")), Qt::LeftButton);

        c.act();
        EXPECT_TRUE(eventually([&] { return controller.isNull() && window.isNull(); }))
            << "the window closes and the controller is released";

        if (c.reported) {
            // Must stop the test on a wrong count, since the lines below read the first answer.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].accepted, c.reported->accepted);
            EXPECT_EQ(calls[0].window, c.reported->window);
            EXPECT_EQ(calls[0].windowOpen, c.reported->windowOpen) << "the handler runs before the close";
            EXPECT_EQ(calls[0].outlined, c.reported->outlined) << "and before the outline goes";
        } else {
            EXPECT_TRUE(calls.empty());
        }
        // The area survives only because the fixture holds it; it must be out of the overlay and
        // fully transparent.
        EXPECT_FALSE(outlineShown(area));
        EXPECT_EQ(area->opacity.get(), 0.0) << "the outline is unregistered";
        EXPECT_EQ(logs.count("WindowPickerController - bye"), 1);
    }
}

TEST_F(WindowPickerOnScreen, KeepsItsFrameForTheNextOpeningAndIsNeverSmallerThan600By400) {
    open();
    QWidget* window = controller->window();
    EXPECT_EQ(window->minimumSize(), QSize(600, 400));
    // Qt holds a resize to the widget's minimum size, so asking for 300 by 200 gives 600 by 400.
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(600, 400));

    window->setGeometry(QRect(window->geometry().topLeft(), QSize(720, 520)));
    // The window manager has its say in the new geometry, so the frame to compare with is read
    // back only once the size has arrived.
    ASSERT_TRUE(eventually([&] { return window->size() == QSize(720, 520); }));
    const QRect placed = window->geometry();
    picker().cancelButton()->click();
    // Lets the first picker finish closing before the second opens and looks for the saved frame.
    settle();

    open();
    EXPECT_TRUE(eventually([&] { return controller->window()->geometry() == placed; }))
        << controller->window()->geometry().x() << "," << controller->window()->geometry().y() << " "
        << controller->window()->width() << "x" << controller->window()->height();
}

// Saved low on the screen with its content taken for its frame (a quit before the window manager framed it), the
// picker would open with its buttons below the screen's edge: it opens whole within the usable area.
TEST_F(WindowPickerOnScreen, OpensWholeWithinTheUsableAreaOfItsScreen) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // Never shown, this widget has no decorations, so its saved frame equals its content. bottom()
    // is the last row inside the area: with rows 0 to 899 the top is 899 + 1 - 400 = 500, and the
    // content ends exactly at the edge, leaving a title bar no room.
    QWidget model;
    model.setGeometry(QRect(room.left() + 200, room.bottom() + 1 - 400, 600, 400));
    QSettings().setValue(WindowPickerController::frameAutosaveName(), model.saveGeometry());
    open();
    QWidget* window = controller->window();
    // Frame and content differ only once the window manager has added its decorations. Without
    // that first condition the check could pass on a window not yet framed.
    EXPECT_TRUE(eventually([&] {
        return window->frameGeometry() != window->geometry() && room.contains(window->frameGeometry());
    }))
        << "the frame, decorations included, within the usable area: " << window->frameGeometry().x() << ","
        << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x"
        << window->frameGeometry().height();
    EXPECT_FALSE(picker().selectButton()->isEnabled()) << "nothing chosen yet";
    // Grabs the whole screen and not the widget, so that the decorations and the place on the
    // screen are in the picture.
    if (const QByteArray folder = qgetenv("VIDMIXER_SCREENSHOTS"); !folder.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(folder) +
                                                             QStringLiteral("/window-picker.png"));
}

// The storyboard's add-input toolbar with the real picker, under the test X server.
class ToolbarWindowPicker : public toolbar_tests::ToolbarFixture {
protected:
    // The picker is installed after the base fixture is set up, so the toolbar's window button
    // opens the real one.
    void SetUp() override {
        ToolbarFixture::SetUp();
        WindowFinder::resetSharedForTesting();
        installWindowPicker();
    }
    void TearDown() override {
        // A test that failed midway may leave its picker open. It is closed and deleted before the
        // finder is reset and the base fixture taken down.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->windowTitle() == kTitle)
                window->close();
        settle();
        WindowFinder::resetSharedForTesting();
        ToolbarFixture::TearDown();
    }
    OtherApplications apps;
};

TEST_F(ToolbarWindowPicker, ADoubleClickInThePickerAddsAWindowInputToTheSelectedScene) {
    makeToolbar();
    selectScene(one.id());
    const std::size_t before = selectedScene().streams.size();
    // The button is recognised by its icon name. If none has it, nothing is clicked and the
    // missing picker window is reported below.
    for (StoryboardToolbarButton* shown : toolbar->buttons())
        if (shown->iconName() == QStringLiteral("Icon/Toolbar/Window"))
            shown->click();

    QWidget* window = nullptr;
    for (QWidget* each : QApplication::topLevelWidgets())
        if (each->windowTitle() == kTitle && each->isVisible())
            window = each;
    ASSERT_NE(window, nullptr) << "the toolbar opened the real picker";
    // The toolbar opened the picker itself, so the test has no controller and reaches the grid
    // through the window's children.
    auto* grid = window->findChild<PickerGrid*>();
    ASSERT_NE(grid, nullptr);
    QWidget* sketch = grid->cell(QString::number(apps.id("Sketch")));
    ASSERT_NE(sketch, nullptr);

    QTest::mouseDClick(sketch, Qt::LeftButton);
    // First the fixture's clock runs what is due, then the posted deletions and the X server's
    // answers are let in; the scene is read only after both.
    clock.settle();
    settle();

    const Scene scene = selectedScene();
    ASSERT_EQ(scene.streams.size(), before + 1);
    std::shared_ptr<WindowStream> added;
    // The name alone is not enough: the cast gives null for a stream of another kind, and the
    // assertion below then stops the test.
    for (const auto& stream : scene.streams)
        if (stream->name() == QStringLiteral("drawing"))
            added = std::dynamic_pointer_cast<WindowStream>(stream);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name(), QStringLiteral("drawing"));
    // The new input looks for its window by the application and title of the cell that was
    // double-clicked.
    EXPECT_EQ(added->windowDescriptor().appMatch, QStringLiteral("Sketch"));
    EXPECT_EQ(added->windowDescriptor().titleMatch, QStringLiteral("drawing"));
    // Counts only visible windows, since a closed picker may still be waiting for its deletion.
    const auto still = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(still.begin(), still.end(),
                            [](QWidget* each) { return each->windowTitle() == kTitle && each->isVisible(); }),
              0);
}

} // namespace
} // namespace window_picker_screen_tests
