// The renderer with the recording, over a stand-in composition on a virtual clock and the real movie writer: the
// rendered frames reach the movie at the output size and rate, only while it is open, and a stored rate no
// output can have is recorded at the default.
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/Rendering/testing/BareComposition.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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
                                       std::make_shared<platform::PassthroughSubject<LifecycleEvent>>()},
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

} // namespace
} // namespace mbw
