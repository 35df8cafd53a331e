// Other clients that write what they like: properties of the wrong type, format or length, stacking lists that
// name windows that are not clients, windows with borders, and servers without MIT-SHM or Composite.
#include "Platform/WindowCapture/X11WindowGrabber.h"

#include "Platform/WindowCapture/X11ScreenSource.h"
#include "Platform/WindowCapture/XcbImages.h"

#include "Platform/WindowCapture/tests/X11TestWindows.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <xcb/randr.h>

#include <algorithm>
#include <atomic>
#include <thread>

using platform::PixelBuffer;
using platform::WindowInfo;
using platform::X11ScreenSource;
using platform::X11WindowGrabber;
using x11_test::BareServer;
using x11_test::eventually;
using x11_test::firstPixelOtherThan;
using x11_test::TestWindows;
using x11_test::WindowSpec;

namespace {

std::optional<WindowInfo> listedIn(X11WindowGrabber& grabber, xcb_window_t window) {
    for (WindowInfo& info : grabber.windows()) {
        if (info.windowID == window)
            return info;
    }
    return std::nullopt;
}

void setProperty(TestWindows& client, xcb_window_t window, const char* name, xcb_atom_t type, int format,
                 const QByteArray& bytes) {
    xcb_change_property(client.connection(), XCB_PROP_MODE_REPLACE, window, client.atom(name), type,
                        std::uint8_t(format), std::uint32_t(bytes.size() / (format / 8)), bytes.constData());
    client.sync();
}

QByteArray words(std::initializer_list<std::uint32_t> values) {
    QByteArray bytes;
    for (const std::uint32_t value : values)
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return bytes;
}

class X11HostileClients : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(grabber.isConnected()); }

    bool waitListed(xcb_window_t window) {
        return eventually([&] { return listedIn(grabber, window).has_value(); });
    }

    const QByteArray unique = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    TestWindows client;
    X11WindowGrabber grabber;
};

TEST_F(X11HostileClients, PropertiesOfTheWrongTypeOrFormatAreLeftOutAndTheRestIsRead) {
    struct Case {
        const char* what;
        const char* property;
        const char* type; // an atom name
        int format;
        QByteArray bytes;
        std::optional<QString> title;
        std::optional<qint64> pid;
    };
    const QByteArray legacy = "legacy title";
    const std::vector<Case> cases = {
        {"_NET_WM_NAME of format 16: WM_NAME instead", "_NET_WM_NAME", "UTF8_STRING", 16, QByteArray("abcdef"),
         QString::fromUtf8(legacy), std::nullopt},
        {"_NET_WM_NAME of format 32: WM_NAME instead", "_NET_WM_NAME", "UTF8_STRING", 32, words({0x41424344}),
         QString::fromUtf8(legacy), std::nullopt},
        {"_NET_WM_PID as a string", "_NET_WM_PID", "STRING", 8, QByteArray("1234"), QString::fromUtf8(legacy),
         std::nullopt},
        {"_NET_WM_PID of format 16", "_NET_WM_PID", "CARDINAL", 16, QByteArray("\x01\x02", 2),
         QString::fromUtf8(legacy), std::nullopt},
        {"_NET_WM_PID of no items", "_NET_WM_PID", "CARDINAL", 32, QByteArray(), QString::fromUtf8(legacy),
         std::nullopt},
        {"_NET_WM_PID zero", "_NET_WM_PID", "CARDINAL", 32, words({0}), QString::fromUtf8(legacy), std::nullopt},
        {"_NET_WM_PID of the largest value", "_NET_WM_PID", "CARDINAL", 32, words({0xffffffffu}),
         QString::fromUtf8(legacy), qint64(0xffffffffu)},
        {"_NET_WM_STATE of format 8", "_NET_WM_STATE", "ATOM", 8, QByteArray("hidden"), QString::fromUtf8(legacy),
         std::nullopt},
        {"_NET_WM_WINDOW_TYPE of a wrong type", "_NET_WM_WINDOW_TYPE", "CARDINAL", 32, words({1, 2, 3}),
         QString::fromUtf8(legacy), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSpec spec;
        spec.className = QByteArray("Hostile") + unique;
        spec.name = legacy;
        const xcb_window_t window = client.create(spec);
        setProperty(client, window, c.property, client.atom(c.type), c.format, c.bytes);
        ASSERT_TRUE(waitListed(window));
        const std::optional<WindowInfo> info = listedIn(grabber, window);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->windowName, c.title);
        EXPECT_EQ(info->processID, c.pid);
        EXPECT_EQ(info->layer, 0);
    }
}

TEST_F(X11HostileClients, ATitleCutInsideACharacterIsStillReadAsUtf8) {
    struct Case {
        const char* what;
        QByteArray character; // repeated past the bound
    };
    const std::vector<Case> cases = {
        {"two bytes", QByteArray("\xc3\xa9")},       // é: 64 KiB hold whole characters only
        {"three bytes", QByteArray("\xe2\x82\xac")}, // €: the bound falls inside one
        {"four bytes", QByteArray("\xf0\x9f\x98\x80")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray title = c.character.repeated(70 * 1024 / c.character.size());
        WindowSpec spec;
        spec.className = QByteArray("Long") + unique;
        spec.netName = title;
        const xcb_window_t window = client.create(spec);
        ASSERT_TRUE(waitListed(window));
        const std::optional<WindowInfo> info = listedIn(grabber, window);
        ASSERT_TRUE(info && info->windowName);
        const QString whole = QString::fromUtf8(c.character);
        const qsizetype characters = 64 * 1024 / c.character.size();
        // Compared as a whole, reported briefly: the titles are 64 KiB long.
        EXPECT_TRUE(*info->windowName == whole.repeated(characters))
            << "read as UTF-8 up to the last whole character; got " << info->windowName->size() << " units from "
            << info->windowName->left(4).toStdString();
    }
}

TEST_F(X11HostileClients, AClassOfFormat32OrWithoutItsNulsIsReadSafely) {
    struct Case {
        const char* what;
        int format;
        QByteArray bytes;
        QString instance;
        QString className;
    };
    const std::vector<Case> cases = {
        {"no NUL at all", 8, QByteArray("only-instance"), QStringLiteral("only-instance"), QString()},
        {"no closing NUL", 8, QByteArray("inst\0Cls", 8), QStringLiteral("inst"), QStringLiteral("Cls")},
        {"more parts than two", 8, QByteArray("a\0b\0c\0", 6), QStringLiteral("a"), QStringLiteral("b")},
        {"format 32", 32, words({0x41414141, 0x00424242}), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSpec spec;
        spec.instance.reset();
        spec.className.reset();
        spec.netName = QByteArray("class ") + unique;
        const xcb_window_t window = client.create(spec);
        setProperty(client, window, "WM_CLASS", XCB_ATOM_STRING, c.format, c.bytes);
        ASSERT_TRUE(waitListed(window));
        const std::optional<WindowInfo> info = listedIn(grabber, window);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->classInstance, c.instance);
        EXPECT_EQ(info->className, c.className);
    }
}

// Grabs of the same and of different windows from several threads, and lists, while the windows are resized down
// to 1x1, moved into another window and back, unmapped, and destroyed: every picture has a size the window had;
// afterwards a destroyed window gives nothing and every other one its last size, in its colour.
TEST_F(X11HostileClients, GrabsFromManyThreadsWhileWindowsChangeAndGo) {
    constexpr int kWindows = 8;
    const std::vector<QSize> sizes{QSize(120, 90), QSize(1, 1), QSize(300, 40), QSize(7, 500)};
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < kWindows; ++i) {
        WindowSpec spec;
        spec.rect = QRect(20 + 30 * i, 30 + 20 * i, sizes[0].width(), sizes[0].height());
        spec.overrideRedirect = true; // placed and sized exactly as asked
        spec.background = 0x00102030;
        windows.push_back(client.create(spec));
    }
    WindowSpec holder;
    holder.rect = QRect(1400, 600, 400, 400); // away from where other tests look at the screen
    holder.overrideRedirect = true;
    const xcb_window_t parent = client.create(holder);
    client.sync();

    std::atomic<bool> done{false};
    std::atomic<int> wrongSize{0};
    std::atomic<int> pictures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; !done; ++n) {
                // Two threads share one window; the others take them all in turn.
                const xcb_window_t window = windows[std::size_t(t < 2 ? 1 : (n + t) % kWindows)];
                if (const std::shared_ptr<PixelBuffer> image = grabber.grab(window)) {
                    ++pictures;
                    if (std::find(sizes.begin(), sizes.end(), image->size()) == sizes.end())
                        ++wrongSize;
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (!done)
            grabber.windows();
    });
    // The first window stays as it is; the last three are destroyed along the way.
    std::vector<QSize> last(kWindows, sizes[0]);
    const auto destroyedAt = [](int i) { return i >= kWindows - 3 ? 20 + 10 * (i - (kWindows - 3)) : -1; };
    for (int round = 0; round < 60; ++round) {
        for (int i = 1; i < kWindows; ++i) {
            const xcb_window_t window = windows[std::size_t(i)];
            if (destroyedAt(i) >= 0 && round >= destroyedAt(i)) {
                if (round == destroyedAt(i))
                    xcb_destroy_window(client.connection(), window);
                continue;
            }
            last[std::size_t(i)] = sizes[std::size_t(round + i) % sizes.size()];
            client.resize(window, last[std::size_t(i)].width(), last[std::size_t(i)].height());
            if ((round + i) % 5 == 0) {
                xcb_reparent_window(client.connection(), window, (round / 5) % 2 ? client.root() : parent, 5, 5);
                xcb_map_window(client.connection(), window);
            }
            if ((round + i) % 7 == 0) {
                xcb_unmap_window(client.connection(), window);
                xcb_map_window(client.connection(), window);
            }
        }
        client.sync();
    }
    // On a loaded machine every round may pass before a grabbing thread had its turn.
    EXPECT_TRUE(eventually([&] { return pictures.load() > 0; })) << "no grab gave a picture";
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongSize.load(), 0);
    for (int i = 0; i < kWindows; ++i) {
        SCOPED_TRACE(i);
        const xcb_window_t window = windows[std::size_t(i)];
        if (destroyedAt(i) >= 0) {
            EXPECT_TRUE(eventually([&] { return grabber.grab(window) == nullptr; })) << "destroyed";
            continue;
        }
        std::shared_ptr<PixelBuffer> image;
        EXPECT_TRUE(eventually(
            [&] {
                image = grabber.grab(window);
                return image && image->size() == last[std::size_t(i)];
            }))
            << "the window's last size, " << last[std::size_t(i)].width() << "x" << last[std::size_t(i)].height();
    }
}

// Windows of a server of the test's own, without a window manager, so that the test writes the stacking list.
class X11HostileBareServer : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // Starting the server forks this many-threaded process, which ThreadSanitizer does not follow.
        GTEST_SKIP() << "starts a process";
#endif
    }
};

TEST_F(X11HostileBareServer, AStackingListOfWindowsThatAreNoClientsListsEachRealWindowOnce) {
    BareServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
    TestWindows client(server.display());
    WindowSpec spec;
    spec.rect = QRect(10, 10, 50, 40);
    const xcb_window_t real = client.create(spec);
    const xcb_window_t gone = client.create(spec);
    xcb_destroy_window(client.connection(), gone);
    client.sync();
    // Bottom to top: the root, a window that never was, one just destroyed, the real one twice, and thousands of
    // ids that name nothing.
    std::vector<std::uint32_t> ids{client.root(), 0x0badf00d, gone, real, 0, real};
    for (std::uint32_t i = 0; i < 20000; ++i)
        ids.push_back(0x05000000u + i);
    xcb_change_property(client.connection(), XCB_PROP_MODE_REPLACE, client.root(),
                        client.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32, std::uint32_t(ids.size()),
                        ids.data());
    client.sync();

    X11WindowGrabber grabber(server.display());
    ASSERT_TRUE(grabber.isConnected());
    for (int round = 0; round < 2; ++round) {
        const std::vector<WindowInfo> windows = grabber.windows();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].windowID, real);
    }
    EXPECT_EQ(grabber.grab(client.root()), nullptr) << "the root is no client window";
    EXPECT_NE(grabber.grab(real), nullptr);
}

// The picture of a window with a border is its inside, at its own size, with or without Composite and MIT-SHM.
// One grab of a huge window must not pin its shared memory for the grabber's life; ordinary windows keep theirs
// for the next grab.
TEST_F(X11HostileBareServer, AHugeGrabKeepsNoSharedMemoryAfterIt) {
    BareServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
    TestWindows client(server.display());
    WindowSpec spec;
    spec.rect = QRect(0, 0, 4400, 4000); // 70 MB of pixels
    const xcb_window_t huge = client.create(spec);
    spec.rect = QRect(0, 0, 64, 48);
    const xcb_window_t small = client.create(spec);
    client.sync();

    X11WindowGrabber grabber(server.display());
    ASSERT_TRUE(grabber.isConnected());
    ASSERT_TRUE(grabber.usesShm());
    {
        const auto picture = grabber.grab(huge);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->size(), QSize(4400, 4000));
    }
    EXPECT_EQ(grabber.idleSharedMemoryBytes(), 0u);
    ASSERT_NE(grabber.grab(small), nullptr);
    EXPECT_GT(grabber.idleSharedMemoryBytes(), 0u);
    EXPECT_LE(grabber.idleSharedMemoryBytes(), std::size_t(1) << 20);
}

// A window that draws nothing between grabs gives its last picture again, the same buffer, with no read, so that
// whoever shows it sees no change; one that draws the pixels it showed already gives it again too. A drawing that
// changes pixels gives a new picture, and a picture nobody holds any more is read anew.
TEST_F(X11HostileBareServer, AnUnchangedWindowGivesItsLastPictureAgainAndAChangedOneANewOne) {
    BareServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
    TestWindows client(server.display());
    WindowSpec spec;
    spec.rect = QRect(20, 20, 96, 64);
    spec.background = 0x00ff0000;
    const xcb_window_t window = client.create(spec);
    client.sync();
    const auto centre = [](const PixelBuffer& picture) {
        return *reinterpret_cast<const std::uint32_t*>(picture.scanLine(picture.height() / 2) +
                                                       std::size_t(picture.width() / 2) * 4);
    };

    X11WindowGrabber grabber(server.display());
    ASSERT_TRUE(grabber.usesComposite());
    std::shared_ptr<PixelBuffer> shown;
    ASSERT_TRUE(eventually([&] { return (shown = grabber.grab(window)) && centre(*shown) == 0xffff0000u; }));

    struct Step {
        const char* what;
        std::optional<std::uint32_t> draw; // the window's background drawn again in this colour
        bool samePicture;
        std::uint32_t colour;
    };
    const Step steps[] = {
        {"nothing drawn", std::nullopt, true, 0xffff0000u},
        {"nothing drawn, again", std::nullopt, true, 0xffff0000u},
        {"the same pixels drawn again", 0x00ff0000u, true, 0xffff0000u},
        {"other pixels drawn", 0x0000ff00u, false, 0xff00ff00u},
        {"nothing drawn after the change", std::nullopt, true, 0xff00ff00u},
        {"the first pixels back", 0x00ff0000u, false, 0xffff0000u},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.draw) {
            client.setBackground(window, *step.draw);
            client.sync();
        }
        const std::shared_ptr<PixelBuffer> next = grabber.grab(window);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next == shown, step.samePicture);
        EXPECT_EQ(centre(*next), step.colour);
        shown = next;
    }

    // Let go of, the last picture is no longer handed out: the next grab reads the window again.
    const std::uint32_t colour = centre(*shown);
    shown.reset();
    const std::shared_ptr<PixelBuffer> again = grabber.grab(window);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(centre(*again), colour);
    const std::shared_ptr<PixelBuffer> held = grabber.grab(window);
    EXPECT_EQ(held, again) << "kept while held";
}

// A window whose drawing happens in windows inside it (a player's video, a toolkit's native child) shows that
// drawing at the next grab: only a window that drew nothing anywhere inside it gives its last picture again.
TEST_F(X11HostileBareServer, DrawingInAWindowsChildrenGivesANewPicture) {
    BareServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
    TestWindows client(server.display());
    WindowSpec spec;
    spec.rect = QRect(20, 20, 96, 64);
    spec.background = 0x00ff0000;
    const xcb_window_t window = client.create(spec);
    WindowSpec inner;
    inner.rect = QRect(8, 8, 80, 48);
    inner.background = 0x000000ff;
    inner.instance.reset();
    inner.className.reset();
    const xcb_window_t child = client.create(inner, window);
    inner.rect = QRect(8, 8, 64, 32);
    inner.background = 0x00ffffff;
    const xcb_window_t grandchild = client.create(inner, child);
    client.sync();
    const auto centre = [](const PixelBuffer& picture) {
        return *reinterpret_cast<const std::uint32_t*>(picture.scanLine(picture.height() / 2) +
                                                       std::size_t(picture.width() / 2) * 4);
    };
    // Inside the child, outside the grandchild.
    const auto inChild = [](const PixelBuffer& picture) {
        return *reinterpret_cast<const std::uint32_t*>(picture.scanLine(10) + std::size_t(10) * 4);
    };

    X11WindowGrabber grabber(server.display());
    ASSERT_TRUE(grabber.usesComposite());
    std::shared_ptr<PixelBuffer> shown;
    ASSERT_TRUE(eventually([&] { return (shown = grabber.grab(window)) && centre(*shown) == 0xffffffffu; }));
    EXPECT_EQ(inChild(*shown), 0xff0000ffu);

    struct Step {
        const char* what;
        xcb_window_t drawn;
        std::uint32_t colour;
        std::uint32_t centre, inChild;
    };
    const Step steps[] = {
        {"the grandchild drawn", grandchild, 0x0000ff00u, 0xff00ff00u, 0xff0000ffu},
        {"the child drawn", child, 0x00ffff00u, 0xff00ff00u, 0xffffff00u},
        {"the grandchild drawn again", grandchild, 0x00000000u, 0xff000000u, 0xffffff00u},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        client.setBackground(step.drawn, step.colour);
        client.sync();
        const std::shared_ptr<PixelBuffer> next = grabber.grab(window);
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next, shown);
        EXPECT_EQ(centre(*next), step.centre);
        EXPECT_EQ(inChild(*next), step.inChild);
        shown = next;
    }
    const std::shared_ptr<PixelBuffer> idle = grabber.grab(window);
    EXPECT_EQ(idle, shown) << "nothing drawn";
}

// A frame lives in the memory the server wrote: while it is held, later grabs read into other memory and leave its
// pixels alone, and it outlives its grabber. On servers with and without RENDER and MIT-SHM, for depth-24 and
// depth-32 windows, at widths that are and are not a whole number of 16-pixel steps.
TEST_F(X11HostileBareServer, AHeldFrameKeepsItsPixelsThroughLaterGrabsAndOutlivesTheGrabber) {
    struct Server {
        const char* what;
        QStringList arguments;
    };
    const std::vector<Server> servers = {
        {"everything", {}},
        {"no RENDER", {QStringLiteral("-extension"), QStringLiteral("RENDER")}},
        {"no MIT-SHM", {QStringLiteral("-extension"), QStringLiteral("MIT-SHM")}},
    };
    struct Window {
        int width;
        int depth;
        std::uint32_t first, second;       // backgrounds, as pixel values of the depth
        std::uint32_t firstBgra, secondBgra; // what a frame holds for them
    };
    const std::vector<Window> windows = {
        {128, 24, 0x00ff0000, 0x0000ff00, 0xffff0000, 0xff00ff00},
        {100, 24, 0x000000ff, 0x00804020, 0xff0000ff, 0xff804020},
        {100, 32, 0x80400000, 0xff00ff00, 0x80400000, 0xff00ff00},
    };
    for (const Server& s : servers) {
        SCOPED_TRACE(s.what);
        BareServer server(s.arguments);
        ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
        TestWindows client(server.display());
        for (const Window& w : windows) {
            SCOPED_TRACE(testing::Message() << w.width << " pixels wide, depth " << w.depth);
            WindowSpec spec;
            spec.rect = QRect(5, 5, w.width, 40);
            spec.depth = w.depth;
            spec.background = w.first;
            const xcb_window_t window = client.create(spec);
            client.sync();
            auto grabber = std::make_unique<X11WindowGrabber>(server.display());
            std::shared_ptr<PixelBuffer> held;
            ASSERT_TRUE(eventually([&] {
                held = grabber->grab(window);
                return held && !firstPixelOtherThan(*held, w.firstBgra);
            }));
            client.setBackground(window, w.second);
            client.sync();
            std::shared_ptr<PixelBuffer> later;
            EXPECT_TRUE(eventually([&] {
                later = grabber->grab(window);
                return later && !firstPixelOtherThan(*later, w.secondBgra);
            }));
            EXPECT_EQ(firstPixelOtherThan(*held, w.firstBgra), std::nullopt) << "the held frame was written";
            grabber.reset();
            xcb_destroy_window(client.connection(), window);
            client.sync();
            EXPECT_EQ(held->size(), QSize(w.width, 40));
            EXPECT_EQ(firstPixelOtherThan(*held, w.firstBgra), std::nullopt) << "after the grabber went";
            EXPECT_EQ(firstPixelOtherThan(*later, w.secondBgra), std::nullopt) << "after the grabber went";
        }
    }
}

TEST_F(X11HostileBareServer, AWindowWithABorderIsGrabbedWithoutItOnEveryServer) {
    struct Case {
        const char* what;
        QStringList arguments;
        bool composite;
        bool shm;
    };
    const std::vector<Case> cases = {
        {"everything", {}, true, true},
        {"no MIT-SHM", {QStringLiteral("-extension"), QStringLiteral("MIT-SHM")}, true, false},
        {"no Composite", {QStringLiteral("-extension"), QStringLiteral("Composite")}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BareServer server(c.arguments);
        ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
        TestWindows client(server.display());
        WindowSpec spec;
        spec.rect = QRect(30, 20, 64, 48);
        spec.background = 0x000000ff;
        const xcb_window_t window = client.create(spec);
        const std::uint32_t border[] = {7};
        xcb_configure_window(client.connection(), window, XCB_CONFIG_WINDOW_BORDER_WIDTH, border);
        const std::uint32_t borderPixel = 0x00ffff00;
        xcb_change_window_attributes(client.connection(), window, XCB_CW_BORDER_PIXEL, &borderPixel);
        client.sync();

        X11WindowGrabber grabber(server.display());
        ASSERT_TRUE(grabber.isConnected());
        EXPECT_EQ(grabber.usesComposite(), c.composite);
        // A small grab first, so that a later one must not be satisfied by what the first left behind.
        std::shared_ptr<PixelBuffer> image;
        ASSERT_TRUE(eventually([&] { return (image = grabber.grab(window)) != nullptr; }));
        EXPECT_EQ(grabber.usesShm(), c.shm);
        EXPECT_EQ(image->size(), QSize(64, 48));
        EXPECT_EQ(firstPixelOtherThan(*image, 0xff0000ff), std::nullopt);

        // Bigger, then smaller again: the reused memory holds no rows of the bigger picture.
        client.resize(window, 300, 200);
        client.sync();
        ASSERT_TRUE(eventually([&] {
            image = grabber.grab(window);
            return image && image->size() == QSize(300, 200);
        }));
        EXPECT_EQ(firstPixelOtherThan(*image, 0xff0000ff), std::nullopt);
        client.setBackground(window, 0x0000ff00);
        client.resize(window, 20, 10);
        client.sync();
        ASSERT_TRUE(eventually([&] {
            image = grabber.grab(window);
            return image && image->size() == QSize(20, 10);
        }));
        EXPECT_EQ(firstPixelOtherThan(*image, 0xff00ff00), std::nullopt);
    }
}

// A grab for the process a window was listed with, with and without Composite: nothing of a later window that
// another process made with its id, the window itself when it names its process only after a first grab.
TEST_F(X11HostileBareServer, AGrabForTheListedProcessReadsOnlyThatProcessesWindowOnEveryServer) {
    struct Case {
        const char* what;
        QStringList arguments;
    };
    const std::vector<Case> cases = {
        {"Composite", {}},
        {"no Composite", {QStringLiteral("-extension"), QStringLiteral("Composite")}},
    };
    constexpr std::uint32_t kFirst = 4200001;
    constexpr std::uint32_t kLater = 4200002;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BareServer server(c.arguments);
        ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
        TestWindows client(server.display());
        X11WindowGrabber grabber(server.display());
        ASSERT_TRUE(grabber.isConnected());
        WindowSpec first;
        first.pid = kFirst;
        const xcb_window_t window = client.create(first);
        client.sync();
        ASSERT_TRUE(eventually([&] { return grabber.grab(window, kFirst) != nullptr; }));
        EXPECT_EQ(grabber.grab(window, kLater), nullptr);

        xcb_destroy_window(client.connection(), window);
        WindowSpec later;
        later.id = window;
        later.pid = kLater;
        later.background = 0x0030a050;
        ASSERT_EQ(client.create(later), window);
        client.sync();
        std::shared_ptr<PixelBuffer> image;
        ASSERT_TRUE(eventually([&] { return (image = grabber.grab(window, kLater)) != nullptr; }));
        EXPECT_EQ(firstPixelOtherThan(*image, 0xff30a050), std::nullopt);
        EXPECT_EQ(grabber.grab(window, kFirst), nullptr) << "another process's window was grabbed";

        WindowSpec unnamed;
        unnamed.pid = std::nullopt;
        const xcb_window_t late = client.create(unnamed);
        client.sync();
        ASSERT_TRUE(eventually([&] { return grabber.grab(late) != nullptr; }));
        EXPECT_EQ(grabber.grab(late, kFirst), nullptr) << "a window naming no process was taken for one";
        const std::uint32_t pid = kFirst;
        xcb_change_property(client.connection(), XCB_PROP_MODE_REPLACE, late, client.atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        client.sync();
        EXPECT_NE(grabber.grab(late, kFirst), nullptr) << "the window named its process late";
    }
}

// A server that went away (it crashed) gives no more frames: not the pixels of an earlier
// grab that reused memory still holds. Its display is gone too, which interrupts a capture of it.
TEST_F(X11HostileBareServer, OnceTheServerIsGoneGrabsGiveNothingAndItsDisplayIsGone) {
    BareServer server;
    const QByteArray display = server.display();
    ASSERT_FALSE(display.isEmpty()) << "could not start Xvfb";
    TestWindows client(display);
    WindowSpec spec;
    spec.rect = QRect(10, 10, 128, 64);
    const xcb_window_t window = client.create(spec);
    client.sync();
    const platform::xcb::ReplyPtr<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            client.connection(), xcb_randr_get_screen_resources_current(client.connection(), client.root()),
            nullptr));
    ASSERT_TRUE(resources && resources->num_outputs > 0);
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];

    X11WindowGrabber grabber(display);
    X11ScreenSource screen(display);
    std::shared_ptr<PixelBuffer> image;
    ASSERT_TRUE(eventually([&] { return (image = grabber.grab(window)) != nullptr; }));
    ASSERT_NE(screen.grab(output, false), nullptr);
    image.reset(); // its memory is kept for the next grab
    server.kill();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(grabber.grab(window), nullptr);
        EXPECT_EQ(screen.grab(output, false), nullptr);
        EXPECT_EQ(screen.displayBounds(output), std::nullopt);
    }
}

// A window resized again and again while it is grabbed: its size is read and its pixmap named a moment apart, and
// the pixmap may already have the next size. Every frame given is whole; none shows the part past a smaller
// pixmap's edge as transparent.
TEST_F(X11HostileBareServer, AWindowResizedWhileItIsGrabbedGivesOnlyWholeFrames) {
    BareServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
    TestWindows client(server.display());
    WindowSpec spec;
    spec.rect = QRect(0, 0, 200, 200);
    const xcb_window_t window = client.create(spec);
    client.sync();

    X11WindowGrabber grabber(server.display());
    std::atomic<bool> stop{false};
    std::thread resizer([&] {
        for (int i = 0; !stop; ++i) {
            client.resize(window, i % 2 ? 300 : 100, i % 2 ? 250 : 80);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int frames = 0;
    int broken = 0;
    // Two seconds of grabs, and on a loaded machine on until one has come through (a minute at most).
    const auto start = std::chrono::steady_clock::now();
    for (const auto end = start + std::chrono::seconds(2), limit = start + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < (frames == 0 ? limit : end);) {
        const std::shared_ptr<PixelBuffer> image = grabber.grab(window);
        if (!image)
            continue;
        ++frames;
        if (firstPixelOtherThan(*image, 0xffff0000))
            ++broken;
    }
    stop = true;
    resizer.join();
    EXPECT_GT(frames, 0);
    EXPECT_EQ(broken, 0) << "of " << frames << " frames";
}

// A server that cannot reach our shared memory (over TCP it knows no user to check the memory's owner against)
// refuses it once; from then on each read is one plain request, with no new segment offered every time.
TEST_F(X11HostileBareServer, MemoryTheServerCannotReachIsOfferedOnlyOnce) {
    BareServer server({QStringLiteral("-listen"), QStringLiteral("tcp")});
    ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
    TestWindows client(server.display());
    WindowSpec spec;
    spec.rect = QRect(10, 10, 64, 48);
    spec.background = 0x00ff8000;
    const xcb_window_t window = client.create(spec);
    client.sync();

    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_connection_t* c = platform::xcb::connect("127.0.0.1" + server.display(), &root);
    ASSERT_NE(c, nullptr) << "no TCP connection to the server";
    {
        platform::xcb::ImageReader reader(c, root);
        const xcb_render_picture_t picture = reader.makePicture(window, 24, false);
        const QRect inside(0, 0, 64, 48);
        // As the grabbers read: through RENDER where it works, else plainly.
        const auto grab = [&] {
            std::shared_ptr<PixelBuffer> image = reader.readPicture(picture, inside);
            return image ? image : reader.read(window, inside);
        };
        // The number the server gives the next request.
        const auto sequence = [&] {
            const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c);
            std::free(xcb_get_input_focus_reply(c, cookie, nullptr));
            return cookie.sequence;
        };
        ASSERT_NE(grab(), nullptr);
        EXPECT_FALSE(reader.usesShm());
        EXPECT_FALSE(reader.usesRender());
        const unsigned before = sequence();
        constexpr unsigned kGrabs = 10;
        for (unsigned i = 0; i < kGrabs; ++i) {
            const std::shared_ptr<PixelBuffer> image = grab();
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(firstPixelOtherThan(*image, 0xffff8000), std::nullopt);
        }
        EXPECT_EQ(sequence() - before, kGrabs + 1) << "requests for " << kGrabs << " grabs";
        reader.freePicture(picture);
    }
    xcb_disconnect(c);
}

// The largest window a picture can hold, then a small one through the memory the large one left.
TEST_F(X11HostileBareServer, AHugeWindowIsGrabbedWholeAndASmallOneAfterIt) {
    BareServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
    TestWindows client(server.display());
    WindowSpec huge;
    huge.rect = QRect(-100, -100, PixelBuffer::kMaxSide, PixelBuffer::kMaxSide);
    huge.background = 0x00204060;
    const xcb_window_t large = client.create(huge);
    WindowSpec small;
    small.rect = QRect(10, 10, 33, 17);
    small.background = 0x00ff8000;
    const xcb_window_t little = client.create(small);
    client.sync();

    X11WindowGrabber grabber(server.display());
    ASSERT_TRUE(grabber.isConnected());
    std::shared_ptr<PixelBuffer> image = grabber.grab(large);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->size(), QSize(PixelBuffer::kMaxSide, PixelBuffer::kMaxSide));
    // The first, last and a middle row of each band the picture may have been read in.
    for (const int y : {0, 2047, 2048, 8191, 8192, 14335, PixelBuffer::kMaxSide - 1}) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image->scanLine(y));
        EXPECT_EQ(std::count(row, row + image->width(), 0xff204060u), image->width()) << "row " << y;
    }
    image.reset();
    client.resize(large, 1, 1);
    client.sync();
    ASSERT_TRUE(eventually([&] {
        image = grabber.grab(large);
        return image && image->size() == QSize(1, 1);
    }));
    image = grabber.grab(little);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(33, 17));
    EXPECT_EQ(firstPixelOtherThan(*image, 0xffff8000), std::nullopt);
}

} // namespace
