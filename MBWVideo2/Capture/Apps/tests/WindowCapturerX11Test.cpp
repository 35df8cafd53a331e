// A window of this test process, found by its title on the X server and captured into frames of its colour.
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"

#include "testing/LoopbackHttpServer.h"

#include <QGuiApplication>
#include <QPalette>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

#include <mutex>

using mbw::WindowCapturer;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

TEST(DesktopWindowCapture, CapturesOurOwnWindowInItsColour) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (scripts/test-services)";
    const QString title = QStringLiteral("capture me ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QWidget window;
    window.setWindowTitle(title);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(240, 120, 0));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(200, 150);
    window.show();

    auto stream = std::make_shared<mbw::WindowStream>(
        QStringLiteral("ours"),
        mbw::WindowDescriptor(std::nullopt, title, mbw::WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
    auto clock = std::make_shared<platform::VirtualScheduler>();
    auto queue = std::make_shared<platform::ManualQueue>("capture");
    queue->setScheduler(clock);
    platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>> latest;
    const auto capturer = WindowCapturer::create(latest, stream, {nullptr, queue});

    std::mutex mutex;
    std::vector<platform::VideoFrame> frames;
    auto subscription = capturer->publisherForStream().sink([&](const platform::VideoFrame& frame) {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    });
    const auto centre = [&]() -> std::optional<QColor> {
        std::lock_guard lock(mutex);
        if (frames.empty())
            return std::nullopt;
        const platform::VideoFrame& frame = frames.back();
        const std::uint8_t* p = frame.buffer()->scanLine(frame.height() / 2) + (frame.width() / 2) * 4;
        return QColor(p[2], p[1], p[0]);
    };
    const bool captured = waitUntil(
        [&] {
            clock->advance(1s, [&] { queue->drain(); });
            if (centre() == QColor(240, 120, 0))
                return true;
            platform::DispatchQueue::main()->async([] {}); // another turn while the window maps and paints
            return false;
        },
        10s);
    ASSERT_TRUE(captured) << (centre() ? centre()->name().toStdString() : std::string("no frame"));
    EXPECT_EQ(capturer->currentWindow()->windowID, window.winId());
    EXPECT_TRUE(capturer->connected());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(QSize(frames.back().width(), frames.back().height()), QSize(200, 150));
    }

    // Closed: the capturer loses it and searches once a second.
    window.hide();
    ASSERT_TRUE(waitUntil([&] {
        clock->advance(1s, [&] { queue->drain(); });
        platform::DispatchQueue::main()->async([] {});
        return !capturer->currentWindow();
    }));
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 1.0);
    capturer->capturerBeingDestroyed();
}

} // namespace
