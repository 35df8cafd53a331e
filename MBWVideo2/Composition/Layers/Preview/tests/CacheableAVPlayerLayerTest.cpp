// The movie layer draws the player's picture of the moment the renderer draws, from a real movie file played on
// the virtual clock.

#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Movie/MoviePlayer.h"
#include "Platform/Movie/testing/PatternMovie.h"

#include "PreviewTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace mbw;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s; // bound on waiting for the decode thread; never reached when things work

struct NoCapturer : AbstractCapturer {};

class MovieLayer : public ::testing::Test {
protected:
    std::shared_ptr<platform::MoviePlayer> open(int frames) {
        const QString path = folder_.filePath(QStringLiteral("pattern.mov"));
        platform::testing::writePatternMovie(path, platform::testing::PatternMovieSpec{QSize(320, 240), 30, frames});
        platform::MoviePlayer::Options options;
        options.scheduler = clock_.scheduler();
        options.playAudio = false;
        return platform::MoviePlayer::create(path, options);
    }
    // The index the layer shows now, drawn by the renderer filling a 320 x 240 frame.
    int drawnIndex(const std::shared_ptr<CacheableAVPlayerLayer>& layer) {
        EXPECT_TRUE(layer->player()->waitForFrame(CacheableAVPlayerLayer::hostTimeNow(), kWait));
        auto root = platform::Layer::make();
        root->setFrame(QRectF(0, 0, 320, 240));
        layer->setFrame(QRectF(0, 0, 320, 240));
        root->addSublayer(layer);
        platform::SoftwareLayerRenderer renderer(QSize(320, 240));
        const auto picture = renderer.render(*root, clock_.now());
        layer->removeFromSuperlayer();
        return platform::testing::patternIndex(
            platform::VideoFrame(picture, platform::MediaTime::zero(), platform::MediaTime::zero()));
    }

    QTemporaryDir folder_;
    platform::VirtualClock clock_;
};

TEST_F(MovieLayer, DrawsThePictureOfTheRenderedMoment) {
    auto layer = std::make_shared<CacheableAVPlayerLayer>(open(45));
    ASSERT_EQ(layer->player()->status(), platform::MoviePlayerStatus::ReadyToPlay) << layer->player()->errorText();
    EXPECT_EQ(layer->contentsGravity(), platform::ContentsGravity::ResizeAspect);
    EXPECT_EQ(drawnIndex(layer), 0);

    layer->player()->play();
    std::int64_t at = 0;
    for (const std::int64_t ms : {100, 500, 1000, 1400}) {
        SCOPED_TRACE(ms);
        clock_.advance(std::chrono::milliseconds(ms - at));
        at = ms;
        // Frame k starts at k / 30 s, rounded down to milliseconds.
        EXPECT_EQ(drawnIndex(layer), int(std::floor(ms * 30 / 1000.0)));
    }
}

TEST_F(MovieLayer, WithoutAPictureFromThePlayerItShowsItsOwnContents) {
    platform::MoviePlayer::Options options;
    options.playAudio = false;
    auto broken = platform::MoviePlayer::create(folder_.filePath(QStringLiteral("missing.mov")), options);
    ASSERT_EQ(broken->status(), platform::MoviePlayerStatus::Failed);
    auto layer = std::make_shared<CacheableAVPlayerLayer>(broken);
    EXPECT_EQ(layer->currentContents(), nullptr);
    layer->setContentsImage(QImage(2, 2, QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(layer->currentContents(), layer->contents());
    EXPECT_EQ(CacheableAVPlayerLayer().currentContents(), nullptr);

    // Given a working player, it shows the player's picture instead.
    layer->setPlayer(open(30));
    ASSERT_TRUE(layer->player()->waitForFrame(CacheableAVPlayerLayer::hostTimeNow(), kWait));
    EXPECT_NE(layer->currentContents(), layer->contents());
    EXPECT_EQ(layer->currentContents()->width(), 320);
}

TEST_F(MovieLayer, ItsPoolOperationsKeepThePlayerAndReleasingItIsLogged) {
    preview_test::LogCapture log({{V2Logging::layerSync, V2Logging::setLayerSync}});
    platform::MoviePlayer::Options options;
    options.playAudio = false;
    auto player = platform::MoviePlayer::create(folder_.filePath(QStringLiteral("missing.mov")), options);
    auto layer = std::make_shared<CacheableAVPlayerLayer>(player);
    layer->layerPutIntoPool();
    layer->layerReused(std::make_shared<NoCapturer>(), nullptr);
    layer->cleanUp();
    EXPECT_EQ(layer->player(), player);
    EXPECT_TRUE(log.texts().empty());
    layer.reset();
    EXPECT_EQ(log.texts(), std::vector<std::string>{"CacheableAVPlayerLayer deinit"});
}

} // namespace
