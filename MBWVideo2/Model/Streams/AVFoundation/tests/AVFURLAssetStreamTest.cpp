// Movie streams over movie files the test writes: size and rate from the tracks, the shared playback state, the
// transport, the JSON form and the refusal of anything but local files.
#include "MovieMaker.h"

#include "MBWVideo2/Model/Streams/tests/KindsTestSupport.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "MBWShared2/Apps/ImageExtensions.h"
#include "Platform/Foundation/Bundle.h"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace mbw;
using platform::MediaTime;

class AVFURLAssetStreamTest : public ::testing::Test {
protected:
    QUrl movie(const QString& name, const std::vector<testmovies::Track>& tracks) {
        // A file name of its own per test run: the playback state of a file lives as long as the process.
        const QString path = files.path(name);
        testmovies::writeMovie(path, tracks);
        return QUrl::fromLocalFile(path);
    }
    std::shared_ptr<AVFURLAssetStream> read(const Json& payload) {
        return std::dynamic_pointer_cast<AVFURLAssetStream>(
            StreamSerializationFactory::createStream(QStringLiteral("AVFURLAssetStream"), payload));
    }
    static Json urlText(const QUrl& url) { return *MBWCodableTransform<QUrl>::toJSON(url); }

    kinds_testing::CapturedLogs logs;
    kinds_testing::TemporaryFiles files;
};

TEST_F(AVFURLAssetStreamTest, SizeAndRateComeFromTheTracks) {
    struct Case {
        const char* what;
        std::vector<testmovies::Track> tracks;
        QSizeF size;
        double fps;
    };
    const Case cases[] = {
        {"one track at 29.97", {{192, 108, 30000, 1001, 4}}, QSizeF(192, 108), double(30000.0f / 1001.0f)},
        {"the larger and the faster track", {{64, 48, 25, 1, 3}, {128, 72, 30, 1, 3}}, QSizeF(128, 72), 30.0},
        {"equal areas go to the later track", {{80, 60, 25, 1, 3}, {60, 80, 24, 1, 3}}, QSizeF(60, 80), 25.0},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QUrl url = movie(QStringLiteral("tracks%1.mov").arg(index++), c.tracks);
        const AVFURLAssetStream stream(QStringLiteral("clip"), url);
        EXPECT_EQ(stream.size(), c.size) << c.what;
        EXPECT_DOUBLE_EQ(stream.wantedFps(), c.fps) << c.what;
        EXPECT_EQ(stream.url(), url) << c.what;
        EXPECT_GT(stream.observableState()->duration.get().seconds(), 0.0) << c.what;
    }
}

TEST_F(AVFURLAssetStreamTest, AFileWithoutVideoGivesZeroSizeAndRate) {
    files.write(QStringLiteral("empty.mov"), "nothing");
    const AVFURLAssetStream stream(QStringLiteral("e"), files.url(QStringLiteral("empty.mov")));
    EXPECT_TRUE(stream.avfMedia());
    EXPECT_EQ(stream.size(), QSizeF(0, 0));
    EXPECT_EQ(stream.wantedFps(), 0.0);
}

TEST_F(AVFURLAssetStreamTest, ReadingReplacesSavedSizeAndRateByTheFiles) {
    const QUrl url = movie(QStringLiteral("read.mov"), {{96, 64, 24, 1, 3}});
    auto stream = read(Json{{"name", "m"}, {"size", "[100,100]"}, {"wantedFps", 5}, {"url", urlText(url)}});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), QSizeF(96, 64));
    EXPECT_EQ(stream->wantedFps(), 24.0);
    EXPECT_EQ(stream->url(), url);
}

// Reading a document opens no movie, nor does writing it again (the JSON form holds the values read): the file is
// read at the first use of a value it gives, as it is then, and once. Whatever that first use is, the values are
// those the file gives, and a value set before any use wins.
TEST_F(AVFURLAssetStreamTest, ReadingOpensTheFileOnlyAtTheFirstUseOfItsValues) {
    struct Case {
        const char* firstUse;
        std::function<void(AVFURLAssetStream&)> use;
        QSizeF size;
        double fps;
    };
    const Case cases[] = {
        {"size", [](AVFURLAssetStream& s) { (void)s.size(); }, QSizeF(96, 64), 24.0},
        {"rate", [](AVFURLAssetStream& s) { (void)s.wantedFps(); }, QSizeF(96, 64), 24.0},
        {"playback state", [](AVFURLAssetStream& s) { (void)s.positionLabel(); }, QSizeF(96, 64), 24.0},
        {"equality", [](AVFURLAssetStream& s) { (void)(s == *s.deepCopy()); }, QSizeF(96, 64), 24.0},
        {"a size set", [](AVFURLAssetStream& s) { s.setSize(QSizeF(7, 7)); }, QSizeF(7, 7), 24.0},
        {"a rate set", [](AVFURLAssetStream& s) { s.setWantedFps(12); }, QSizeF(96, 64), 12.0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstUse);
        const QString name = QStringLiteral("late%1.mov").arg(index++);
        const QUrl url = files.url(name);
        auto stream = read(Json{{"name", "m"}, {"size", "[100,100]"}, {"wantedFps", 5}, {"url", urlText(url)}});
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->avfMedia());
        EXPECT_FALSE(stream->avfMedia()->hasRead());
        EXPECT_TRUE(stream->hasDeferredSourceValues());
        // The file appears after the document was read: only a lazy read sees it.
        movie(name, {{96, 64, 24, 1, 3}});
        EXPECT_EQ(stream->toJSON()["size"], "[100,100]");
        EXPECT_FALSE(stream->avfMedia()->hasRead());
        c.use(*stream);
        EXPECT_FALSE(stream->hasDeferredSourceValues());
        EXPECT_EQ(stream->size(), c.size);
        EXPECT_EQ(stream->wantedFps(), c.fps);
        EXPECT_GT(stream->observableState()->duration.get().seconds(), 0.0);
        // Read once: a changed file is not read again.
        movie(name, {{32, 32, 10, 1, 3}});
        EXPECT_EQ(stream->size(), c.size);
    }
}

// The first use may come from several threads at once: one reads the file, the others wait for it.
TEST_F(AVFURLAssetStreamTest, TheFirstUseFromSeveralThreadsReadsTheFileOnce) {
    const QUrl url = movie(QStringLiteral("shared-first-use.mov"), {{96, 64, 24, 1, 3}});
    for (int round = 0; round < 8; ++round) {
        auto stream = read(Json{{"name", "m"}, {"size", "[100,100]"}, {"url", urlText(url)}});
        ASSERT_TRUE(stream);
        std::atomic<bool> go{false};
        std::vector<std::future<std::pair<QSizeF, double>>> uses;
        for (int t = 0; t < 4; ++t)
            uses.push_back(std::async(std::launch::async, [&, t] {
                while (!go.load())
                    std::this_thread::yield();
                if (t % 2 == 0)
                    return std::pair(stream->size(), stream->wantedFps());
                const double fps = stream->wantedFps();
                return std::pair(stream->size(), fps);
            }));
        go = true;
        for (auto& use : uses) {
            ASSERT_EQ(use.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(use.get(), std::pair(QSizeF(96, 64), 24.0));
        }
    }
}

TEST_F(AVFURLAssetStreamTest, AMissingOrRefusedURLLeavesTheStreamWithoutMedia) {
    struct Case {
        const char* what;
        Json url; // null: no key
    };
    const Case cases[] = {
        {"no url", nullptr},
        {"not URL text", Json("file:///tmp/a.mov")},
        {"a web address", urlText(QUrl(QStringLiteral("https://user:secret@example.com/a.mov?token=abc")))},
        {"a stream address", urlText(QUrl(QStringLiteral("rtsp://camera.local/live")))},
    };
    for (const Case& c : cases) {
        logs.clear();
        Json payload = {{"name", "m"}, {"size", "[100,100]"}, {"wantedFps", 5}};
        if (!c.url.is_null())
            payload["url"] = c.url;
        auto stream = read(payload);
        ASSERT_TRUE(stream) << c.what;
        EXPECT_FALSE(stream->avfMedia()) << c.what;
        EXPECT_FALSE(stream->url()) << c.what;
        EXPECT_EQ(stream->size(), QSizeF(100, 100)) << c.what;
        EXPECT_EQ(stream->wantedFps(), 5.0) << c.what;
        EXPECT_EQ(logs.count("Could not get URL from mapping: "), 1u) << c.what;
        EXPECT_FALSE(stream->toJSON().contains("url")) << c.what;
        for (const auto& line : logs.lines()) {
            EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find("token"), std::string::npos) << line.text;
        }
    }
    const AVFURLAssetStream web(QStringLiteral("w"), QUrl(QStringLiteral("http://example.com/a.mov")));
    EXPECT_FALSE(web.avfMedia());
}

TEST_F(AVFURLAssetStreamTest, StreamsOfOneFileShareOnePlaybackAcrossCopies) {
    const QUrl url = movie(QStringLiteral("shared.mov"), {{64, 48, 25, 1, 5}});
    auto a = std::make_shared<AVFURLAssetStream>(QStringLiteral("a"), url);
    auto b = std::make_shared<AVFURLAssetStream>(QStringLiteral("b"), url);
    EXPECT_EQ(a->observableState(), b->observableState());
    EXPECT_EQ(a->semanticIdentity(), b->semanticIdentity());
    a->observableState()->isPlaying.set(false);
    EXPECT_EQ(b->transportParts(),
              (std::vector{TransportAction::beginning, TransportAction::play, TransportAction::end}));
    a->handleAction(TransportAction::play);
    EXPECT_TRUE(b->observableState()->isPlaying.get());
    EXPECT_EQ(b->transportParts(),
              (std::vector{TransportAction::beginning, TransportAction::pause, TransportAction::end}));

    a->observableState()->playheadPosition.set(MediaTime::make(3, 1));
    auto copy = std::dynamic_pointer_cast<AVFURLAssetStream>(a->deepCopy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == *a);
    EXPECT_EQ(copy->observableState(), a->observableState());
    EXPECT_EQ(copy->observableState()->playheadPosition.get(), MediaTime::make(3, 1));
}

// Views observe the shared playback state on the main thread; a deep copy made on a worker reads the file again
// there and must not tell them from that thread.
TEST_F(AVFURLAssetStreamTest, ADeepCopyOnAWorkerNeverNotifiesObserversThere) {
    const QUrl url = movie(QStringLiteral("copied.mov"), {{64, 48, 25, 1, 10}});
    const auto stream = std::make_shared<AVFURLAssetStream>(QStringLiteral("clip"), url);
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    auto observer = stream->observableState()->duration.publisher().sink([&](const MediaTime&) {
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
    });
    auto copying = std::async(std::launch::async, [&] { return stream->deepCopy(); });
    ASSERT_EQ(copying.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(copying.get());
    std::lock_guard lock(mutex);
    for (const std::thread::id& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id()) << "an observer ran on the copying thread";
}

TEST_F(AVFURLAssetStreamTest, TransportActionsSetTargetsAndPlayingState) {
    const QUrl url = movie(QStringLiteral("transport.mov"), {{64, 48, 25, 1, 5}});
    AVFURLAssetStream stream(QStringLiteral("t"), url);
    const auto state = stream.observableState();
    stream.handleAction(TransportAction::end);
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::positiveInfinity());
    stream.handleAction(TransportAction::beginning);
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::zero());
    state->nextSeekPosition.set(MediaTime::indefinite());
    const bool playing = state->isPlaying.get();
    stream.handleAction(TransportAction::previous);
    stream.handleAction(TransportAction::next);
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::indefinite());
    EXPECT_EQ(state->isPlaying.get(), playing);
}

// The input list and the tiles show a movie with a picture of its own, told apart from a microphone's and a still's.
TEST_F(AVFURLAssetStreamTest, AMovieShowsTheMoviePicture) {
    const AVFURLAssetStream movie(QStringLiteral("clip.mov"));
    EXPECT_EQ(movie.defaultImageName(), QStringLiteral("Stream/Movie"));
    const QImage picture = movie.imageForStream();
    ASSERT_FALSE(picture.isNull());
    const auto found = ImageExtensions::image(movie.defaultImageName(), platform::Bundle::main());
    ASSERT_TRUE(found.has_value()) << "the picture is among the program's resources";
    EXPECT_EQ(picture, *found);
    for (const char* other : {"Stream/Microphone", "Stream/Photo"}) {
        const auto otherPicture = ImageExtensions::image(QString::fromLatin1(other), platform::Bundle::main());
        ASSERT_TRUE(otherPicture.has_value()) << other;
        EXPECT_NE(picture, *otherPicture) << other;
    }
}

TEST_F(AVFURLAssetStreamTest, EqualityAndPrintingWithAndWithoutFiles) {
    const QUrl one = movie(QStringLiteral("one.mov"), {{64, 48, 25, 1, 3}});
    const QUrl two = movie(QStringLiteral("two.mov"), {{64, 48, 25, 1, 3}});
    const Json base = {{"name", "m"}, {"id", "6F1C1C4E-2D1B-4B6E-9E55-1A2B3C4D5E6F"}};
    Json first = base, second = base;
    first["url"] = urlText(one);
    second["url"] = urlText(two);
    EXPECT_FALSE(*read(first) == *read(second));
    EXPECT_TRUE(*read(first) == *read(first));
    EXPECT_TRUE(*read(base) == *read(base));

    const auto fields = AVFURLAssetStream(QStringLiteral("none")).fieldsToPrint();
    ASSERT_GE(fields.size(), 2u);
    EXPECT_EQ(fields[fields.size() - 2], std::make_pair(QStringLiteral("url"), QStringLiteral("<no url>")));
    EXPECT_EQ(fields.back().first, "playhead");
}

} // namespace
