// Desk states and scene thumbnails in a caches folder of the test's own: the tile's frame, reading a thumbnail
// (and staying silent about files that are none), writing them at quit, and the application delegate's live feed
// and quit, across a restart.

#include "app/Views/ViewBasedRendering/UIState/tests/ViewStateFixture.h"

#include "app/Delegate/tests/LaunchFixture.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Logging/AppLogging.h"
#include "app/Views/ViewBasedRendering/UIState/DeskViewState.h"

#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Movie/testing/FileSizeLimit.h"

#include "testing/ChannelLogCapture.h"
#include "testing/OtherLocalUser.h"
#include "testing/ScopedEnvironment.h"
#include "testing/SolidFrames.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <QtEndian>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace view_state_tests {
namespace {

using testing_support::ChannelLogCapture;
using testing_support::solidFrame;

// The picture a desk state's layer shows now; the null frame when none.
platform::VideoFrame shownFrame(const SceneDeskViewState& desk) {
    // The null frame also stands for a layer of another class, so a test that expects a picture
    // fails here instead of crashing.
    const auto layer = std::dynamic_pointer_cast<platform::LatestFrameLayer>(desk.previewLayer);
    return layer ? layer->latestFrame() : platform::VideoFrame();
}

QRgb firstPixel(const platform::VideoFrame& frame) { return frame.image().pixel(0, 0); }

// The CRC-32 that PNG puts after each chunk, worked out bit by bit. The mask 0 - (crc & 1) is all
// ones when the lowest bit is set and 0 otherwise, so the polynomial is mixed in without a branch.
quint32 crc32Of(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // Without the cast a char of 0x80 or above could be sign-extended and change the upper 24
        // bits too.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One PNG chunk: length, type, data, checksum. The length counts the data alone while the checksum
// covers type and data, and both numbers are big-endian. The type must have exactly four
// characters.
QByteArray chunk(const char* type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32Of(body), crc.data());
    return out + body + crc;
}

// A grey PNG of width x height, all black: a few kilobytes however large it says it is. Without rows, only its
// header.
QByteArray blackPng(quint32 width, quint32 height, bool withRows) {
    // The 13 bytes of IHDR: width at 0, height at 4, bit depth at 8. The rest stays 0.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bits per sample; colour type 0 (grey), no interlace
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header);
    // Each row is a filter byte and one byte per pixel, so 9000 x 6000 makes 6000 x 9001 =
    // 54,006,000 zero bytes, which compress to very little. qCompress puts a length of four bytes
    // in front of the zlib stream; PNG has no place for it, so mid(4) cuts it off.
    if (withRows)
        png += chunk("IDAT", qCompress(QByteArray(qsizetype(height) * (1 + width), '\0'), 9).mid(4));
    return png + chunk("IEND", {});
}

// Points the caches folder at a temporary one. Tests that check reading make desk states directly;
// those that check saving go through deskOf, because saveThumbnail takes no argument and writes
// the states kept in the shared holder.
class DeskStateTest : public ViewStateFixture {
protected:
    void SetUp() override {
        ViewStateFixture::SetUp();
        ASSERT_TRUE(cache.isValid());
    }

    QString folder() const { return cache.filePath(QStringLiteral("Ovelta Vidmixer")); }
    // Spells out the expected file name without asking thumbnailPath(), so that the tests compare
    // two independent answers. A change of the naming has to be made here as well.
    QString fileOf(const Scene& scene) const {
        return folder() + QLatin1Char('/') + scene.id().toString(QUuid::WithoutBraces).toUpper() +
               QStringLiteral(".png");
    }
    // A failed ASSERT in a helper leaves the helper alone; the test that called it goes on.
    void writePicture(const Scene& scene, QColor color, QSize size) const {
        QDir().mkpath(folder());
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(fileOf(scene), "PNG"));
    }
    void writeBytes(const Scene& scene, const QByteArray& bytes) const {
        QDir().mkpath(folder());
        QFile file(fileOf(scene));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Returns the same state on repeated calls for a scene, with the picture it holds in memory.
    // It reads the file only when the state is first made.
    std::shared_ptr<SceneDeskViewState> deskOf(const Scene& of) {
        return TransientStateHolder::shared().deskState(sceneSlice(scenes, of), LayerContexts::forWorkspace());
    }

    // Must be declared before cacheHome, whose initializer reads its path; members are built in
    // the order of declaration.
    QTemporaryDir cache;
    testing_support::ScopedEnvironment cacheHome{"XDG_CACHE_HOME", QFile::encodeName(cache.path())};
};

TEST_F(DeskStateTest, NewStateHasTheTileFrameAndNoPreviewWithoutAThumbnail) {
    // In place before the state is made, because the thumbnail is read during construction.
    ChannelLogCapture log({{&AppLogging::store, &AppLogging::setStore}});
    const auto desk = std::make_shared<SceneDeskViewState>(scene);
    EXPECT_EQ(desk->fitRect.get(), QRectF(0, 0, 300, 185));
    ASSERT_NE(desk->previewLayer, nullptr);
    EXPECT_EQ(desk->previewLayer->frame(), QRectF(0, 0, 300, 185));
    EXPECT_FALSE(desk->lastSeenPreviewImage);
    EXPECT_TRUE(shownFrame(*desk).isNull());
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(desk->offsetWhileDragging.get(), QSizeF(0, 0));
    EXPECT_FALSE(desk->selected.get());
}

TEST_F(DeskStateTest, ThumbnailPathIsTheUpperCaseIdInTheAppsCachesFolder) {
    const auto desk = std::make_shared<SceneDeskViewState>(scene);
    const auto path = desk->thumbnailPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fileOf(one));
    EXPECT_TRUE(QFileInfo(folder()).isDir()) << "made when missing";
    const QString name = QFileInfo(*path).fileName();
    // 36 characters for the UUID with its hyphens and 4 for ".png".
    EXPECT_EQ(name.size(), 36 + 4);
    EXPECT_EQ(name.chopped(4), name.chopped(4).toUpper()) << "upper-case hexadecimal digits";
    // The path follows from the scene's id, so another state of the same scene finds the same
    // file.
    EXPECT_EQ(std::make_shared<SceneDeskViewState>(sceneSlice(scenes, one))->thumbnailPath(), path);
    EXPECT_NE(std::make_shared<SceneDeskViewState>(sceneSlice(scenes, two))->thumbnailPath(), path);
}

TEST_F(DeskStateTest, FilesThatAreNoPictureGiveNoPreviewAndNoLogLine) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    QImage png(8, 8, QImage::Format_RGB32);
    png.fill(Qt::green);
    // A whole small PNG in memory. Its first half still begins with a valid signature, so the
    // truncated case gets past a check of the format and fails in decoding.
    QByteArray whole;
    {
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        png.save(&buffer, "PNG");
    }
    const std::vector<Case> cases{
        {"no file", [] {}},
        {"text", [&] { writeBytes(one, "not a picture"); }},
        {"empty file", [&] { writeBytes(one, QByteArray()); }},
        {"truncated PNG", [&] { writeBytes(one, whole.left(whole.size() / 2)); }},
        {"a folder", [&] { QDir().mkpath(fileOf(one)); }},
        // Opening one for reading would wait for a writer.
        {"a FIFO", [&] { QDir().mkpath(folder()); ASSERT_EQ(::mkfifo(QFile::encodeName(fileOf(one)).constData(), 0600), 0); }},
        {"a link to a device that never ends",
         [&] { QDir().mkpath(folder()); ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), fileOf(one))); }},
        {"a dangling link", [&] { QDir().mkpath(folder()); ASSERT_TRUE(QFile::link(cache.filePath(QStringLiteral("gone")), fileOf(one))); }},
        {"a PNG header of 30000x30000", [&] { writeBytes(one, blackPng(30000, 30000, false)); }},
        // Far larger decoded than any thumbnail, in a few kilobytes.
        {"a 9000x6000 PNG of a few kilobytes", [&] { writeBytes(one, blackPng(9000, 6000, true)); }},
        // Not what the program writes there, whatever it shows.
        {"an SVG picture",
         [&] {
             // Qt can choose an image reader by content, so the .png in the name would not by
             // itself keep an SVG from being drawn.
             writeBytes(one, QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                                               "<rect width=\"8\" height=\"8\" fill=\"red\"/></svg>"));
         }},
    };
    for (const auto& c : cases) {
        ::unlink(QFile::encodeName(fileOf(one)).constData());
        // The unlink above removes a file, a FIFO or a link itself, but fails on a folder, which
        // is taken away here. Without both, a case would meet what the one before left at the same
        // path.
        QDir(fileOf(one)).removeRecursively();
        c.prepare();
        ChannelLogCapture log({{&AppLogging::store, &AppLogging::setStore}});
        // Should reading block on a FIFO, a writer comes after a while (far above a read's time on a loaded machine),
        // so the case fails instead of hanging.
        std::atomic<bool> done{false};
        std::atomic<bool> rescued{false};
        std::thread watchdog([&] {
            // Looks every 20 ms, so a normal case ends at once and does not wait for the 60
            // seconds.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (done)
                return;
            // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody is reading.
            // When the constructor is stuck in opening it, the call succeeds, which lets the
            // reader go on and shows that it was waiting.
            const int fd = ::open(QFile::encodeName(fileOf(one)).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                rescued = true;
                ::close(fd);
            }
        });
        const auto desk = std::make_shared<SceneDeskViewState>(scene);
        // Ends the watchdog before rescued is read. The thread must be joined in this round: it
        // uses locals by reference, and destroying a joinable std::thread ends the program.
        done = true;
        watchdog.join();
        EXPECT_FALSE(rescued) << c.what << ": reading waited for a writer";
        EXPECT_FALSE(desk->lastSeenPreviewImage) << c.what;
        EXPECT_TRUE(shownFrame(*desk).isNull()) << c.what;
        EXPECT_TRUE(log.texts().empty()) << c.what << ": " << (log.texts().empty() ? "" : log.texts()[0]);
    }
}

TEST_F(DeskStateTest, ThumbnailIsShownAndKeptAtItsOwnSize) {
    writePicture(one, QColor(200, 40, 10), QSize(64, 36));
    const auto desk = std::make_shared<SceneDeskViewState>(scene);
    ASSERT_TRUE(desk->lastSeenPreviewImage);
    // The tile is 300 x 185, but the picture is not scaled to it. Saving writes the same picture
    // back, so scaling here would wear it down from run to run.
    EXPECT_EQ(desk->lastSeenPreviewImage->buffer()->size(), QSize(64, 36));
    const auto shown = shownFrame(*desk);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown, *desk->lastSeenPreviewImage);
    EXPECT_EQ(firstPixel(shown), qRgb(200, 40, 10));
    // A file carries no time, so the frame has to be given one when it is made.
    EXPECT_TRUE(shown.presentationTime().isValid());
}

TEST_F(DeskStateTest, ThumbnailReachedThroughALinkOrAtTheLargestSizeIsShown) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QSize size;
    };
    const QString elsewhere = cache.filePath(QStringLiteral("elsewhere.png"));
    // Together with the refused cases above, this marks the bounds: a link counts by what it leads
    // to, a regular file here and a device there. 7680 x 4320 is about 33 million pixels and
    // accepted, 9000 x 6000 is 54 million and refused.
    const std::vector<Case> cases{
        {"a link to a picture elsewhere",
         [&] {
             QImage image(12, 10, QImage::Format_RGB32);
             image.fill(Qt::black);
             ASSERT_TRUE(image.save(elsewhere, "PNG"));
             QDir().mkpath(folder());
             ASSERT_TRUE(QFile::link(elsewhere, fileOf(one)));
         },
         QSize(12, 10)},
        {"an 8K picture", [&] { writeBytes(one, blackPng(7680, 4320, true)); }, QSize(7680, 4320)},
    };
    // The link has to go before the second case, or writeBytes would write through it into the
    // file elsewhere and leave the link standing.
    for (const auto& c : cases) {
        ::unlink(QFile::encodeName(fileOf(one)).constData());
        c.prepare();
        const auto desk = std::make_shared<SceneDeskViewState>(scene);
        ASSERT_TRUE(desk->lastSeenPreviewImage) << c.what;
        EXPECT_EQ(desk->lastSeenPreviewImage->buffer()->size(), c.size) << c.what;
        EXPECT_EQ(firstPixel(*desk->lastSeenPreviewImage), qRgb(0, 0, 0)) << c.what;
    }
}

TEST_F(DeskStateTest, LiveFrameReplacesThePreviewAndNullFramesAreIgnored) {
    writePicture(one, Qt::red, QSize(16, 9));
    const auto desk = std::make_shared<SceneDeskViewState>(scene);
    const auto live = solidFrame(Qt::blue, 32, 18);
    desk->takePreviewFrame(live);
    EXPECT_EQ(*desk->lastSeenPreviewImage, live);
    EXPECT_EQ(shownFrame(*desk), live);
    // A renderer may deliver a null frame. Storing it would lose the last picture and leave
    // nothing to encode at quit.
    desk->takePreviewFrame(platform::VideoFrame());
    EXPECT_EQ(*desk->lastSeenPreviewImage, live);
}

TEST_F(DeskStateTest, SaveWritesEveryDeskStateWithAPictureAndRoundTrips) {
    // A scene outside the store: its id is all that is needed to name the file.
    Scene three(QStringLiteral("Three"), {});
    writePicture(three, Qt::yellow, QSize(4, 4)); // no tile this run: left as it is
    const auto withFrame = deskOf(one);
    withFrame->takePreviewFrame(solidFrame(QColor(10, 20, 30), 48, 27));
    // Has a state but no picture, so no file may appear for it.
    const auto withoutFrame = deskOf(two);
    // Stream states share the holder's map with desk states, so saving has to pass over them.
    TransientStateHolder::shared().streamState(stream, settings, LayerContexts::forWorkspace()); // not a desk

    saveThumbnail();

    EXPECT_TRUE(QFileInfo::exists(fileOf(one)));
    EXPECT_FALSE(QFileInfo::exists(fileOf(two)));
    EXPECT_EQ(QImage(fileOf(three)).pixel(0, 0), QColor(Qt::yellow).rgb());
    // Made directly, not through deskOf: the holder would return the state that still has the
    // frame in memory, and the file would go unread.
    const auto reloaded = std::make_shared<SceneDeskViewState>(sceneSlice(scenes, one));
    ASSERT_TRUE(reloaded->lastSeenPreviewImage);
    EXPECT_EQ(reloaded->lastSeenPreviewImage->buffer()->size(), QSize(48, 27));
    EXPECT_EQ(firstPixel(*reloaded->lastSeenPreviewImage), qRgb(10, 20, 30));

    // The next quit overwrites with the latest picture.
    withFrame->takePreviewFrame(solidFrame(QColor(90, 80, 70), 20, 10));
    saveThumbnail();
    const QImage again(fileOf(one));
    EXPECT_EQ(again.size(), QSize(20, 10));
    EXPECT_EQ(again.pixel(0, 0), qRgb(90, 80, 70));
}

TEST_F(DeskStateTest, ThumbnailThatCannotBeOutputIsLoggedAndTheOthersAreWritten) {
    struct Case {
        const char* what;
        std::function<void(SceneDeskViewState&)> spoil;
    };
    // The first case writes the member itself because takePreviewFrame ignores null frames. An
    // optional that holds a null frame is not the same as an empty one: it has something to save
    // and fails in encoding. The second puts a folder where the file should go.
    const std::vector<Case> cases{
        // A picture no PNG can be made of.
        {"cannot be encoded", [](SceneDeskViewState& desk) { desk.lastSeenPreviewImage = platform::VideoFrame(); }},
        {"cannot be written",
         [&](SceneDeskViewState& desk) {
             desk.takePreviewFrame(solidFrame(Qt::red, 8, 8));
             QDir().mkpath(fileOf(one) + QStringLiteral("/in the way"));
         }},
    };
    for (const auto& c : cases) {
        // Otherwise deskOf would return the states of the case before, with their pictures.
        TransientStateHolder::shared().streamStates.clear();
        QDir(folder()).removeRecursively();
        const auto bad = deskOf(one);
        // Spoiled after the state is made, so that its constructor does not meet the folder while
        // reading.
        c.spoil(*bad);
        const auto good = deskOf(two);
        good->takePreviewFrame(solidFrame(Qt::green, 8, 8));
        ChannelLogCapture log({{&AppLogging::store, &AppLogging::setStore}});

        // The holder's map is ordered by id, so either scene may be saved first. The good one has
        // to be written whether the failure comes before or after it.
        saveThumbnail();

        const auto lines = log.startingWith("Cannot output image to disk: ");
        EXPECT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines().at(0).level, spdlog::level::critical) << c.what;
        EXPECT_TRUE(QImage(fileOf(two)).size() == QSize(8, 8)) << c.what << ": the other thumbnail is written";
    }
}

TEST_F(DeskStateTest, AFullDiskAtQuitIsLoggedAndLeavesTheLastThumbnailWhole) {
    writePicture(one, QColor(1, 2, 3), QSize(6, 4));
    const auto desk = deskOf(one);
    desk->takePreviewFrame(solidFrame(Qt::red, 64, 36));
    ChannelLogCapture log({{&AppLogging::store, &AppLogging::setStore}});
    {
        // Signature, header chunk and end chunk alone take 8 + 25 + 12 = 45 bytes, so no PNG fits
        // in 40. The limit holds for this block, and the checks run without it.
        platform::testing::FileSizeLimit full(40);
        ASSERT_TRUE(full.ok());
        saveThumbnail();
    }
    EXPECT_EQ(log.startingWith("Cannot output image to disk: ").size(), 1u);
    const QImage kept(fileOf(one));
    // The old picture is still there, so the new one cannot have been written over it in place:
    // truncating first would have destroyed it before the failure.
    EXPECT_EQ(kept.size(), QSize(6, 4));
    EXPECT_EQ(kept.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no half-written file is left";
}

// A thumbnail is a whole output frame, any screen or window the scene showed: the caches folder made for it and the
// thumbnail are the user's alone whatever the umask allows, and an older thumbnail anyone could read is too once it is
// replaced. A caches folder the user made keeps its mode.
TEST_F(DeskStateTest, TheCachesFolderMadeAndTheThumbnailsAreTheUsersAlone) {
    using testing_support::accessBitsOf;
    // By itself this umask gives 0755 for folders and 0644 for files, so the tighter modes below
    // must come from the program.
    const testing_support::ScopedUmask umask(022);
    const auto desk = deskOf(one);
    desk->takePreviewFrame(solidFrame(Qt::red, 8, 8));
    saveThumbnail();
    EXPECT_EQ(accessBitsOf(folder()), 0700);
    EXPECT_EQ(accessBitsOf(fileOf(one)), 0600);

    // Opens both up and saves again: the folder now exists and is left alone, while the thumbnail
    // is replaced and must not take over the mode of the file it replaces.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(fileOf(one)).constData(), 0644), 0);
    saveThumbnail();
    EXPECT_EQ(accessBitsOf(folder()), 0755) << "the user's choice stands";
    EXPECT_EQ(accessBitsOf(fileOf(one)), 0600);
}

// Another user of the machine, where homes are open to all (as useradd makes them): they can read what the user
// leaves readable there, but neither look into the caches folder the program made nor read a thumbnail; nor a
// thumbnail in a caches folder open to all.
TEST_F(DeskStateTest, AnotherUserCannotReadAThumbnail) {
    testing_support::OtherLocalUser other;
    if (!other.made())
        GTEST_SKIP() << other.why();
    // The fixture's folder will not do: QTemporaryDir makes it for its owner alone, so the other
    // user would be stopped there and the test would prove nothing about the thumbnail.
    const testing_support::SharedHome home;
    ASSERT_TRUE(home.isValid());
    const testing_support::ScopedUmask umask(022);
    // A control: the other user can read this file, so the refusals below come from the modes of
    // the caches folder and the thumbnail, not from the home around them.
    const QString note = home.filePath(QStringLiteral("note"));
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(other.canRead(note)) << "the home is not open to " << other.name();
    // Hides the fixture's member of the same name, and has to be set before deskOf, which looks up
    // the path while the state is made.
    const testing_support::ScopedEnvironment cacheHome{"XDG_CACHE_HOME",
                                                       QFile::encodeName(home.filePath(QStringLiteral(".cache")))};
    const QString folder = home.filePath(QStringLiteral(".cache/Ovelta Vidmixer"));
    // fileOf points into the fixture's folder, so its file name alone is used.
    const QString thumbnail = folder + QLatin1Char('/') + QFileInfo(fileOf(one)).fileName();

    const auto desk = deskOf(one);
    desk->takePreviewFrame(solidFrame(Qt::red, 8, 8));
    saveThumbnail();
    ASSERT_TRUE(QFileInfo(thumbnail).isFile());
    EXPECT_FALSE(other.canList(folder));
    EXPECT_FALSE(other.canRead(thumbnail));

    // Opens the way down to the thumbnail but not the thumbnail.
    for (const QString& open : {home.filePath(QStringLiteral(".cache")), folder})
        ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    // Now the folder can be listed, so the refusal in the next check rests on the mode of the file
    // alone.
    ASSERT_TRUE(other.canList(folder));
    EXPECT_FALSE(other.canRead(thumbnail));
}

TEST_F(DeskStateTest, CachesFolderThatCannotBeMadeIsLoggedAndNothingIsSaved) {
    // A plain file where the caches root should be: no folder can be made below it, not even by
    // root, whom a folder without write permission would not stop.
    QFile blocker(cache.filePath(QStringLiteral("a file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing_support::ScopedEnvironment blocked{"XDG_CACHE_HOME", QFile::encodeName(blocker.fileName())};
    ChannelLogCapture log({{&AppLogging::store, &AppLogging::setStore}});

    const auto desk = deskOf(one);
    EXPECT_FALSE(desk->thumbnailPath());
    EXPECT_FALSE(desk->lastSeenPreviewImage);
    // The state is still usable without a path; it lacks a preview, nothing else.
    EXPECT_EQ(desk->fitRect.get(), QRectF(0, 0, 300, 185));
    desk->takePreviewFrame(solidFrame(Qt::red, 8, 8));
    // Making the state already asked for the path, so its lines are dropped and the counts below
    // belong to saveThumbnail.
    log.clear();
    saveThumbnail();
    EXPECT_EQ(log.count("Cannot create a thumbnail path: ", true), 1);
    // Without a path no write is tried, so one cause gives one line and not two.
    EXPECT_EQ(log.count("Cannot output image to disk: ", true), 0);
}

// ---- Through the application delegate

class ThumbnailShellTest : public launch_tests::LaunchFixture {
protected:
    void TearDown() override {
        // The holder lives as long as the process, so its states would reach the next test. They
        // are released before the base class tears down, because they hold slices of the store.
        TransientStateHolder::shared().streamStates.clear();
        LaunchFixture::TearDown();
    }

    // What a new process would have: no delegate, no store, no view states.
    void endRun() {
        // Lets pending work finish while the delegate and the store it may use still exist.
        clock.settle();
        WorkspaceController::setShared(nullptr);
        WorkspaceSlots::programOutput() = nullptr;
        delegate->undoManager->removeAllActions();
        setSharedApplicationDelegate(nullptr);
        delegate.reset();
        OveltaVidmixStore::setShared(nullptr);
        clock.settle();
        // Without this, deskOf would return the old states after the next launch, pictures
        // included, and the restart test would pass without reading a file.
        TransientStateHolder::shared().streamStates.clear();
    }

    std::shared_ptr<SceneDeskViewState> deskOf(const Scene& scene) {
        // Looked up by the scene's id, so a Scene copied in one run finds its state in the next as
        // long as the stored id is the same.
        return TransientStateHolder::shared().deskState(::mbw::sceneSlice(delegate->sceneListSlice, scene),
                                                        LayerContexts::forWorkspace());
    }
    void select(const Scene& scene) {
        delegate->sceneListSlice->dispatch(SceneListActions::Select{scene.id()});
        clock.settle();
    }
    void render(const platform::VideoFrame& frame) {
        // Enters where the offscreen renderer would deliver a frame. No scene is named, so the
        // frame goes to the one selected at that moment.
        delegate->offscreenRenderer->renderingPreview()->rendererProducedAnotherFrame(frame);
        clock.settle();
    }
};

TEST_F(ThumbnailShellTest, LiveFramesReachTheSelectedTileAndQuitThenRestartShowsTheLastOnes) {
    launch(true);
    ASSERT_NE(delegate->offscreenRenderer, nullptr);
    const auto list = delegate->sceneListSlice->state().scenes;
    ASSERT_GE(list.size(), 3u);
    const Scene first = list[0];
    const Scene second = list[1];
    const Scene untouched = list[2]; // its tile was never made
    // Made before the frames, because a frame for a scene without a desk state is dropped, as the
    // third scene shows.
    const auto firstDesk = deskOf(first);
    const auto secondDesk = deskOf(second);

    select(first);
    const auto red = solidFrame(QColor(220, 0, 0), 64, 36);
    render(red);
    EXPECT_EQ(firstDesk->lastSeenPreviewImage, red);
    EXPECT_EQ(shownFrame(*firstDesk), red);
    EXPECT_FALSE(secondDesk->lastSeenPreviewImage);

    select(second);
    const auto blue = solidFrame(QColor(0, 0, 220), 32, 18);
    render(blue);
    EXPECT_EQ(secondDesk->lastSeenPreviewImage, blue);
    EXPECT_EQ(firstDesk->lastSeenPreviewImage, red) << "frozen on its last live frame";

    // A scene that is selected but has no tile: a frame must not create a state, or the holder
    // would fill up with scenes nobody looked at.
    select(untouched);
    render(solidFrame(Qt::green, 8, 8));
    EXPECT_FALSE(TransientStateHolder::shared().existingDeskState(untouched, LayerContexts::forWorkspace()))
        << "a frame makes no desk state";

    // Saves the thumbnails, so it has to come before endRun, which empties the holder they are
    // taken from.
    delegate->terminate();
    endRun();
    launch(false);

    const auto firstAgain = deskOf(first);
    ASSERT_TRUE(firstAgain->lastSeenPreviewImage);
    EXPECT_EQ(firstAgain->lastSeenPreviewImage->buffer()->size(), QSize(64, 36));
    // The layer shows the saved picture before the new run has rendered anything.
    EXPECT_EQ(firstPixel(shownFrame(*firstAgain)), qRgb(220, 0, 0));
    const auto secondAgain = deskOf(second);
    ASSERT_TRUE(secondAgain->lastSeenPreviewImage);
    EXPECT_EQ(firstPixel(*secondAgain->lastSeenPreviewImage), qRgb(0, 0, 220));
    // No state existed for this scene at quit, so no file was written and its first tile starts
    // empty.
    EXPECT_FALSE(deskOf(untouched)->lastSeenPreviewImage);
}

} // namespace
} // namespace view_state_tests
