// The movie layer draws the player's picture of the moment the renderer draws, from a real movie file played on
// the virtual clock.

#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"
#include "MBWVideo2/Composition/Layers/Rendering/PeriodicLayerRenderer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Movie/MoviePlayer.h"
#include "Platform/Movie/testing/PatternMovie.h"

#include "PreviewTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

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
    // The clock waits for the decoder to get ahead; meanwhile the last picture stays.
    while (layer->player()->isWaitingToPlay())
        std::this_thread::yield();
    std::int64_t at = 0;
    for (const std::int64_t ms : {100, 500, 1000, 1400}) {
        SCOPED_TRACE(ms);
        clock_.advance(std::chrono::milliseconds(ms - at));
        at = ms;
        // Frame k starts at k / 30 s, rounded down to milliseconds.
        EXPECT_EQ(drawnIndex(layer), int(std::floor(ms * 30 / 1000.0)));
    }
}

// The output switched to a scene whose movie is about to play (its player opens in the background, is sought to
// its playhead and asked to play, as its capturer does): the scene before stays until the movie runs, then every
// tick shows the movie's next picture, the first within two ticks of the switch, and none is repeated. Between
// ticks the test hands over to the decoder (it waits for the frame the next tick draws), as a decoder keeping up
// at rest does.
TEST_F(MovieLayer, AnOutputSwitchedToAPlayingMovieShowsItsNextPictureAtEveryTick) {
    auto renderQueue = clock_.makeQueue("render");
    auto output = PeriodicLayerRenderer::create({}, renderQueue);
    auto tree = platform::Layer::make();
    tree->setFrame(QRectF(0, 0, 320, 240));
    auto before = std::make_shared<platform::LatestFrameLayer>();
    before->setFrame(QRectF(0, 0, 320, 240));
    before->enqueue(preview_test::frameOf(Qt::red, 320, 240));
    tree->addSublayer(before);
    std::vector<int> shown; // the movie's picture index per frame; -1 for the scene before
    auto watch = output->previewFrameTexturePublisher().sink([&](const platform::VideoFrame& frame) {
        if (!frame.isNull())
            shown.push_back(preview_test::pixel(*frame.buffer(), 300, 230) == 0xFFFF0000u
                                ? -1
                                : platform::testing::patternIndex(frame));
    });
    output->useLayer(tree, FixedVideoRenderSettings(QSizeF(320, 240), 30.0));
    clock_.advance(100ms);
    ASSERT_EQ(shown.back(), -1);
    // Half a tick on: the movie's clock starts between ticks, so no tick falls on the edge of a picture.
    clock_.advance(16ms);

    const QString path = folder_.filePath(QStringLiteral("switched.mov"));
    platform::testing::writePatternMovie(path, platform::testing::PatternMovieSpec{QSize(320, 240), 30, 90});
    platform::MoviePlayer::Options options;
    options.scheduler = clock_.scheduler();
    options.playAudio = false;
    options.openInBackground = true;
    auto player = platform::MoviePlayer::create(path, options);
    player->seek(platform::MediaTime::make(1, 1));
    player->play();
    auto movie = std::make_shared<CacheableAVPlayerLayer>(player);
    movie->setFrame(QRectF(0, 0, 320, 240));
    before->removeFromSuperlayer();
    tree->addSublayer(movie);
    clock_.settle();
    shown.clear();

    const platform::Duration tick = platform::secondsToDuration(1.0 / 30) + 1ns;
    for (int k = 0; k < 20; ++k) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (player->isWaitingToPlay() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_FALSE(player->isWaitingToPlay()) << "the movie never started";
        ASSERT_TRUE(player->waitForFrame(CacheableAVPlayerLayer::hostTimeAt(clock_.now() + tick), kWait));
        clock_.advance(tick);
    }
    ASSERT_EQ(shown.size(), 20u);
    const std::size_t first = std::size_t(std::find_if(shown.begin(), shown.end(), [](int i) { return i >= 0; }) -
                                          shown.begin());
    EXPECT_LE(first, 1u) << "the first picture came " << first + 1 << " ticks after the switch";
    ASSERT_LT(first, shown.size());
    EXPECT_GE(shown[first], 30) << "from the playhead";
    for (std::size_t i = first + 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], shown[i - 1] + 1) << i;
    EXPECT_EQ(output->statistics().repeated, 0u);
    output->cleanUp();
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
