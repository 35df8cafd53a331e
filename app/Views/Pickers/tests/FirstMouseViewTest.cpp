// The first-mouse overlay in real windows on the test X server (Xvfb with openbox, from scripts/test-services):
// it covers its widget whatever its size, shows nothing, and the first click into a window that is not active
// reaches the control under it, sent through the server as a person's click would be.
#include "app/Views/Pickers/FirstMouseView.h"

#include "testing/LoopbackHttpServer.h"
#include "testing/XTestPointer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace mbw {
namespace {

// How long the X server and its window manager may take to show a window: far above the usual, which a loaded
// machine may stretch to seconds.
constexpr int kWindowWait = 30000;

using testing_support::waitUntil;

class FirstMouseViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (scripts/test-services)";
        pointer_.emplace();
        ASSERT_TRUE(pointer_->isConnected());
    }

    static void show(QWidget& window, QRect geometry) {
        window.setWindowTitle(QStringLiteral("first mouse ") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        window.setGeometry(geometry);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowWait));
    }

    std::optional<testing_support::XTestPointer> pointer_;
};

TEST_F(FirstMouseViewTest, CoversItsWidgetAtEverySizeAndShowsNothing) {
    QWidget window;
    auto* panel = new QWidget(&window);
    panel->setGeometry(10, 10, 200, 100);
    new QPushButton(QStringLiteral("Select"), panel);
    FirstMouseViewHack* overlay = acceptingFirstMouse(panel);
    show(window, QRect(100, 100, 400, 300));
    const QImage before = panel->grab().toImage();

    for (const QSize size : {QSize(300, 150), QSize(1, 1), QSize(380, 280)}) {
        panel->resize(size);
        EXPECT_EQ(overlay->geometry(), QRect(QPoint(0, 0), size)) << size.width() << "x" << size.height();
    }
    auto* later = new QPushButton(QStringLiteral("Cancel"), panel);
    later->show();
    EXPECT_EQ(panel->children().constLast(), overlay);
    EXPECT_TRUE(overlay->isVisible());

    panel->resize(200, 100);
    later->hide();
    overlay->hide();
    const QImage uncovered = panel->grab().toImage();
    overlay->show();
    EXPECT_EQ(panel->grab().toImage(), uncovered);
    EXPECT_EQ(before, uncovered);
}

// Window A, behind the active window B, gets one click on its covered button: the button acts on that click.
TEST_F(FirstMouseViewTest, TheFirstClickIntoAnInactiveWindowReachesTheCoveredControl) {
    QWidget a;
    auto* layout = new QVBoxLayout(&a);
    auto* button = new QPushButton(QStringLiteral("Select"));
    button->setMinimumSize(160, 80);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    acceptingFirstMouse(&a);
    show(a, QRect(80, 80, 240, 160));

    QWidget b;
    show(b, QRect(500, 80, 240, 160));
    b.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &b; }, std::chrono::milliseconds(kWindowWait)))
        << "window B never became the active window";

    pointer_->click(button->mapToGlobal(button->rect().center()));
    EXPECT_TRUE(waitUntil([&] { return clicks > 0; }, std::chrono::milliseconds(kWindowWait)))
        << "the click through the X server never reached the covered button";
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace mbw
