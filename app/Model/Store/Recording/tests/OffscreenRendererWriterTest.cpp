// The renderer with the recording, over a stand-in composition on a virtual clock and the real movie writer: the
// rendered frames reach the movie at the output size and rate, only while it is open, and a stored rate no
// output can have is recorded at the default.
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/Rendering/testing/BareComposition.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

namespace mbw {
namespace {

using namespace std::chrono_literals;

using mbw::BareComposition;

class OffscreenRendererWriterTest : public ::testing::Test {
protected:
    void makeRenderer(const VideoRecordingState& settings) {
        settings_ = std::make_shared<platform::CurrentValueSubject<VideoRecordingState>>(settings);
        // The virtual clock renders faster than real time: the movie's queue holds every frame of the test.
        RecordingWriter::WriterMaker maker = [](const QUrl& url, const AudioRecordingState& audio,
                                                const VideoRenderSettings& video) {
            VideoWriter::Options options;
            options.videoQueueCapacity = 256;
            return VideoWriter::create(url, audio, video, options);
        };
        // Frames are stamped on the virtual clock: so is the movie's start.
        auto recorder = std::make_shared<RecordingWriter>(maker, [this] {
            return platform::HostClock::timeFromNanoseconds(clock_.now().time_since_epoch().count());
        });
        renderer_ = OffscreenRendererWriter::create(
            OffscreenRenderer::Sources{scenes_, *settings_,
                                       std::make_shared<platform::PassthroughSubject<LifecycleEvent>>(),
                                       clock_.makeQueue("render")},
            std::make_shared<BareComposition>(), recorder);
        renderer_->listenForRenderedFrames();
        clock_.settle();
    }

    void finish() {
        bool done = false;
        renderer_->finishWriting([&] { done = true; });
        // Far above the usual, for a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(done) << "the movie was not finished within a minute";
    }

    platform::VirtualClock clock_{platform::Instant(std::chrono::hours(1))};
    QTemporaryDir folder_;
    platform::CurrentValueSubject<SceneList> scenesSubject_{SceneList()};
    platform::Publisher<SceneList> scenes_ = scenesSubject_;
    std::shared_ptr<platform::CurrentValueSubject<VideoRecordingState>> settings_;
    std::shared_ptr<OffscreenRendererWriter> renderer_;
};

TEST_F(OffscreenRendererWriterTest, RenderedFramesReachTheMovieOnlyWhileItIsOpen) {
    makeRenderer(VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180)));
    clock_.advance(500ms); // rendered, but nothing is recording

    const QString path = folder_.filePath("Recording.mov");
    renderer_->createWriter(QUrl::fromLocalFile(path), AudioRecordingState::unmapped(), settings_->value());
    // The view size follows the window: nothing changes for the movie.
    VideoRecordingState resized = settings_->value();
    resized.setViewSize(QSizeF(1200, 800));
    settings_->send(resized);
    clock_.advance(1s);
    finish();
    clock_.advance(500ms);

    const auto movie = platform::testing::probeMovie(path);
    ASSERT_EQ(movie.tracks.size(), 1u);
    EXPECT_EQ(movie.tracks[0].width, 320);
    EXPECT_EQ(movie.tracks[0].height, 180);
    EXPECT_EQ(movie.tracks[0].packetCount, 30);
}

TEST_F(OffscreenRendererWriterTest, AStoredRateNoOutputCanHaveIsRecordedAtTheDefault) {
    makeRenderer(VideoRecordingState(QSizeF(0, 0), 0, QSizeF(320, 180)));
    const QString path = folder_.filePath("Recording.mov");
    renderer_->createWriter(QUrl::fromLocalFile(path), AudioRecordingState::unmapped(), settings_->value());
    clock_.advance(2s);
    finish();

    const auto movie = platform::testing::probeMovie(path);
    ASSERT_EQ(movie.tracks.size(), 1u);
    EXPECT_EQ(movie.tracks[0].packetCount, 60);
    EXPECT_NEAR(movie.tracks[0].duration, 2.0, 0.05);
}

// The program output goes away with its movie still running, or while it finishes: the movie is complete either
// way, and a finishing movie's handler runs once, on the main queue.
TEST_F(OffscreenRendererWriterTest, TheRendererGoneWhileItsMovieRunsOrFinishesLeavesItComplete) {
    for (const bool finishing : {false, true}) {
        SCOPED_TRACE(finishing ? "finishing" : "running");
        makeRenderer(VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180)));
        const QString path = folder_.filePath(finishing ? "Finishing.mov" : "Running.mov");
        renderer_->createWriter(QUrl::fromLocalFile(path), AudioRecordingState::unmapped(), settings_->value());
        clock_.advance(1s);
        const std::shared_ptr<VideoWriter> writer = renderer_->writer();
        int handled = 0;
        if (finishing)
            renderer_->finishWriting([&] {
                EXPECT_TRUE(platform::DispatchQueue::isMainThread());
                ++handled;
            });
        renderer_.reset();
        const auto deadline = std::chrono::steady_clock::now() + 60s; // far above the usual, for a loaded machine
        while ((writer->status() == platform::MovieWriterStatus::Writing || handled < int(finishing)) &&
               std::chrono::steady_clock::now() < deadline) {
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(1ms);
        }
        clock_.settle();
        EXPECT_EQ(handled, int(finishing));
        ASSERT_EQ(writer->status(), platform::MovieWriterStatus::Completed);
        EXPECT_EQ(platform::testing::probeMovie(path).tracks.at(0).packetCount, 30);
    }
}

// A composition that, like the program's, makes each scene's input layer anew at a switch: the new layer has no
// frame until its input delivers.
class SwitchingComposition final : public RenderComposition {
public:
    SwitchingComposition() { root->setBackgroundColor(Qt::black); }
    void syncWithScene(const Scene& scene) override {
        root->removeAllSublayers();
        auto feed = std::make_shared<platform::LatestFrameLayer>();
        feed->setFrame(QRectF(0, 0, 320, 180));
        root->addSublayer(feed);
        feeds[scene.name] = feed;
    }
    void updateSettings(const VideoRenderSettings&) override {}
    void naiveForcedLayout() override {}
    std::shared_ptr<platform::Layer> rootLayer() const override { return root; }

    std::shared_ptr<platform::Layer> root = platform::Layer::make(QStringLiteral("base2"));
    std::map<QString, std::shared_ptr<platform::LatestFrameLayer>> feeds;
};

platform::VideoFrame solid(QColor color) {
    auto writable = platform::PixelBuffer::writableImage(platform::PixelBuffer::make(320, 180));
    writable.image().fill(color);
    return platform::VideoFrame(writable.finish(), platform::MediaTime::make(0, 30), platform::MediaTime::make(1, 30));
}

// Switching scenes while recording: the movie goes from one scene's picture to the next's with no black picture
// between, though each new scene's input starts a few frames after its layer is made.
TEST_F(OffscreenRendererWriterTest, SceneSwitchesPutNoBlackPictureIntoTheMovie) {
    Scene a(QStringLiteral("A"), {});
    Scene b(QStringLiteral("B"), {});
    SceneList list({a, b});
    list.selectedSceneID = a.id();
    scenesSubject_.send(list);
    settings_ = std::make_shared<platform::CurrentValueSubject<VideoRecordingState>>(
        VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180)));
    RecordingWriter::WriterMaker maker = [](const QUrl& url, const AudioRecordingState& audio,
                                            const VideoRenderSettings& video) {
        VideoWriter::Options options;
        options.videoQueueCapacity = 256;
        return VideoWriter::create(url, audio, video, options);
    };
    auto recorder = std::make_shared<RecordingWriter>(maker, [this] {
        return platform::HostClock::timeFromNanoseconds(clock_.now().time_since_epoch().count());
    });
    auto composition = std::make_shared<SwitchingComposition>();
    renderer_ = OffscreenRendererWriter::create(
        OffscreenRenderer::Sources{scenes_, *settings_,
                                   std::make_shared<platform::PassthroughSubject<LifecycleEvent>>(),
                                   clock_.makeQueue("render")},
        composition, recorder);
    renderer_->listenForRenderedFrames();
    clock_.settle();
    composition->feeds.at(QStringLiteral("A"))->enqueue(solid(Qt::white));

    const QString path = folder_.filePath("Switching.mov");
    renderer_->createWriter(QUrl::fromLocalFile(path), AudioRecordingState::unmapped(), settings_->value());
    const auto period = platform::secondsToDuration(1.0 / 30);
    for (int switchIndex = 0; switchIndex < 6; ++switchIndex) {
        clock_.advance(10 * period);
        const bool toB = switchIndex % 2 == 0;
        list.selectedSceneID = (toB ? b : a).id();
        scenesSubject_.send(list);
        clock_.settle();
        // The new scene's input delivers its first frame three ticks after the switch.
        clock_.advance(3 * period);
        composition->feeds.at(toB ? QStringLiteral("B") : QStringLiteral("A"))
            ->enqueue(solid(toB ? QColor(Qt::gray) : QColor(Qt::white)));
    }
    clock_.advance(10 * period);
    finish();

    const auto pictures = platform::testing::decodePictures(path);
    ASSERT_EQ(pictures.size(), std::size_t(6 * 13 + 10));
    int black = 0;
    for (const auto& picture : pictures)
        black += picture.y < 40;
    EXPECT_EQ(black, 0);
    EXPECT_GE(renderer_->treeRenderer()->statistics().heldAtSwitch, 6u * 3u);
}

// The recording takes its frames on the render thread itself: with the main thread held in one long item the
// whole time, the movie still gets every tick's frame, evenly spaced.
TEST_F(OffscreenRendererWriterTest, TheMovieGetsEveryFrameWhileTheMainThreadIsBlocked) {
    settings_ = std::make_shared<platform::CurrentValueSubject<VideoRecordingState>>(
        VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180)));
    RecordingWriter::WriterMaker maker = [](const QUrl& url, const AudioRecordingState& audio,
                                            const VideoRenderSettings& video) {
        VideoWriter::Options options;
        options.videoQueueCapacity = 256;
        return VideoWriter::create(url, audio, video, options);
    };
    auto recorder = std::make_shared<RecordingWriter>(maker, [this] {
        return platform::HostClock::timeFromNanoseconds(clock_.now().time_since_epoch().count());
    });
    auto composition = std::make_shared<BareComposition>();
    composition->root->setBackgroundColor(Qt::white);
    renderer_ = OffscreenRendererWriter::create(
        OffscreenRenderer::Sources{scenes_, *settings_,
                                   std::make_shared<platform::PassthroughSubject<LifecycleEvent>>(),
                                   platform::DispatchQueue::makeDedicatedThread(PeriodicLayerRenderer::kQueueLabel)},
        composition, recorder);
    renderer_->listenForRenderedFrames();
    clock_.settle();
    renderer_->treeRenderer()->renderQueue()->sync([] {}); // ticking from now on

    const QString path = folder_.filePath("Blocked.mov");
    renderer_->createWriter(QUrl::fromLocalFile(path), AudioRecordingState::unmapped(), settings_->value());
    constexpr int kTicks = 60;
    bool allRendered = false;
    platform::DispatchQueue::main()->async([&] {
        std::thread mover([&] {
            const auto period = platform::secondsToDuration(1.0 / 30);
            const auto tree = renderer_->treeRenderer();
            for (int i = 1; i <= kTicks; ++i) {
                clock_.scheduler()->advance(period);
                // Each tick's frame is made (bounded wait) before the next falls due: no tick is missed however
                // loaded the machine.
                const auto deadline = std::chrono::steady_clock::now() + 30s;
                while (tree->renderCount() < std::uint64_t(i) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                if (tree->renderCount() < std::uint64_t(i))
                    return;
            }
            allRendered = true;
        });
        mover.join();
    });
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(allRendered);
    renderer_->treeRenderer()->renderQueue()->sync([] {}); // the last append is done
    finish();

    const auto pictures = platform::testing::decodePictures(path);
    ASSERT_EQ(pictures.size(), std::size_t(kTicks));
    for (std::size_t i = 1; i < pictures.size(); ++i)
        EXPECT_NEAR(pictures[i].time - pictures[i - 1].time, 1.0 / 30, 0.002) << i;
    EXPECT_EQ(renderer_->treeRenderer()->statistics().missed, 0u);
}

} // namespace
} // namespace mbw
