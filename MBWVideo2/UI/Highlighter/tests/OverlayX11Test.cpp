// The overlay on a real X server (Xvfb with openbox, from scripts/test-services): where it is, what the window
// manager sees of it, its shape, what it shows, and that clicks pass through it to the window below.

#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "MBWVideo2/UI/Highlighter/Highlighter.h"
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "MBWVideo2/UI/Highlighter/OutlineClearance.h"
#include "MBWVideo2/UI/Highlighter/TransparentWindow.h"
#include "Platform/WindowServer/QtScreenList.h"
#include "Platform/WindowServer/ScreenList.h"
#include "testing/SolidWindows.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/XTestPointer.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QUuid>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

namespace mbw {
namespace {

// Windows are mapped, framed, shaped and painted on the X server's and the window manager's time, which a busy
// machine stretches far beyond the usual fraction of a second.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testing_support::waitUntil(done, limit);
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// A solid window that counts the presses it receives and where.
class ClickTarget : public QWidget {
public:
    explicit ClickTarget(const QColor& color) {
        setWindowTitle(QStringLiteral("click target ") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        testing_support::fillWith(*this, color);
    }
    int presses = 0;
    QPoint lastPress;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        lastPress = event->position().toPoint();
    }
};

class OverlayOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (scripts/test-services)";
        pointer_.emplace();
        ASSERT_TRUE(pointer_->isConnected());
        connection_ = pointer_->connection();
        root_ = pointer_->root();
        platform::ScreenList::setCurrent(platform::QtScreenList::create());
    }
    void TearDown() override {
        registry_.reset();
        platform::ScreenList::setCurrent(nullptr);
        pointer_.reset();
    }

    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, strlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::vector<xcb_window_t> clientList() {
        const auto cookie = xcb_get_property(connection_, 0, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
        if (!reply)
            return {};
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        return std::vector<xcb_window_t>(ids, ids + xcb_get_property_value_length(reply.get()) / 4);
    }

    std::vector<xcb_rectangle_t> shape(xcb_window_t window, xcb_shape_kind_t kind) {
        Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
            connection_, xcb_shape_get_rectangles(connection_, window, kind), nullptr));
        if (!reply)
            return {};
        const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply.get());
        return std::vector<xcb_rectangle_t>(rects, rects + xcb_shape_get_rectangles_rectangles_length(reply.get()));
    }

    // The screen as the X server shows it now.
    QImage grabRoot() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, screen.width(), screen.height(), ~0u),
            nullptr));
        if (!reply)
            return {};
        const QImage view(xcb_get_image_data(reply.get()), screen.width(), screen.height(), QImage::Format_RGB32);
        return view.copy();
    }

    void click(QPoint at) { pointer_->click(at); }

    // A rectangle of the desktop (as Qt and X give them) in quadrant-1 desktop coordinates.
    static QRectF quad1Of(const QRect& desktopRect) {
        return platform::QtScreenList::toGlobalQuadrant1(desktopRect, QGuiApplication::primaryScreen()->geometry());
    }

    std::optional<testing_support::XTestPointer> pointer_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::unique_ptr<Highlighter> registry_ = std::make_unique<Highlighter>();
};

TEST_F(OverlayOnX11, OutlinesAWindowAtItsPlaceUnmanagedAndLetsClicksThrough) {
    const QColor targetColor(240, 240, 240);
    ClickTarget target(targetColor);
    target.setGeometry(300, 200, 400, 300);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    ASSERT_TRUE(waitUntil([&] {
        const auto clients = clientList();
        return std::find(clients.begin(), clients.end(), xcb_window_t(target.winId())) != clients.end();
    }));
    const QRect place = target.geometry(); // where the window manager put it

    // The picker's look: 6 points wide, 5 outside, so one point of the line lies over the window.
    const auto area = registry_->registerArea(6.0, 5.0);
    area->setQuad1Rect(quad1Of(place));
    std::shared_ptr<HighlightableSublist> sublist;
    ASSERT_TRUE(waitUntil([&] { return (sublist = area->inSublist()) != nullptr; }));
    auto* overlay = dynamic_cast<DesktopOverlayWindow*>(&sublist->associatedWindow());
    ASSERT_NE(overlay, nullptr);
    const xcb_window_t overlayID = overlay->window().winId();
    ASSERT_TRUE(waitUntil([&] {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, overlayID), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }));

    // Unmanaged, over the whole screen, listed nowhere.
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, overlayID), nullptr));
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->override_redirect);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, overlayID), nullptr));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(QRect(geometry->x, geometry->y, geometry->width, geometry->height),
              QGuiApplication::primaryScreen()->geometry());
    const auto clients = clientList();
    EXPECT_EQ(std::find(clients.begin(), clients.end(), overlayID), clients.end());

    // Its shape is the band around the window; it takes no input anywhere.
    const auto bounding = shape(overlayID, XCB_SHAPE_SK_BOUNDING);
    ASSERT_FALSE(bounding.empty());
    QRegion band;
    for (const auto& r : bounding)
        band |= QRect(r.x, r.y, r.width, r.height);
    EXPECT_EQ(band.boundingRect(), place.adjusted(-5, -5, 5, 5));
    EXPECT_TRUE(band.contains(place.topLeft() + QPoint(-3, place.height() / 2)));
    EXPECT_TRUE(band.contains(place.topLeft() + QPoint(0, place.height() / 2)));
    EXPECT_FALSE(band.contains(place.center()));
    EXPECT_TRUE(shape(overlayID, XCB_SHAPE_SK_INPUT).empty());

    // On screen: the accent colour around the window, the window itself untouched inside.
    QImage screen;
    ASSERT_TRUE(waitUntil([&] {
        screen = grabRoot();
        return screen.pixelColor(place.left() - 3, place.center().y()) == HighlighterArea::accentColor();
    })) << "left of the window: " << screen.pixelColor(place.left() - 3, place.center().y()).name().toStdString();
    EXPECT_EQ(screen.pixelColor(place.left() + 1, place.center().y()), targetColor);
    EXPECT_EQ(screen.pixelColor(place.center()), targetColor);
    if (const char* path = std::getenv("HIGHLIGHT_SCREENSHOT"))
        screen.save(QString::fromLocal8Bit(path));

    // Clicks inside the outlined rectangle reach the window, on the line too.
    for (const QPoint at : {place.center(), QPoint(place.left(), place.center().y())}) {
        const int before = target.presses;
        click(at);
        ASSERT_TRUE(waitUntil([&] { return target.presses == before + 1; })) << at.x() << "," << at.y();
        EXPECT_EQ(target.lastPress, at - place.topLeft());
    }

    // Hidden by its opacity, the overlay is unmapped; shown again, the same window comes back with the outline.
    const auto mapState = [&] {
        Reply<xcb_get_window_attributes_reply_t> now(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, overlayID), nullptr));
        return now ? int(now->map_state) : int(XCB_MAP_STATE_UNMAPPED);
    };
    area->opacity.set(0.0);
    sublist->checkVisibility();
    ASSERT_TRUE(waitUntil([&] { return mapState() != XCB_MAP_STATE_VIEWABLE; }));
    area->opacity.set(1.0);
    sublist->checkVisibility();
    ASSERT_TRUE(waitUntil([&] {
        screen = grabRoot();
        return mapState() == XCB_MAP_STATE_VIEWABLE &&
               screen.pixelColor(place.left() - 3, place.center().y()) == HighlighterArea::accentColor();
    }));
    EXPECT_EQ(overlay->window().winId(), overlayID);

    // Moved, the outline glides to its new place and nothing stays behind at the old one.
    const QRect elsewhere = place.translated(600, 150);
    area->setQuad1Rect(quad1Of(elsewhere));
    const QPoint oldLine(place.left() - 3, place.center().y());
    const QPoint newLine(elsewhere.left() - 3, elsewhere.center().y());
    // A generous limit: each look grabs the whole screen, which is slow under the sanitizers on a busy machine.
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = grabRoot();
            return screen.pixelColor(newLine) == HighlighterArea::accentColor() &&
                   screen.pixelColor(oldLine) != HighlighterArea::accentColor();
        },
        std::chrono::seconds(20))) << "new place " << screen.pixelColor(newLine).name().toStdString() << ", old place "
        << screen.pixelColor(oldLine).name().toStdString();
    EXPECT_FALSE(shape(overlayID, XCB_SHAPE_SK_BOUNDING).empty());
    if (const char* path = std::getenv("HIGHLIGHT_SCREENSHOT_MOVED"))
        screen.save(QString::fromLocal8Bit(path));

    // Handed back: the overlay goes away.
    registry_->unregisterArea(area);
    EXPECT_TRUE(waitUntil([&] {
        Reply<xcb_get_window_attributes_reply_t> now(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, overlayID), nullptr));
        return now && now->map_state != XCB_MAP_STATE_VIEWABLE;
    }));
}

// A window of ours kept clear (the presentation, say) over part of an outline: the audience never sees the line on
// it; the rest of the line stays, and comes back where the window leaves.
TEST_F(OverlayOnX11, KeepsTheOutlinesOffTheWindowsKeptClear) {
    ClickTarget target(QColor(240, 240, 240));
    target.setGeometry(300, 200, 400, 300);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    const QRect place = target.geometry();
    const auto area = registry_->registerArea(6.0, 5.0);
    area->setQuad1Rect(quad1Of(place));
    std::shared_ptr<HighlightableSublist> sublist;
    ASSERT_TRUE(waitUntil([&] { return (sublist = area->inSublist()) != nullptr; }));
    const QPoint leftLine(place.left() - 3, place.center().y());
    const QPoint rightLine(place.right() + 3, place.center().y());
    QImage screen;
    ASSERT_TRUE(waitUntil([&] {
        screen = grabRoot();
        return screen.pixelColor(leftLine) == HighlighterArea::accentColor() &&
               screen.pixelColor(rightLine) == HighlighterArea::accentColor();
    }));

    // A frameless window of ours over the outline's left half, kept clear.
    const QColor presentationColor(20, 160, 40);
    ClickTarget presentation(presentationColor);
    presentation.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    presentation.setGeometry(place.left() - 100, place.top() - 100, place.width() / 2 + 100, place.height() + 200);
    presentation.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&presentation));
    presentation.raise();
    ASSERT_TRUE(presentation.windowHandle());
    OutlineClearance::keepClear(presentation.windowHandle());
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = grabRoot();
            return screen.pixelColor(leftLine) == presentationColor &&
                   screen.pixelColor(rightLine) == HighlighterArea::accentColor();
        },
        std::chrono::seconds(20)))
        << "on the window kept clear " << screen.pixelColor(leftLine).name().toStdString() << ", elsewhere "
        << screen.pixelColor(rightLine).name().toStdString();

    // Moved away, it gives the line back.
    presentation.move(place.right() + 200, place.top());
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = grabRoot();
            return screen.pixelColor(leftLine) == HighlighterArea::accentColor();
        },
        std::chrono::seconds(20)))
        << screen.pixelColor(leftLine).name().toStdString();
}

// Another program's window over part of the outlined one: the line is seen only where the outlined window can be
// seen, as if drawn just above it. Raised over the other, the window has its whole line again; minimised, none.
TEST_F(OverlayOnX11, AnOutlineIsCutByTheWindowsStackedAboveItsWindow) {
    ClickTarget target(QColor(240, 240, 240));
    target.setGeometry(300, 200, 400, 300);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    const QRect place = target.geometry();
    const auto area = registry_->registerArea(6.0, 5.0);
    area->setWindowID(std::uint32_t(target.winId()));
    area->setQuad1Rect(quad1Of(place));
    std::shared_ptr<HighlightableSublist> sublist;
    ASSERT_TRUE(waitUntil([&] { return (sublist = area->inSublist()) != nullptr; }));
    const QPoint leftLine(place.left() - 3, place.center().y());
    const QPoint rightLine(place.right() + 3, place.center().y());
    QImage screen;
    const auto colours = [&] {
        return "left " + screen.pixelColor(leftLine).name().toStdString() + ", right " +
               screen.pixelColor(rightLine).name().toStdString();
    };
    ASSERT_TRUE(waitUntil([&] {
        screen = grabRoot();
        return screen.pixelColor(leftLine) == HighlighterArea::accentColor() &&
               screen.pixelColor(rightLine) == HighlighterArea::accentColor();
    })) << colours();

    // Framed by the window manager like any program's window, over the outline's left half.
    const QColor coverColor(150, 40, 160);
    ClickTarget cover(coverColor);
    cover.setGeometry(place.left() - 100, place.top() - 50, place.width() / 2 + 100, place.height() + 100);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    ASSERT_TRUE(waitUntil([&] { return cover.geometry().contains(leftLine); })) << "the window manager moved it";
    ASSERT_FALSE(cover.frameGeometry().contains(rightLine));
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = grabRoot();
            return screen.pixelColor(leftLine) == coverColor &&
                   screen.pixelColor(rightLine) == HighlighterArea::accentColor();
        },
        std::chrono::seconds(20)))
        << colours();
    if (const char* path = std::getenv("HIGHLIGHT_SCREENSHOT_COVERED"))
        screen.save(QString::fromLocal8Bit(path));

    // The outlined window raised over the other: the line is above the other window again.
    target.raise();
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = grabRoot();
            return screen.pixelColor(leftLine) == HighlighterArea::accentColor() &&
                   screen.pixelColor(rightLine) == HighlighterArea::accentColor();
        },
        std::chrono::seconds(20)))
        << colours();

    // Minimised, the window is nowhere to be seen, and neither is its outline.
    target.showMinimized();
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = grabRoot();
            return screen.pixelColor(leftLine) != HighlighterArea::accentColor() &&
                   screen.pixelColor(rightLine) != HighlighterArea::accentColor();
        },
        std::chrono::seconds(20)))
        << colours();
    registry_->unregisterArea(area);
}

// The program's own windows all minimised: its outlines leave the desktop with them, and come back with them.
TEST_F(OverlayOnX11, NoOutlineShowsWhileTheProgramIsHidden) {
    ClickTarget target(QColor(240, 240, 240));
    target.setGeometry(300, 200, 400, 300);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    const QRect place = target.geometry();
    // The program's workspace, away from the outline.
    ClickTarget workspace(QColor(20, 160, 40));
    workspace.setGeometry(place.right() + 100, place.top(), 200, 200);
    workspace.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&workspace));
    ASSERT_TRUE(workspace.windowHandle());
    OutlineClearance::keepClear(workspace.windowHandle());

    const auto area = registry_->registerArea(6.0, 5.0);
    area->setQuad1Rect(quad1Of(place));
    const QPoint line(place.left() - 3, place.center().y());
    QImage screen;
    ASSERT_TRUE(waitUntil([&] {
        screen = grabRoot();
        return screen.pixelColor(line) == HighlighterArea::accentColor();
    })) << screen.pixelColor(line).name().toStdString();
    std::shared_ptr<HighlightableSublist> sublist = area->inSublist();
    ASSERT_TRUE(sublist);
    auto* overlay = dynamic_cast<DesktopOverlayWindow*>(&sublist->associatedWindow());
    ASSERT_NE(overlay, nullptr);

    workspace.showMinimized();
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = grabRoot();
            return !overlay->window().isVisible() && screen.pixelColor(line) != HighlighterArea::accentColor();
        },
        std::chrono::seconds(20)))
        << screen.pixelColor(line).name().toStdString();
    EXPECT_TRUE(OutlineClearance::programIsHidden());

    workspace.showNormal();
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = grabRoot();
            return screen.pixelColor(line) == HighlighterArea::accentColor();
        },
        std::chrono::seconds(20)))
        << screen.pixelColor(line).name().toStdString();
    EXPECT_FALSE(OutlineClearance::programIsHidden());
    registry_->unregisterArea(area);
}

} // namespace
} // namespace mbw
