// The program output's composition with the program's own file capturers: building its layers for a scene of a
// movie, a picture and a document (as at the start, and at each switch to a scene with files) reads none of their
// files on the main thread, and their pictures come all the same.

#include "MBWVideo2/Capture/Assets/AVFAssetMovieCapturer.h"
#include "MBWVideo2/Capture/Assets/AVFAssetStillCapturer.h"
#include "MBWVideo2/Capture/Assets/ParkedMoviePlayers.h"
#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"
#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerBasedComposition2.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Utils/MediaFiles.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Movie/testing/PatternMovie.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "testing/SolidFrames.h"

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace mbw;
using namespace std::chrono_literals;

namespace {

// The state that the factory and the composition under test are built for: at most one selected
// scene. Streams are looked up in that scene alone, so a stream of a scene switched away from has
// no latest value here.
struct OutputState {
    std::optional<Scene> scene;
    std::shared_ptr<BaseStreamImpl> latestOf(const BaseStreamImpl& stream) const { return latestOf(stream.id()); }
    std::shared_ptr<BaseStreamImpl> latestOf(std::optional<QUuid> id) const {
        // Both a missing scene, as before the first select(), and a missing id give null, the same
        // answer as for an unknown id.
        if (!scene || !id)
            return nullptr;
        for (const auto& stream : scene->streams)
            if (stream->id() == *id)
                return stream;
        return nullptr;
    }
    std::optional<Scene> selectedScene() const { return scene; }
};

// Gives every id the same name, so no expectation here can depend on what an object is called.
class UnnamedObjects final : public MovieCapableActions {
public:
    QString nameForObjectWithID(const QUuid&) const override { return QStringLiteral("unnamed"); }
};

// Every media file opened, and whether on the main thread.
class MediaOpenings {
public:
    // The hook holds a raw `this`, so the object has to stay in place while it is installed. The
    // thread is asked for inside the callback, and the lock is needed because files are opened on
    // several threads.
    MediaOpenings() {
        setMediaFileOpenObserver([this](const QString& path) {
            std::lock_guard lock(mutex_);
            opened_.push_back({path, platform::DispatchQueue::isMainThread()});
        });
    }
    // Takes the hook away before the members its lambda uses are destroyed.
    ~MediaOpenings() { setMediaFileOpenObserver(nullptr); }

    // Sorted, each once.
    std::vector<std::string> onTheMainThread() const { return paths(true); }
    std::vector<std::string> elsewhere() const { return paths(false); }
    // How often the file was opened, on any thread.
    std::size_t times(const QString& path) const {
        std::lock_guard lock(mutex_);
        // Counts every opening without merging repeats, unlike paths(), so a file read twice gives
        // 2.
        return std::size_t(std::count_if(opened_.begin(), opened_.end(), [&](const auto& each) { return each.first == path; }));
    }

private:
    // A file opened on both kinds of thread is in both lists. The order of openings depends on
    // thread timing, so the result is sorted to be comparable.
    std::vector<std::string> paths(bool main) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [path, onMain] : opened_)
            if (onMain == main)
                out.push_back(path.toStdString());
        std::sort(out.begin(), out.end());
        // std::unique drops only neighbouring repeats, so the sort has to come first: b, a, b
        // becomes a, b, b and then a, b.
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<QString, bool>> opened_;
};

// ASSERT_TRUE needs a function returning void, and a failure leaves only this function.
void writePicture(const QString& path, QColor color) {
    QImage picture(64, 36, QImage::Format_ARGB32);
    picture.fill(color);
    ASSERT_TRUE(picture.save(path, "PNG"));
}

void writeDocument(const QString& path) {
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point. With no margins, the 320 by 180 rectangle
    // below then covers the whole 320 by 180 point page.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(320, 180), QPageSize::Point, QString(), QPageSize::ExactMatch));
    // The painter is a temporary: it ends painting at the end of this statement, before the writer
    // it paints on is destroyed.
    QPainter(&writer).fillRect(QRectF(0, 0, 320, 180), Qt::blue);
}

// Joins a real factory, real file capturers and a real composition over one state subject. The
// tests run on the main thread, so main-queue work moves only when a test drains it.
class OutputMediaFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        CapturerMakers<OutputState> makers;
        makers.movie = [](const auto& store, const std::shared_ptr<AVFURLAssetStream>& stream) {
            platform::MoviePlayer::Options options;
            options.playAudio = false;
            return AVFAssetMovieCapturer<OutputState>::make(store, stream, options);
        };
        makers.still = [](const auto& store, const std::shared_ptr<StaticImageStream>& stream) {
            return AVFAssetStillCapturer<OutputState>::make(store, stream);
        };
        // The factory comes before the output, which is given it, and both get their store from
        // owner(), so they follow the same states.
        factory_ = MBWCapturerFactory<OutputState>::create(owner(), std::make_shared<LifecycleNotificationManager>(),
                                                           std::move(makers));
        output_ = LayerBasedComposition2<OutputState>::create(FixedVideoRenderSettings({1280, 720}, 30), factory_,
                                                              owner(), LayerContexts::forRendering());
    }
    void TearDown() override {
        // The order matters: the output and the factory let go of their capturers first, and the
        // drain runs what that queued. Only then are the parked players cleared, so that players
        // parked on the way go too, before the wait for their decode threads. The folder is a
        // member and outlives this, so the files exist until the threads have ended.
        output_.reset();
        factory_.reset();
        platform::DispatchQueue::drainMain();
        ParkedMoviePlayers::shared().clear();
        EXPECT_TRUE(platform::MoviePlayer::waitForDecodeThreadsToEnd(30s));
    }

    StreamStateAndActions<OutputState> owner() { return {*states_, names_}; }
    QString file(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }
    std::string fileName(const char* name) const { return file(name).toStdString(); }

    // What the output's renderer does with each new selection, on the main thread.
    void select(const Scene& scene) {
        // The state goes out before the sync, so the store already knows the new scene's streams
        // when layers are made for them. The drain then runs the main-queue work both steps left.
        states_->send(OutputState{scene});
        output_->syncWithScene(scene, LayerContexts::forRendering());
        platform::DispatchQueue::drainMain();
    }

    std::shared_ptr<platform::Layer> layerOf(const std::shared_ptr<BaseStreamImpl>& stream) const {
        // Layers are found by the stream's id in upper case without braces, so {ab12...} is looked
        // up as AB12...; another spelling would find nothing.
        return output_->rootLayer()->layerWithName(stream->id().toString(QUuid::WithoutBraces).toUpper());
    }
    // The layer's contents once it displayed; null while it has none.
    std::shared_ptr<const platform::PixelBuffer> shown(const std::shared_ptr<BaseStreamImpl>& stream) const {
        const auto layer = layerOf(stream);
        if (!layer)
            return nullptr;
        // Asks for display at each poll, so a picture that arrived since the last one reaches the
        // contents read next.
        layer->displayIfNeeded();
        return layer->currentContents();
    }
    bool movieShowsAFrame(const std::shared_ptr<BaseStreamImpl>& stream) const {
        // The cast gives null for a missing layer as well as for one of another type, so this can
        // be polled from the start: no layer, no player and no frame all read as false.
        const auto layer = std::dynamic_pointer_cast<CacheableAVPlayerLayer>(layerOf(stream));
        return layer && layer->player()
               && !layer->player()->frameForHostTime(platform::MediaTime::zero()).isNull();
    }

    // Runs the main queue until `done` holds; false after a bound never reached when things work.
    static bool settleUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            // Draining comes before the check, because results from other threads reach the layers
            // through the main queue. The deadline is tested last, so `done` is asked at least
            // once and a result that arrives just in time still counts.
            platform::DispatchQueue::drainMain();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Gives the decoding and reading threads time to work between polls.
            std::this_thread::sleep_for(1ms);
        }
    }

    QTemporaryDir folder_;
    // Declared before the factory and the output, and so destroyed after them.
    std::shared_ptr<platform::CurrentValueSubject<OutputState>> states_ =
        std::make_shared<platform::CurrentValueSubject<OutputState>>(OutputState{});
    std::shared_ptr<UnnamedObjects> names_ = std::make_shared<UnnamedObjects>();
    std::shared_ptr<MBWCapturerFactory<OutputState>> factory_;
    std::shared_ptr<LayerBasedComposition2<OutputState>> output_;
};

TEST_F(OutputMediaFiles, NoFileIsOpenedOnTheMainThreadAndThePicturesCome) {
    platform::testing::writePatternMovie(file("one.mov"), platform::testing::PatternMovieSpec{QSize(160, 90), 30, 15});
    platform::testing::writePatternMovie(file("two.mov"), platform::testing::PatternMovieSpec{QSize(160, 90), 30, 15});
    writePicture(file("red.png"), Qt::red);
    writePicture(file("green.png"), Qt::green);
    writeDocument(file("pages.pdf"));
    // Made first: a stream made from a URL reads its file itself, which is not the output's business.
    const auto movie = std::make_shared<AVFURLAssetStream>(QStringLiteral("one"), QUrl::fromLocalFile(file("one.mov")));
    const auto picture = std::make_shared<StaticImageStream>(QUrl::fromLocalFile(file("red.png")));
    const auto document = std::make_shared<StaticImageStream>(QUrl::fromLocalFile(file("pages.pdf")));
    const auto otherMovie =
        std::make_shared<AVFURLAssetStream>(QStringLiteral("two"), QUrl::fromLocalFile(file("two.mov")));
    const auto otherPicture = std::make_shared<StaticImageStream>(QUrl::fromLocalFile(file("green.png")));
    const Scene first(QStringLiteral("First"), {movie, picture, document});
    const Scene second(QStringLiteral("Second"), {otherPicture, otherMovie});

    // Installed after the files are written and the streams made, so the lists checked below hold
    // only what the output and its capturers opened.
    const MediaOpenings openings;
    select(first);
    const bool firstCame = settleUntil([&] {
        return movieShowsAFrame(movie) && shown(picture) && shown(document);
    });
    // On a timeout the message tells which of the three never came.
    EXPECT_TRUE(firstCame) << "movie " << movieShowsAFrame(movie) << ", picture " << bool(shown(picture))
                           << ", document " << bool(shown(document));
    // The expectation above does not end the test, so the contents may still be null here. Opaque
    // red reads as 0xffff0000.
    if (const auto red = shown(picture)) {
        EXPECT_EQ(testing_support::pixel(*red, 0, 0), QColor(Qt::red).rgba());
    }

    // A switch makes the layers of the next scene the same way.
    select(second);
    EXPECT_TRUE(settleUntil([&] { return movieShowsAFrame(otherMovie) && shown(otherPicture); }));
    if (const auto green = shown(otherPicture)) {
        EXPECT_EQ(testing_support::pixel(*green, 0, 0), QColor(Qt::green).rgba());
    }

    // Covers both selections, since the hook stayed in place across the switch.
    EXPECT_EQ(openings.onTheMainThread(), std::vector<std::string>{});
    // The files were opened, elsewhere: the hook saw them.
    EXPECT_EQ(openings.elsewhere(), (std::vector<std::string>{fileName("green.png"), fileName("one.mov"),
                                                              fileName("pages.pdf"), fileName("red.png"),
                                                              fileName("two.mov")}));
}

// A scene switched away from, its movie's capturer dropped by the factory's sweep, and switched back to a moment
// later: the movie plays on at once from its player, which stood paused with its picture; the file is not opened
// again.
TEST_F(OutputMediaFiles, AMovieSwitchedBackToSoonPlaysOnAtOnceWithoutOpeningItsFileAgain) {
    platform::testing::writePatternMovie(file("one.mov"), platform::testing::PatternMovieSpec{QSize(160, 90), 30, 90});
    writePicture(file("red.png"), Qt::red);
    const auto movie = std::make_shared<AVFURLAssetStream>(QStringLiteral("one"), QUrl::fromLocalFile(file("one.mov")));
    // Makes the movie start by itself once shown; the rate of 1.0 expected at the end relies on
    // it.
    movie->setAutoPlay(true);
    const auto picture = std::make_shared<StaticImageStream>(QUrl::fromLocalFile(file("red.png")));
    const Scene withMovie(QStringLiteral("Movie"), {movie});
    const Scene withPicture(QStringLiteral("Picture"), {picture});
    const auto playerShown = [&]() -> std::shared_ptr<platform::MoviePlayer> {
        const auto layer = std::dynamic_pointer_cast<CacheableAVPlayerLayer>(layerOf(movie));
        return layer ? layer->player() : nullptr;
    };

    const MediaOpenings openings;
    select(withMovie);
    // A frame being shown implies a layer with a player, so the second half can dereference
    // playerShown(). The assertion ends the test otherwise, as later steps use that player.
    ASSERT_TRUE(settleUntil([&] { return movieShowsAFrame(movie) && !playerShown()->isWaitingToPlay(); }));
    // Held until the end, so its address cannot be reused and the comparison below really means
    // the same player.
    const auto player = playerShown();

    select(withPicture);
    // Runs the sweep directly instead of waiting for it. Of the two capturers made so far, only
    // the one for the selected picture should remain.
    factory_->lruExpireOldCapturers();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(factory_->capturerDebug().size(), 1u) << "the movie's capturer stayed";

    select(withMovie);
    // Nothing settles here: select() drains the main queue once, and the player, its rate and its
    // frame have to be right straight after.
    ASSERT_EQ(playerShown(), player);
    EXPECT_FALSE(player->isWaitingToPlay());
    EXPECT_EQ(player->rate(), 1.0);
    EXPECT_TRUE(movieShowsAFrame(movie));
    // One opening over both selections, on whatever thread.
    EXPECT_EQ(openings.times(file("one.mov")), 1u);
}

} // namespace
