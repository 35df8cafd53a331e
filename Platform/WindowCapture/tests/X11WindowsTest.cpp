// The window list, owner names, grabs and the pointer against real windows of another connection on the test
// services' X server, managed by openbox.
#include "Platform/WindowCapture/X11WindowGrabber.h"

#include "Platform/WindowCapture/tests/X11TestWindows.h"
#include "Platform/Workspace/tests/XdgSandbox.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

using platform::PixelBuffer;
using platform::WindowInfo;
using platform::X11WindowGrabber;
using x11_test::BareServer;
using x11_test::eventually;
using x11_test::firstPixelOtherThan;
using x11_test::TestWindows;
using x11_test::WindowSpec;

namespace {

// The installed applications these tests see: one found by its StartupWMClass, one by its id.
const testing_support::XdgSandbox& sandbox() {
    // The callback fills the applications folder. The entries it writes and the class names in the
    // owner name cases must be changed together.
    return testing_support::XdgSandbox::instance([](const testing_support::XdgSandbox& s) {
        // Two keys lead to this entry: its StartupWMClass, ViewerMain, and its id,
        // org.example.viewer, taken from the file name. The owner name cases use both, so the two
        // must stay different.
        testing_support::XdgSandbox::write(s.applications() + QStringLiteral("/org.example.viewer.desktop"),
                                           "[Desktop Entry]\nType=Application\nName=Picture Viewer\n"
                                           "StartupWMClass=ViewerMain\nExec=/bin/true\n");
        // Without a StartupWMClass this entry can be matched by its id alone, which is "notes",
        // the file name without its ending.
        testing_support::XdgSandbox::write(s.applications() + QStringLiteral("/notes.desktop"),
                                           "[Desktop Entry]\nType=Application\nName=Notes App\nExec=/bin/true\n");
    });
}

// GLib reads the XDG folders once: the tree exists before any test looks anything up.
class SandboxEnvironment final : public ::testing::Environment {
public:
    // Called for its effect alone; the reference it returns is not needed here.
    void SetUp() override { sandbox(); }
};
// The initialiser runs while the program's statics are set up, before the tests are started, which
// is when an environment has to be added. GoogleTest owns the object from then on, so it must not
// be deleted here; the variable exists only to give the call a place.
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

// Reads the four bytes of one pixel as a single number. On a little-endian machine the bytes B, G,
// R, A come out as 0xAARRGGBB: 10 20 c0 ff in memory reads as 0xffc02010. The caller must keep x
// and y inside the buffer.
std::uint32_t pixelAt(const PixelBuffer& buffer, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(buffer.scanLine(y))[x];
}

// Each test plays two programs: `client` opens and changes windows over its own connection, and
// `grabber` looks at them from outside. Changes pass through the server and the window manager
// before they show, so a test waits with waitListed() or eventually() before it checks a result
// that may come late.
class X11Windows : public ::testing::Test {
protected:
    // Unlike a skip, a server that cannot be reached fails these tests.
    void SetUp() override { ASSERT_TRUE(grabber.isConnected()); }

    // A spec with a title no other window has.
    WindowSpec titled(const char* what) const {
        // Only the title is set; the rest keeps the defaults of WindowSpec, and the tests override
        // what they are about.
        WindowSpec spec;
        spec.netName = QByteArray(what) + ' ' + unique;
        return spec;
    }
    // Builds the same bytes as titled() does, decoded to a QString so that it can be compared with
    // WindowInfo::windowName.
    QString titleOf(const char* what) const { return QString::fromUtf8(QByteArray(what) + ' ' + unique); }

    // Asks for a new list on every call, so two calls in a row may differ. An empty result means
    // that the grabber does not list the window, which can also be so while the window still
    // exists, as when it is minimised.
    std::optional<WindowInfo> listed(xcb_window_t window) {
        for (WindowInfo& info : grabber.windows()) {
            if (info.windowID == window)
                return info;
        }
        return std::nullopt;
    }
    // Waits until the window is listed (true) or not (false).
    bool waitListed(xcb_window_t window, bool shown = true) {
        // Comparing with `shown` lets one poll serve both directions: with false it waits for the
        // window to leave the list.
        return eventually([&] { return listed(window).has_value() == shown; });
    }
    // Our windows, in list order.
    std::vector<xcb_window_t> order(const std::vector<xcb_window_t>& ours) {
        // Windows of others on the same server are passed over, so they cannot disturb a
        // comparison. One of ours that is not listed makes the result shorter, and a comparison
        // with the full order then fails.
        std::vector<xcb_window_t> seen;
        for (const WindowInfo& info : grabber.windows()) {
            if (std::find(ours.begin(), ours.end(), info.windowID) != ours.end())
                seen.push_back(info.windowID);
        }
        return seen;
    }

    // GoogleTest builds a new fixture for every test, so each test gets its own suffix and cannot
    // mistake a window left by an earlier one for its own.
    const QByteArray unique = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    TestWindows client;
    X11WindowGrabber grabber;
};

TEST_F(X11Windows, ListsClientWindowsFrontToBackAsTheWindowManagerStacksThem) {
    // Each window is waited for before the next is created. Created in one go, they could be
    // mapped in an order the test does not control, and the expected c, b, a would not be certain.
    const xcb_window_t a = client.create(titled("a"));
    ASSERT_TRUE(waitListed(a));
    const xcb_window_t b = client.create(titled("b"));
    ASSERT_TRUE(waitListed(b));
    const xcb_window_t c = client.create(titled("c"));
    ASSERT_TRUE(waitListed(c));
    const std::vector<xcb_window_t> ours{a, b, c};
    EXPECT_EQ(order(ours), (std::vector<xcb_window_t>{c, b, a})) << "each new window opens in front";

    // Raising is up to the window manager, so the new order is polled for. Only a moves: c, b, a
    // becomes a, c, b, with c still in front of b.
    client.activate(a);
    EXPECT_TRUE(eventually([&] { return order(ours) == std::vector<xcb_window_t>{a, c, b}; }))
        << "a raised window comes first";
}

TEST_F(X11Windows, LayersFollowTheWindowTypeAndStateSoThatTheFinderKeepsOrdinaryWindows) {
    // `layer` is compared with the grabber's own constant, `kept` with the literal range 0 to 3. A
    // constant moved out of that range would still satisfy the first check but fail the second.
    struct Case {
        const char* what;
        std::vector<const char*> types;
        std::vector<const char*> states;
        std::int32_t layer;
        bool kept; // by the finder's 0...3 filter
    };
    // In the two cases with two types the order matters: NORMAL before DOCK gives the normal
    // layer, while a vendor type before DOCK gives the dock layer.
    const std::vector<Case> cases = {
        {"no type", {}, {}, X11WindowGrabber::kNormalLayer, true},
        {"normal", {"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, X11WindowGrabber::kNormalLayer, true},
        {"dialog", {"_NET_WM_WINDOW_TYPE_DIALOG"}, {}, X11WindowGrabber::kNormalLayer, true},
        {"kept above", {}, {"_NET_WM_STATE_ABOVE"}, X11WindowGrabber::kAboveLayer, true},
        {"desktop", {"_NET_WM_WINDOW_TYPE_DESKTOP"}, {}, X11WindowGrabber::kDesktopLayer, false},
        {"dock", {"_NET_WM_WINDOW_TYPE_DOCK"}, {}, X11WindowGrabber::kDockLayer, false},
        {"notification", {"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, {}, X11WindowGrabber::kNotificationLayer, false},
        {"the first known type wins", {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DOCK"}, {},
         X11WindowGrabber::kNormalLayer, true},
        {"an unknown type is passed over", {"_VENDOR_WINDOW_TYPE_PANEL", "_NET_WM_WINDOW_TYPE_DOCK"}, {},
         X11WindowGrabber::kDockLayer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSpec spec = titled(c.what);
        spec.types = c.types;
        spec.states = c.states;
        const xcb_window_t window = client.create(spec);
        ASSERT_TRUE(waitListed(window));
        const std::optional<WindowInfo> info = listed(window);
        // Checks that a layer is there at all before the lines below dereference it.
        ASSERT_TRUE(info && info->layer);
        EXPECT_EQ(*info->layer, c.layer);
        EXPECT_EQ(*info->layer >= 0 && *info->layer <= 3, c.kept);
        EXPECT_EQ(info->onScreen, true);
    }
}

TEST_F(X11Windows, HiddenAndUnmappedWindowsAreLeftOut) {
    // `hide` takes the client as a parameter because the table is built from lambdas that capture
    // nothing.
    struct Case {
        const char* what;
        std::function<void(TestWindows&, xcb_window_t)> hide;
    };
    const std::vector<Case> cases = {
        {"minimised", [](TestWindows& w, xcb_window_t window) { w.iconify(window); }},
        {"withdrawn", [](TestWindows& w, xcb_window_t window) { w.unmap(window); }},
        // Still viewable, but marked hidden.
        {"marked hidden", [](TestWindows& w, xcb_window_t window) {
             w.setAtoms(window, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const xcb_window_t window = client.create(titled(c.what));
        // The window has to be seen first; otherwise one that was never listed would pass the
        // check below without having been hidden.
        ASSERT_TRUE(waitListed(window));
        c.hide(client, window);
        EXPECT_TRUE(waitListed(window, false));
    }
}

TEST_F(X11Windows, TitlesAndClassesAreDecodedAndBounded) {
    struct Case {
        const char* what;
        std::optional<QByteArray> netName;
        std::optional<QByteArray> name;
        std::optional<QString> title;
    };
    // 200 KiB is 204800 bytes, well over the 64 KiB the grabber reads, so the expected title is
    // exactly 65536 characters long.
    const QByteArray huge(200 * 1024, 'x');
    // Two literals need their odd form. "\x9f" "e" is split because a hex escape takes in every
    // hex digit after it and would swallow the e. "before\0after" is given its length, 6 + 1 + 5 =
    // 12, because without it QByteArray would stop at the NUL and the case would test nothing.
    const std::vector<Case> cases = {
        {"_NET_WM_NAME first", QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93"), QByteArray("legacy"),
         QString::fromUtf8("Grüße ✓")},
        {"WM_NAME in Latin-1", std::nullopt, QByteArray("caf\xe9"), QString::fromUtf8("café")},
        {"bytes that are no UTF-8 read as Latin-1", QByteArray("\xff\xfe title"), std::nullopt,
         QString::fromLatin1("\xff\xfe title")},
        {"cut at a NUL", QByteArray("before\0after", 12), std::nullopt, QStringLiteral("before")},
        {"no title", std::nullopt, std::nullopt, std::nullopt},
        {"a title of 200 KiB is read up to 64 KiB", huge, std::nullopt, QString(64 * 1024, QLatin1Char('x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // titled() is not used, since the title itself is under test and may be absent. The unique
        // text goes into the class instead, and the window is found by its id.
        WindowSpec spec;
        spec.className = QByteArray("Class") + unique;
        spec.instance = QByteArray("instance");
        spec.netName = c.netName;
        spec.name = c.name;
        const xcb_window_t window = client.create(spec);
        ASSERT_TRUE(waitListed(window));
        const std::optional<WindowInfo> info = listed(window);
        ASSERT_TRUE(info);
        // Both sides are optionals, so the case without a title requires an empty optional; an
        // empty string would not be equal to it.
        EXPECT_EQ(info->windowName, c.title);
        EXPECT_EQ(info->classInstance, QStringLiteral("instance"));
        EXPECT_EQ(info->className, QString::fromUtf8(*spec.className));
    }
}

TEST_F(X11Windows, OwnerNamesComeFromDesktopEntriesThenTheClassThenTheProcess) {
    // Linux keeps at most 15 characters of a process name here, so 64 bytes hold the whole line
    // with its newline.
    char comm[64] = {};
    {
        FILE* file = std::fopen("/proc/self/comm", "r");
        ASSERT_NE(file, nullptr);
        ASSERT_NE(std::fgets(comm, sizeof comm, file), nullptr);
        std::fclose(file);
    }
    // fgets() keeps the newline at the end of the line; trimmed() takes it off, so that the name
    // can be compared with the owner name.
    const QString ourProcess = QString::fromUtf8(comm).trimmed();
    struct Case {
        const char* what;
        std::optional<QByteArray> className;
        std::optional<std::uint32_t> pid;
        std::optional<QString> owner;
    };
    const std::uint32_t pid = std::uint32_t(::getpid());
    // The order of the sources shows in which fields are set. "Unlisted" comes with a valid pid
    // and still wins over the process name; only without a class does the pid decide. The last
    // pid, 0x7ffffff0, lies far above the highest that Linux gives out (4194304), so no process
    // can have it.
    const std::vector<Case> cases = {
        {"StartupWMClass, any case", QByteArray("viewermain"), pid, QStringLiteral("Picture Viewer")},
        {"id without .desktop, any case", QByteArray("NOTES"), pid, QStringLiteral("Notes App")},
        {"the id of an entry that names another class", QByteArray("org.example.viewer"), std::nullopt,
         QStringLiteral("Picture Viewer")},
        {"no entry: the class", QByteArray("Unlisted"), pid, QStringLiteral("Unlisted")},
        {"no class: the process", std::nullopt, pid, ourProcess},
        {"no class, no process", std::nullopt, std::nullopt, std::nullopt},
        {"no class, a process that is gone", std::nullopt, 0x7ffffff0u, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSpec spec = titled(c.what);
        spec.className = c.className;
        // Instance and class go together in WM_CLASS, so a case without a class clears both; a
        // default left in the spec would otherwise give the window a class.
        spec.instance = c.className ? std::optional<QByteArray>("instance") : std::nullopt;
        spec.pid = c.pid;
        const xcb_window_t window = client.create(spec);
        ASSERT_TRUE(waitListed(window));
        const std::optional<WindowInfo> info = listed(window);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->ownerName, c.owner);
        // The pid is reported as the window states it, even when no such process runs: the last
        // case expects the pid but no owner name.
        EXPECT_EQ(info->processID, c.pid ? std::optional<qint64>(*c.pid) : std::nullopt);
    }
}

TEST_F(X11Windows, BoundsAreTheClientWindowsRectangleOnTheRoot) {
    WindowSpec spec = titled("placed");
    spec.rect = QRect(230, 170, 210, 130);
    const xcb_window_t window = client.create(spec);
    ASSERT_TRUE(waitListed(window));
    const std::optional<WindowInfo> info = listed(window);
    ASSERT_TRUE(info && info->bounds);
    // The window manager's frame may shift the client by its border; the size is the client's own.
    EXPECT_EQ(info->bounds->size(), QSizeF(210, 130));
    // The ranges are 200 to 260 across and 110 to 230 down. The vertical one is wider because a
    // title bar above the client shifts it further than a side border does.
    EXPECT_NEAR(info->bounds->x(), 230, 30);
    EXPECT_NEAR(info->bounds->y(), 170, 60);
}

TEST_F(X11Windows, ACoveredWindowIsGrabbedWithItsOwnPixels) {
    WindowSpec below = titled("covered");
    below.rect = QRect(300, 300, 240, 160);
    below.background = 0x00c02010;
    const xcb_window_t window = client.create(below);
    ASSERT_TRUE(waitListed(window));
    // The cover is placed from the bounds as listed, not from the requested rectangle, because the
    // window manager may have moved the window.
    const QRectF bounds = *listed(window)->bounds;
    // Over most of it, outside the window manager, so placed exactly.
    WindowSpec cover;
    // The left and top edges move by 40 and 30, the right and bottom by 80 and 60. The cover is
    // therefore 280 by 190 and hides the lower right 200 by 130 pixels of the 240 by 160 window.
    cover.rect = bounds.toRect().adjusted(40, 30, 80, 60);
    cover.background = 0x000000ff;
    cover.overrideRedirect = true;
    client.create(cover);
    client.sync();

    std::shared_ptr<PixelBuffer> image;
    ASSERT_TRUE(eventually([&] { return (image = grabber.grab(window)) != nullptr; }));
    EXPECT_EQ(image->size(), QSize(240, 160));
    // Pixels read from the screen would be blue where the cover lies; an empty result means that
    // none differs from the window's own colour.
    EXPECT_EQ(firstPixelOtherThan(*image, 0xffc02010), std::nullopt);
}

TEST_F(X11Windows, PicturesComeOutAsBGRAWithDepth24Opaque) {
    struct Case {
        const char* what;
        int depth;
        std::uint32_t background;
        std::uint32_t expected;
    };
    // At depth 24 the background has 0 in its top byte and 0xff is expected there. At depth 32 the
    // value must come back unchanged; its channels 40, 20 and 00 stay below the alpha of 80, as
    // premultiplied colours must.
    const std::vector<Case> cases = {
        {"depth 24: opaque whatever the server keeps in the fourth byte", 24, 0x0012a0f0, 0xff12a0f0},
        {"depth 32: its own (premultiplied) alpha", 32, 0x80402000, 0x80402000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSpec spec = titled(c.what);
        spec.depth = c.depth;
        spec.background = c.background;
        const xcb_window_t window = client.create(spec);
        ASSERT_TRUE(waitListed(window));
        std::shared_ptr<PixelBuffer> image;
        ASSERT_TRUE(eventually([&] { return (image = grabber.grab(window)) != nullptr; }));
        EXPECT_EQ(firstPixelOtherThan(*image, c.expected), std::nullopt)
            << std::hex << pixelAt(*image, 0, 0);
    }
}

TEST_F(X11Windows, ThePixmapIsNamedOnceAndAgainAfterAResizeOrARemap) {
    WindowSpec spec = titled("changing");
    spec.background = 0x00ff0000;
    const xcb_window_t window = client.create(spec);
    ASSERT_TRUE(waitListed(window));
    ASSERT_NE(grabber.grab(window), nullptr);
    // Taken after the first successful grab, so the count already includes the naming that grab
    // needed, and any rise from here on is a new one.
    const std::uint64_t named = grabber.pixmapsNamed();
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(grabber.grab(window), nullptr);
    EXPECT_EQ(grabber.pixmapsNamed(), named) << "steady grabs reuse the pixmap";

    // Resized: the old pixmap keeps the old size; only a new one shows the new size.
    client.resize(window, 320, 240);
    // The resize arrives late, and a grab before it took effect could rightly still give the old
    // size. The listed bounds tell when the server has the new one.
    ASSERT_TRUE(eventually([&] {
        const auto info = listed(window);
        return info && info->bounds && info->bounds->size() == QSizeF(320, 240);
    }));
    std::shared_ptr<PixelBuffer> image = grabber.grab(window);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(320, 240));
    EXPECT_EQ(firstPixelOtherThan(*image, 0xffff0000), std::nullopt);
    EXPECT_GT(grabber.pixmapsNamed(), named);

    // Withdrawn, repainted green while away, shown again: the old pixmap would still be red.
    client.unmap(window);
    // Without this wait the window could be mapped again before the grabber's side had seen it go,
    // and the remap would not be tested.
    ASSERT_TRUE(waitListed(window, false));
    // The size stays at 320 by 240 across the remap, so only the colour can tell a new pixmap from
    // the old one.
    client.setBackground(window, 0x0000ff00);
    client.map(window);
    ASSERT_TRUE(waitListed(window));
    ASSERT_TRUE(eventually([&] {
        image = grabber.grab(window);
        return image && image->size() == QSize(320, 240);
    }));
    EXPECT_EQ(firstPixelOtherThan(*image, 0xff00ff00), std::nullopt);
}

TEST_F(X11Windows, GrabsGiveNothingForWindowsThatAreGoneOrNeverWere) {
    const xcb_window_t window = client.create(titled("short-lived"));
    ASSERT_TRUE(waitListed(window));
    ASSERT_NE(grabber.grab(window), nullptr);
    xcb_destroy_window(client.connection(), window);
    client.sync();
    // The same id was grabbed just above, so whatever the grabber keeps for it must not yield a
    // picture once the window is gone.
    EXPECT_TRUE(waitListed(window, false));
    EXPECT_EQ(grabber.grab(window), nullptr);
    EXPECT_EQ(grabber.grab(0), nullptr);
    EXPECT_EQ(grabber.grab(0x7fffffff), nullptr);
}

// The server gives the ids of a client that disconnected to the next one; the grabber lives on.
TEST_F(X11Windows, AWindowThatTakesTheIdOfAGoneOneIsGrabbedAsItself) {
    // The two cases differ in what the grabber may remember of the id: a pixmap from a grab that
    // worked, or only a grab that found nothing. Neither may stand in the way of the second
    // window.
    struct Case {
        const char* what;
        bool grabbedBefore;
    };
    const std::vector<Case> cases = {
        {"grabbed while it was there and after it was gone", true},
        {"grabbed only after it was gone", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const xcb_window_t window = client.create(titled("first"));
        ASSERT_TRUE(waitListed(window));
        if (c.grabbedBefore) {
            ASSERT_NE(grabber.grab(window), nullptr);
        }
        xcb_destroy_window(client.connection(), window);
        // The window manager is given time to finish with the old window before its id is used
        // again.
        client.settleWindowManager();
        ASSERT_TRUE(waitListed(window, false));
        // In the second case this is the first grab of the id, and it fails; the id must still
        // work for the next window.
        EXPECT_EQ(grabber.grab(window), nullptr);

        WindowSpec second = titled("second");
        second.id = window;
        // Size and colour both differ from the first window's, so a picture kept from it would
        // show in either check.
        second.rect = QRect(260, 220, 170, 110);
        second.background = 0x0030a050;
        ASSERT_EQ(client.create(second), window);
        ASSERT_TRUE(waitListed(window));
        std::shared_ptr<PixelBuffer> image;
        ASSERT_TRUE(eventually([&] { return (image = grabber.grab(window)) != nullptr; }));
        EXPECT_EQ(image->size(), QSize(170, 110));
        EXPECT_EQ(firstPixelOtherThan(*image, 0xff30a050), std::nullopt);
    }
}

// A grab that names the process the window was listed with reads no later window given its id by another
// process, whether that one's pixmap is new or was named already for a caller that asked for it.
TEST_F(X11Windows, AGrabForTheListedProcessGivesNothingOfAnotherProcessesWindowWithItsId) {
    constexpr std::uint32_t kFirst = 4100001;
    // The process numbers in this test are only compared, never looked up as running processes.
    struct Case {
        const char* what;
        std::optional<std::uint32_t> laterProcess;
        // A grab before the one that asks for the first process: none, or one asking for this (0: for none).
        std::optional<std::uint32_t> primedFor;
    };
    const std::vector<Case> cases = {
        {"another process, its pixmap not yet named", 4100002, std::nullopt},
        {"another process, its pixmap named for a grab asking for it", 4100002, 4100002},
        {"another process, its pixmap named for a grab asking for none", 4100002, 0},
        {"a window naming no process", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSpec first = titled("first");
        first.pid = kFirst;
        const xcb_window_t window = client.create(first);
        ASSERT_TRUE(waitListed(window));
        ASSERT_TRUE(eventually([&] { return grabber.grab(window, kFirst) != nullptr; }));
        // The refusal has to come from the process asked for, as the grab just above shows that
        // the window can be read.
        ASSERT_EQ(grabber.grab(window, 4100009), nullptr) << "the window's own grab asked for another process";

        xcb_destroy_window(client.connection(), window);
        WindowSpec later = titled("later");
        later.id = window;
        later.pid = c.laterProcess;
        later.background = 0x0030a050;
        ASSERT_EQ(client.create(later), window);
        // Being listed is not enough here: the id was in the list for the first window too. Only
        // the new title shows that the list now speaks of the later one.
        ASSERT_TRUE(eventually([&] {
            const auto info = listed(window);
            return info && info->windowName == titleOf("later");
        }));
        if (c.primedFor) {
            // 0 in the table becomes an empty optional, a grab that asks for no process. An unset
            // `primedFor` skips this grab altogether, so the pixmap is still unnamed at the check
            // below.
            const std::optional<qint64> asked = *c.primedFor ? std::optional<qint64>(*c.primedFor) : std::nullopt;
            ASSERT_TRUE(eventually([&] { return grabber.grab(window, asked) != nullptr; }));
        }
        EXPECT_EQ(grabber.grab(window, kFirst), nullptr) << "another process's window was grabbed";
        std::shared_ptr<PixelBuffer> image;
        // For the window that names no process this passes an empty optional and so asks for none.
        // It also shows that the refusal above came from the process and not from a window that
        // could not be read yet.
        ASSERT_TRUE(eventually([&] { return (image = grabber.grab(window, c.laterProcess)) != nullptr; }));
        EXPECT_EQ(firstPixelOtherThan(*image, 0xff30a050), std::nullopt);
        EXPECT_NE(grabber.grab(window), nullptr) << "a grab asking for no process reads whatever has the id";
        // The next case starts with a new window, so this one is taken away and seen to leave the
        // list first.
        xcb_destroy_window(client.connection(), window);
        client.settleWindowManager();
        ASSERT_TRUE(waitListed(window, false));
    }
}

// A program may name its process only after its window was first grabbed: the window is still its own.
TEST_F(X11Windows, AWindowThatNamesItsProcessLateIsGrabbedForThatProcess) {
    const xcb_window_t window = client.create(titled("late"));
    ASSERT_TRUE(waitListed(window));
    ASSERT_TRUE(eventually([&] { return grabber.grab(window) != nullptr; }));
    const std::uint32_t pid = 4100101;
    // Written straight to the window after its first grab. Format 32 with a count of 1 makes it a
    // single 32-bit number, as _NET_WM_PID is defined.
    xcb_change_property(client.connection(), XCB_PROP_MODE_REPLACE, window, client.atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    client.sync();
    ASSERT_TRUE(eventually([&] { return listed(window) && listed(window)->processID == pid; }));
    // The grab above met a window without a process. That finding must not be held against it now,
    // while a wrong number, pid + 1, must still be refused.
    EXPECT_NE(grabber.grab(window, pid), nullptr);
    EXPECT_EQ(grabber.grab(window, pid + 1), nullptr);
}

TEST_F(X11Windows, GrabsFromManyThreadsAtOnceEachGetTheirWindow) {
    // Every window has its own colour, so a picture handed to the wrong thread is seen at once.
    const std::vector<std::uint32_t> colours{0x00ff0000, 0x0000ff00, 0x000000ff, 0x00ffff00};
    std::vector<xcb_window_t> windows;
    for (const std::uint32_t colour : colours) {
        WindowSpec spec = titled("threads");
        spec.background = colour;
        windows.push_back(client.create(spec));
    }
    for (const xcb_window_t window : windows)
        ASSERT_TRUE(waitListed(window));
    std::vector<std::thread> threads;
    // One counter for each thread: no two threads write the same element, so no lock is needed.
    // The counts are read only after all threads have been joined.
    std::vector<int> wrong(windows.size(), 0);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run; the
        // rest is captured by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                const auto image = grabber.grab(windows[i]);
                // The background has 0 in its top byte, while grabs of depth 24 come out opaque,
                // so 0x00ff0000 is expected as 0xffff0000.
                if (!image || firstPixelOtherThan(*image, 0xff000000u | colours[i]))
                    ++wrong[i];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(windows.size(), 0));
}

TEST_F(X11Windows, ThePointerIsWhereItWasPut) {
    // The last point is the bottom right pixel of a 1920 by 1080 screen. The server keeps the
    // pointer on the screen, so a smaller one would make this case fail.
    for (const QPoint at : {QPoint(123, 456), QPoint(0, 0), QPoint(1919, 1079)}) {
        client.warpPointer(at.x(), at.y());
        // The grabber asks over another connection, so the move has to have reached the server
        // before the question does.
        client.sync();
        EXPECT_EQ(grabber.pointerPosition(), QPointF(at));
    }
}

} // namespace

namespace {

TEST(X11WindowsWithoutAWindowManager, ClientsAreFoundByWalkingTheTreeFrontToBack) {
#if defined(__SANITIZE_THREAD__)
    // Starting the server forks this many-threaded process, which ThreadSanitizer does not follow; nothing here
    // runs on more than one thread.
    GTEST_SKIP() << "starts a process";
#endif
    // A server of its own, with no window manager on it, so there is no window manager's list to
    // read and the grabber has to walk the tree itself.
    BareServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
    TestWindows client(server.display());
    WindowSpec plain;
    plain.rect = QRect(10, 10, 100, 80);
    plain.netName = QByteArray("top-level client");
    // Created before the frame, so it lies at the bottom of the stack and is expected last in the
    // list.
    const xcb_window_t topLevel = client.create(plain);
    // A frame without a class, as a window manager would make, holding the client.
    WindowSpec frame;
    frame.rect = QRect(50, 40, 140, 120);
    frame.instance.reset();
    frame.className.reset();
    const xcb_window_t frameWindow = client.create(frame);
    WindowSpec framed;
    framed.rect = QRect(5, 20, 120, 90);
    framed.netName = QByteArray("framed client");
    framed.background = 0x0000ff00;
    // The client is a child of the frame, as it would be under a window manager that reparents
    // windows; its rectangle is relative to the frame.
    const xcb_window_t inFrame = client.create(framed, frameWindow);
    // Neither it nor a child has a class: not a client.
    WindowSpec bare;
    bare.instance.reset();
    bare.className.reset();
    client.create(bare);
    // All windows have to exist before the grabber looks, because the list below is read once and
    // not polled for.
    client.sync();

    X11WindowGrabber grabber(server.display());
    ASSERT_TRUE(grabber.isConnected());
    const std::vector<WindowInfo> windows = grabber.windows();
    // Four windows were created, but the frame only leads to the client inside it and the bare one
    // is left out, which leaves two.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].windowID, inFrame);
    // The frame's corner plus the client's own offset: 50 + 5 = 55 and 40 + 20 = 60.
    EXPECT_EQ(windows[0].bounds, QRectF(55, 60, 120, 90)) << "in root coordinates";
    EXPECT_EQ(windows[1].windowID, topLevel);
    EXPECT_EQ(windows[1].windowName, QStringLiteral("top-level client"));

    const std::shared_ptr<PixelBuffer> image = grabber.grab(inFrame);
    ASSERT_NE(image, nullptr);
    // The size is the client's 120 by 90, not the 140 by 120 of the frame around it.
    EXPECT_EQ(image->size(), QSize(120, 90));
    EXPECT_EQ(firstPixelOtherThan(*image, 0xff00ff00), std::nullopt);
}

} // namespace
