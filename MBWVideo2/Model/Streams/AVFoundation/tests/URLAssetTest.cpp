// Reading movie files made by the test: tracks, sizes, rates and duration; and which URLs are opened at all.
#include "MovieMaker.h"

#include "MBWVideo2/Model/Streams/AVFoundation/URLAsset.h"
#include "Platform/Movie/testing/MediaFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

using mbw::URLAsset;

class URLAssetTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return folder.filePath(name); }
    QTemporaryDir folder;
};

TEST_F(URLAssetTest, ReadsEveryVideoTrackWithItsSizeAndRate) {
    const QString movie = file("two tracks.mov");
    testmovies::writeMovie(movie, {{64, 48, 25, 1, 10}, {128, 72, 30000, 1001, 10}});

    const auto asset = URLAsset::assetWithURL(QUrl::fromLocalFile(movie), true);
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset->readError().isEmpty()) << asset->readError().toStdString();
    ASSERT_EQ(asset->videoTracks().size(), 2u);
    EXPECT_EQ(asset->videoTracks()[0].naturalSize, QSizeF(64, 48));
    EXPECT_FLOAT_EQ(asset->videoTracks()[0].nominalFrameRate, 25.0f);
    EXPECT_EQ(asset->videoTracks()[1].naturalSize, QSizeF(128, 72));
    EXPECT_FLOAT_EQ(asset->videoTracks()[1].nominalFrameRate, 30000.0f / 1001.0f);
    // Ten frames at 25 and at 29.97 per second: the longer track lasts 0.4 s.
    EXPECT_NEAR(asset->duration().seconds(), 0.4, 0.02);
}

TEST_F(URLAssetTest, AFileThatIsNoMovieGivesAnAssetWithoutTracks) {
    const QString notAMovie = file("notes.mov");
    QFile out(notAMovie);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("not a movie at all");
    out.close();
    for (const QString& path : {notAMovie, file("missing.mov")}) {
        const auto asset = URLAsset::assetWithURL(QUrl::fromLocalFile(path));
        ASSERT_TRUE(asset) << path.toStdString();
        EXPECT_TRUE(asset->videoTracks().empty());
        EXPECT_EQ(asset->duration(), platform::MediaTime::zero());
        EXPECT_FALSE(asset->readError().isEmpty());
    }
}

// The URL comes from the document: nothing but a local file is ever handed to FFmpeg.
TEST_F(URLAssetTest, OnlyLocalFilesAreOpened) {
    const char* refused[] = {"http://example.com/movie.mov", "https://user:secret@example.com/m.mp4?token=1",
                             "rtmp://example.com/live", "ftp://example.com/m.mov", "pipe:0", "concat:a.mov|b.mov",
                             "data:video/mp4;base64,AAAA", "file:", ""};
    for (const char* text : refused) {
        const QUrl url(QString::fromLatin1(text));
        EXPECT_FALSE(URLAsset::refusalFor(url).isEmpty()) << text;
        EXPECT_EQ(URLAsset::assetWithURL(url), nullptr) << text;
    }
    EXPECT_TRUE(URLAsset::refusalFor(QUrl::fromLocalFile(file("a.mov"))).isEmpty());
}

// A file whose name looks like another protocol's address is still read as a file.
TEST_F(URLAssetTest, AFileNamedLikeAProtocolIsReadAsAFile) {
    const QString movie = file("concat:x.mov");
    testmovies::writeMovie(movie, {{32, 32, 10, 1, 3}});
    const auto asset = URLAsset::assetWithURL(QUrl::fromLocalFile(movie));
    ASSERT_TRUE(asset);
    ASSERT_EQ(asset->videoTracks().size(), 1u);
    EXPECT_EQ(asset->videoTracks()[0].naturalSize, QSizeF(32, 32));
}

// A document may name a pipe or a device as its movie: such a file is never opened, so reading cannot block on a
// pipe nobody writes to. The read runs on a thread and a blocked open is freed by the test, so a failure cannot
// hang the suite.
TEST_F(URLAssetTest, APipeOrADeviceIsNeverOpened) {
    const QString pipe = file("pipe.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& path : {pipe, QStringLiteral("/dev/zero"), folder.path()}) {
        auto reading = std::async(std::launch::async, [path] {
            return URLAsset::assetWithURL(QUrl::fromLocalFile(path));
        });
        const bool finished = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!finished) {
            // Free the reader blocked in open(): a writer appears and leaves at once.
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY);
            if (writer >= 0)
                ::close(writer);
        }
        const auto asset = reading.get();
        EXPECT_TRUE(finished) << path.toStdString() << ": reading blocked";
        ASSERT_TRUE(asset) << path.toStdString();
        EXPECT_TRUE(asset->videoTracks().empty()) << path.toStdString();
        EXPECT_FALSE(asset->readError().isEmpty()) << path.toStdString();
    }
}

// Files that name other files are read as no movie, without blocking on or reading what they name.
class URLAssetListFileTest : public URLAssetTest,
                             public ::testing::WithParamInterface<platform::testing::ListFileCase> {};

TEST_P(URLAssetListFileTest, IsReadAsNoMovieWithoutBlocking) {
    QTemporaryDir elsewhere;
    const QString pipe = file("segment.ts");
    const QString movie = file("movie.mov");
    testmovies::writeMovie(movie, {{64, 48, 25, 1, 10}});
    const QString list = platform::testing::writeListFileCase(GetParam(), folder.path(), elsewhere.path(), movie, pipe);

    std::shared_ptr<const URLAsset> asset;
    EXPECT_TRUE(platform::testing::runWithoutBlockingOnPipe(
        [&] {
            asset = URLAsset::assetWithURL(QUrl::fromLocalFile(list), true);
            asset->duration();
        },
        pipe))
        << "reading blocked";
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset->videoTracks().empty());
    EXPECT_EQ(asset->duration(), platform::MediaTime::zero());
    EXPECT_FALSE(asset->readError().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lists, URLAssetListFileTest, ::testing::ValuesIn(platform::testing::listFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
