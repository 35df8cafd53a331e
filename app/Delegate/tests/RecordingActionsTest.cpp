// Recordings started and stopped through the delegate with a real renderer and the real movie writer, read back
// with libavformat: the names the movies get in the user's videos folder, what each holds, and what the user sees
// when a recording cannot start.
#include "app/Delegate/tests/ActionsFixture.h"

#include "app/Model/Store/WorldDocument.h"
#include "app/Views/Transport/RecordingNotice.h"

#include "Platform/Movie/MovieFinishing.h"
#include "Platform/Movie/testing/FileSizeLimit.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <optional>

namespace actions_tests {
namespace {

const QSize kRenderSize(320, 180);

class RecordingActionsTest : public ActionsFixture {
protected:
    void SetUp() override {
        ActionsFixture::SetUp();
        WorldState state = scenesAt({{0, 0}});
        state.renderSettings = VideoRecordingState(QSizeF(0, 0), 30, QSizeF(kRenderSize));
        startStore(state);
        makeRenderer();
    }

    static QString moviesFolder() { return AppDelegate::recordingsFolder(); }
    static QStringList moviesInFolder() {
        return QDir(moviesFolder()).entryList(QDir::Files, QDir::Name);
    }

    // Records `seconds` of rendered output; the movie is complete on return.
    void record(std::chrono::milliseconds length) {
        ASSERT_TRUE(delegate->canStartRecording());
        delegate->startRecording();
        ASSERT_TRUE(GeneralUIState::shared()->isRecording.get());
        ASSERT_TRUE(delegate->canStopRecording());
        clock.advance(length);
        delegate->stopRecording();
        ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    }

    static void expectMovie(const QString& name, double seconds) {
        SCOPED_TRACE(name.toStdString());
        const auto movie = platform::testing::probeMovie(moviesFolder() + u'/' + name);
        ASSERT_EQ(movie.tracks.size(), 1u);
        EXPECT_EQ(movie.tracks[0].codec, "h264");
        EXPECT_EQ(movie.tracks[0].width, kRenderSize.width());
        EXPECT_EQ(movie.tracks[0].height, kRenderSize.height());
        EXPECT_NEAR(movie.duration, seconds, 1.0);
    }

    int recordingDoneLines() const { return log.count("Recording done"); }
};

struct NamesCase {
    const char* name;
    QStringList existing;
    QStringList expected; // the names of two recordings in turn
};

TEST_F(RecordingActionsTest, MoviesGetTheNextFreeNumberInTheVideosFolder) {
    const NamesCase cases[] = {
        // A fresh account: the folder is made on first use.
        {"FirstAndSecond", {}, {"Recording.mov", "Recording 2.mov"}},
        {"GapsAreNotFilled", {"Recording.mov", "Recording 5.mov"}, {"Recording 6.mov", "Recording 7.mov"}},
        {"AfterADeletedMiddleOne", {"Recording.mov", "Recording 3.mov"}, {"Recording 4.mov", "Recording 5.mov"}},
    };
    for (const NamesCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(moviesFolder()).removeRecursively();
        if (!c.existing.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(moviesFolder()));
        }
        for (const QString& name : c.existing) {
            QFile file(moviesFolder() + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }

        record(2s);
        record(1500ms);

        QStringList all = c.existing + c.expected;
        all.sort();
        EXPECT_EQ(moviesInFolder(), all);
        expectMovie(c.expected[0], 2.0);
        expectMovie(c.expected[1], 1.5);
    }
    EXPECT_EQ(alerts->shownCount(), 0u);
    EXPECT_EQ(recordingDoneLines(), 6);
}

// The elapsed time comes from the recording's own clock on the main queue, not from the output's frames (which
// no longer pass through the main thread): zero at the start, then once a second, on the second, and not after the
// stop.
TEST_F(RecordingActionsTest, TheElapsedTimeTicksEverySecondFromTheStartAndStopsWithTheRecording) {
    std::vector<double> sent;
    const auto subscription = GeneralUIState::shared()->recordingDurationState->sink(
        [&](const platform::MediaTime& elapsed) { sent.push_back(elapsed.seconds()); });
    delegate->startRecording();
    clock.advance(3500ms);
    // The ticks are on the virtual clock; what they carry is host time since the start, which moves on its own.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    delegate->stopRecording();
    ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    const std::size_t atStop = sent.size();
    clock.advance(2s);
    EXPECT_EQ(sent.size(), atStop);
    EXPECT_TRUE(GeneralUIState::shared()->recordingStartTime.get().isIndefinite());
}

TEST_F(RecordingActionsTest, StartWhileRecordingCompletesTheFirstMovieFirstWithoutReportingIt) {
    delegate->startRecording();
    clock.advance(2s);

    delegate->startRecording();
    // Until the first movie is complete the interface stays recording, and a further start waits for nothing.
    EXPECT_TRUE(GeneralUIState::shared()->isRecording.get());
    EXPECT_FALSE(delegate->canStartRecording());
    ASSERT_TRUE(waitUntil([this] { return phase() == RecordingController::Phase::running; }));
    EXPECT_TRUE(GeneralUIState::shared()->isRecording.get());
    EXPECT_EQ(recordingDoneLines(), 0);
    expectMovie(QStringLiteral("Recording.mov"), 2.0);

    clock.advance(1s);
    delegate->stopRecording();
    ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    EXPECT_EQ(recordingDoneLines(), 1);
    EXPECT_EQ(moviesInFolder(), (QStringList{"Recording 2.mov", "Recording.mov"}));
    expectMovie(QStringLiteral("Recording 2.mov"), 1.0);
}

// A quit while a movie is still being completed (stopped, replaced by a new start, or running) ends the program
// only once the movie is complete, and starts no further movie.
struct QuitCase {
    const char* name;
    void (*before)(AppDelegate&); // what the user did just before the quit
};

TEST_F(RecordingActionsTest, AQuitWaitsForTheMovieBeingCompleted) {
    const QuitCase cases[] = {
        {"StoppedJustBefore", [](AppDelegate& d) { d.stopRecording(); }},
        {"StartedAgainJustBefore", [](AppDelegate& d) { d.startRecording(); }},
        {"StillRecording", [](AppDelegate&) {}},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(moviesFolder()).removeRecursively();
        QFile::remove(WorldDocument::path());
        auto made = std::make_unique<AppDelegate>(AppAudioParts{});
        std::swap(made, delegate);
        setSharedApplicationDelegate(delegate.get());
        startStore(store->state());
        delegate->offscreenRenderer = renderer;

        delegate->startRecording();
        clock.advance(1s);
        c.before(*delegate);
        delegate->terminate();
        // Nothing is saved, and the program does not end, while the movie has no end yet.
        EXPECT_FALSE(QFileInfo::exists(WorldDocument::path()));
        // Nor does it come forward for a later start: that start would end, and then nothing would run.
        EXPECT_FALSE(delegate->bringToFront());

        ASSERT_TRUE(waitUntil([] { return QFileInfo::exists(WorldDocument::path()); }));
        EXPECT_EQ(moviesInFolder(), QStringList{QStringLiteral("Recording.mov")});
        expectMovie(QStringLiteral("Recording.mov"), 1.0);
        clock.settle();
        EXPECT_EQ(moviesInFolder(), QStringList{QStringLiteral("Recording.mov")});
        EXPECT_FALSE(delegate->canStopRecording());
        EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
    }
}

TEST_F(RecordingActionsTest, StopWithNothingRecordingDoesNothing) {
    EXPECT_FALSE(delegate->canStopRecording());
    delegate->stopRecording();
    delegate->stopRecording();
    clock.settle();
    EXPECT_EQ(recordingDoneLines(), 0);
    EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
    EXPECT_TRUE(delegate->canStartRecording());
}

TEST_F(RecordingActionsTest, WithoutARendererStartIsOffAndDoesNothing) {
    delegate->offscreenRenderer.reset();
    EXPECT_FALSE(delegate->canStartRecording());
    EXPECT_FALSE(delegate->canStopRecording());

    delegate->startRecording();
    clock.settle();

    EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
    EXPECT_FALSE(QDir(moviesFolder()).exists());
}

struct FailureCase {
    const char* name;
    std::function<void()> arrange;
    QString informative; // what the alert explains: contained in its text
};

TEST_F(RecordingActionsTest, AStartThatCannotOpenItsMovieTellsTheUserAndStaysIdle) {
    const FailureCase cases[] = {
        // Another program takes the chosen name between choosing and opening; its file is left alone.
        {"NameTakenMeanwhile",
         [this] {
             beforeOpening = [](const QUrl& url) {
                 QFile file(url.toLocalFile());
                 ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                 file.write("theirs");
             };
         },
         QStringLiteral("“Recording.mov” already exists")},
        // A file where the folder should be: the folder cannot be made.
        {"FolderCannotBeMade",
         [] {
             QDir().mkpath(QFileInfo(moviesFolder()).path());
             QFile file(moviesFolder());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         QString()},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(moviesFolder());
        QDir(moviesFolder()).removeRecursively();
        beforeOpening = nullptr;
        const std::size_t alertsBefore = alerts->shownCount();
        c.arrange();

        delegate->startRecording();
        clock.advance(500ms);

        ASSERT_EQ(alerts->shownCount(), alertsBefore + 1);
        const Alert alert = alerts->shown().back().alert;
        EXPECT_EQ(alert.messageText, QStringLiteral("The recording could not be started."));
        EXPECT_TRUE(alert.informativeText.contains(c.informative)) << alert.informativeText.toStdString();
        EXPECT_FALSE(alert.informativeText.isEmpty());
        EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
        EXPECT_TRUE(GeneralUIState::shared()->recordingStartTime.get().isIndefinite());
        EXPECT_EQ(delegate->recordingController()->state.get(), RecordingController::State{});
        EXPECT_FALSE(delegate->canStopRecording());
        EXPECT_TRUE(delegate->canStartRecording());
        EXPECT_FALSE(renderer->sessions() && renderer->sessions()->isListening());
    }
}

TEST_F(RecordingActionsTest, AFileTakenMeanwhileKeepsItsContent) {
    beforeOpening = [](const QUrl& url) {
        QFile file(url.toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("theirs");
    };
    delegate->startRecording();
    clock.settle();

    QFile theirs(moviesFolder() + QStringLiteral("/Recording.mov"));
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), QByteArray("theirs"));
    EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
}

TEST_F(RecordingActionsTest, AFolderThatCannotBeListedIsShownToTheUser) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checks that come with it probe memory through a pipe: without descriptors every
    // object looks invalid to them.
    GTEST_SKIP() << "needs file descriptors for the sanitizer's own checks";
#endif
    ASSERT_TRUE(QDir().mkpath(moviesFolder()));
    // With no file descriptors left the listing fails, whoever runs the test (permissions do not stop root).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    delegate->startRecording();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    clock.settle();

    ASSERT_EQ(alerts->shownCount(), 1u);
    EXPECT_TRUE(alerts->shown()[0].alert.informativeText.contains(moviesFolder()));
    EXPECT_EQ(log.count("Could not start a recording: ", true), 1);
    EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
    EXPECT_FALSE(delegate->canStopRecording());
    EXPECT_TRUE(moviesInFolder().isEmpty());
}

// A disk that refuses a write stops the recording at once, without a stop from the user: the button shows it, the
// user is told the folder and the reason, what was written plays, and the next recording works once there is room.
TEST_F(RecordingActionsTest, AWriteTheDiskRefusesStopsTheRecordingAtOnceAndKeepsWhatWasWritten) {
    QDir(moviesFolder()).removeRecursively();
    const std::size_t alertsBefore = alerts->shownCount();
    const int doneBefore = recordingDoneLines();
    delegate->startRecording();
    ASSERT_TRUE(delegate->canStopRecording());
    // Recorded until a fragment has reached the file.
    const QString movie = moviesFolder() + QStringLiteral("/Recording.mov");
    const qint64 header = QFileInfo(movie).size();
    const auto fragmentDeadline = std::chrono::steady_clock::now() + 60s;
    while (QFileInfo(movie).size() <= header && std::chrono::steady_clock::now() < fragmentDeadline) {
        clock.advance(100ms);
        if (platform::DispatchQueue::drainMain() == 0)
            std::this_thread::sleep_for(1ms);
    }
    const qint64 written = QFileInfo(movie).size();
    ASSERT_GT(written, header) << "no fragment reached the movie";
    {
        // The disk fills: the next fragment does not fit.
        const platform::testing::FileSizeLimit fullDisk(rlim_t(written) + 16);
        ASSERT_TRUE(fullDisk.ok());
        // Frames go on being rendered until the failure has reached the interface.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (GeneralUIState::shared()->isRecording.get() && std::chrono::steady_clock::now() < deadline) {
            clock.advance(100ms);
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(GeneralUIState::shared()->isRecording.get()) << "the recording did not stop when its writes failed";
        EXPECT_FALSE(delegate->canStopRecording());
        ASSERT_TRUE(waitUntil([this] { return delegate->canStartRecording(); }));
    }
    ASSERT_EQ(alerts->shownCount(), alertsBefore + 1);
    const Alert alert = alerts->shown().back().alert;
    EXPECT_EQ(alert.messageText, QStringLiteral("The recording stopped."));
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("Recording.mov"))) << alert.informativeText.toStdString();
    EXPECT_TRUE(alert.informativeText.contains(QDir::toNativeSeparators(moviesFolder())))
        << alert.informativeText.toStdString();
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("File too large"))) << alert.informativeText.toStdString();
    EXPECT_EQ(recordingDoneLines(), doneBefore);
    // What reached the file plays: the fragments written before the disk filled.
    const auto kept = platform::testing::probeMovie(movie);
    ASSERT_EQ(kept.tracks.size(), 1u);
    EXPECT_GT(kept.tracks[0].packetCount, 0);

    record(1s);
    expectMovie(QStringLiteral("Recording 2.mov"), 1.0);
}

// A start the disk refuses tells the movie, its folder and why in words, with what the user can do, never the
// writer's case name: a full disk and a read-only one (small tmpfs mounts on the movies folder, root only; skipped
// elsewhere), and a limit on the file's size, which refuses the movie's first bytes the same way anywhere. Nothing is
// recorded and nothing is left in the folder.
TEST_F(RecordingActionsTest, AStartTheDiskRefusesSaysTheFolderAndWhy) {
    struct Case {
        const char* name;
        std::function<bool(std::optional<platform::testing::SmallDisk>&)> mount; // empty: no disk of its own
        QString reason;
    };
    const Case cases[] = {
        {"a full disk",
         [](std::optional<platform::testing::SmallDisk>& disk) {
             disk.emplace(moviesFolder(), 256);
             return disk->ok() && disk->fill(".filler");
         },
         QStringLiteral("the disk is full. Make room on the disk, then start a new recording.")},
        {"a read-only disk",
         [](std::optional<platform::testing::SmallDisk>& disk) {
             disk.emplace(moviesFolder(), 256, platform::testing::SmallDisk::Access::ReadOnly);
             return disk->ok();
         },
         QStringLiteral("the disk can only be read. Recordings need a disk that can be written to.")},
        {"a file-size limit", {}, QStringLiteral("File too large.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(moviesFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(moviesFolder()));
        std::optional<platform::testing::SmallDisk> disk;
        if (c.mount && !c.mount(disk)) {
            ASSERT_TRUE(disk && !disk->ok()) << "the disk could not be made ready";
            std::printf("skipped \"%s\": mounting a tmpfs is not permitted here\n", c.name);
            continue;
        }
        const std::size_t alertsBefore = alerts->shownCount();
        {
            std::optional<platform::testing::FileSizeLimit> limit;
            if (!c.mount)
                limit.emplace(16);
            delegate->startRecording();
        }
        clock.advance(500ms);

        ASSERT_EQ(alerts->shownCount(), alertsBefore + 1);
        const Alert alert = alerts->shown().back().alert;
        EXPECT_EQ(alert.messageText, QStringLiteral("The recording could not be started."));
        EXPECT_EQ(alert.informativeText,
                  QStringLiteral("The movie “Recording.mov” could not be made in the folder “%1”: %2")
                      .arg(QDir::toNativeSeparators(moviesFolder()), c.reason));
        EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
        EXPECT_FALSE(delegate->canStopRecording());
        EXPECT_TRUE(moviesInFolder().isEmpty()) << moviesInFolder().join(u',').toStdString();
        disk.reset();
    }
}

// A movie deleted while it is recorded, or its folder removed, stops the recording by itself, without a stop, soon
// after (at its next sync): the user is told what was lost and what to do. The next start records into the folder
// again, made anew where it was removed.
TEST_F(RecordingActionsTest, AMovieDeletedWhileRecordedStopsTheRecordingAndSaysWhatToDo) {
    const QString movie = moviesFolder() + QStringLiteral("/Recording.mov");
    const QString folder = QDir::toNativeSeparators(moviesFolder());
    struct Case {
        const char* name;
        std::function<bool()> remove;
        QString told;
    };
    const Case cases[] = {
        {"the movie deleted", [&] { return QFile::remove(movie); },
         QStringLiteral("The movie “Recording.mov” was deleted from the folder “%1” while it was being recorded, and "
                        "what it held with it. Start a new recording to record again.")
             .arg(folder)},
        {"its folder removed", [] { return QDir(moviesFolder()).removeRecursively(); },
         QStringLiteral("The folder “%1” was removed while the movie “Recording.mov” was being recorded in it, and the "
                        "movie with it. Start a new recording to record again: the folder is made anew.")
             .arg(folder)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(moviesFolder()).removeRecursively();
        const std::size_t alertsBefore = alerts->shownCount();
        const int doneBefore = recordingDoneLines();
        delegate->startRecording();
        ASSERT_TRUE(delegate->canStopRecording());
        // Recorded until a fragment has reached the file, then it goes.
        const qint64 header = QFileInfo(movie).size();
        const auto fragmentDeadline = std::chrono::steady_clock::now() + 60s;
        while (QFileInfo(movie).size() <= header && std::chrono::steady_clock::now() < fragmentDeadline) {
            clock.advance(100ms);
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_GT(QFileInfo(movie).size(), header) << "no fragment reached the movie";
        ASSERT_TRUE(c.remove());
        // Frames go on being rendered until the loss has reached the interface.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (GeneralUIState::shared()->isRecording.get() && std::chrono::steady_clock::now() < deadline) {
            clock.advance(100ms);
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(GeneralUIState::shared()->isRecording.get()) << "the recording went on into a deleted movie";
        ASSERT_TRUE(waitUntil([this] { return delegate->canStartRecording(); }));
        ASSERT_EQ(alerts->shownCount(), alertsBefore + 1);
        const Alert alert = alerts->shown().back().alert;
        EXPECT_EQ(alert.messageText, QStringLiteral("The recording stopped."));
        EXPECT_EQ(alert.informativeText, c.told);
        EXPECT_EQ(alert.style, AlertStyle::critical);
        EXPECT_EQ(recordingDoneLines(), doneBefore);

        record(1s);
        expectMovie(QStringLiteral("Recording.mov"), 1.0);
    }
}

// A start on a disk with little room says at once, beside the record button, up to what size the recording can be
// finished at the stop (half the free bytes: its finished copy takes as much room again), with the folder, its free
// bytes and how soon a busy picture gets there in the tooltip; a disk with room says nothing. The little disk is a
// tmpfs on the movies folder (root only).
TEST_F(RecordingActionsTest, AStartWithLittleRoomSaysHowMuchCanBeFinished) {
    ASSERT_TRUE(QDir().mkpath(moviesFolder()));
    if (QStorageInfo(moviesFolder()).bytesAvailable() > (qint64(1) << 30)) {
        delegate->startRecording();
        ASSERT_TRUE(delegate->canStopRecording());
        EXPECT_EQ(RecordingNotices::shared()->current.get(), RecordingNotices::Notice{});
        delegate->stopRecording();
        ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    }

    platform::testing::SmallDisk disk(moviesFolder(), 8192);
    if (!disk.ok())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    delegate->startRecording();
    ASSERT_TRUE(delegate->canStopRecording());
    const RecordingWriter::Room room = renderer->recorder()->room();
    ASSERT_GT(room.freeBytes, 8000 * 1024);
    const QString limit = QLocale().formattedDataSize(room.freeBytes / 2);
    const RecordingNotices::Notice notice = RecordingNotices::shared()->current.get();
    EXPECT_EQ(notice.text,
              QStringLiteral("Little room on the disk: this recording can be finished at the stop while it is under %1.")
                  .arg(limit));
    EXPECT_EQ(notice.kind, RecordingNotices::Kind::lasting);
    const std::string tip = notice.toolTip.toStdString();
    EXPECT_TRUE(notice.toolTip.contains(QStringLiteral("The folder “%1” has %2 free.")
                                            .arg(QDir::toNativeSeparators(moviesFolder()),
                                                 QLocale().formattedDataSize(room.freeBytes))))
        << tip;
    EXPECT_TRUE(notice.toolTip.contains(QStringLiteral("one larger than %1 is kept in fragments").arg(limit))) << tip;
    // 320 x 180 at 30 frames a second, no sound: a busy picture takes about 65 kB a second, so it gets there in about
    // a minute.
    const qlonglong seconds = std::llround(double(room.freeBytes) / room.bytesPerSecond / 2);
    EXPECT_GT(seconds, 50);
    EXPECT_LT(seconds, 80);
    EXPECT_TRUE(notice.toolTip.contains(QStringLiteral("fills %1 in about %2 seconds").arg(limit).arg(seconds))) << tip;
    clock.advance(1s);
    delegate->stopRecording();
    ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    EXPECT_EQ(RecordingNotices::shared()->current.get(), RecordingNotices::Notice{});
}

// A stop whose finished copy cannot be made (no room for it on the disk; here its place is taken, which fails the
// copy the same way) keeps the movie in fragments: it plays, and the user is told after the stop which movie it is,
// in which folder, and that the next start finishes it; the next start does.
TEST_F(RecordingActionsTest, AMovieThatCouldNotBeFinishedAtTheStopIsToldWithItsFolder) {
    beforeOpening = [](const QUrl& url) {
        ASSERT_TRUE(QDir().mkpath(platform::movieFinishingPath(url.toLocalFile())));
    };
    record(1s);
    const QString movie = moviesFolder() + QStringLiteral("/Recording.mov");
    ASSERT_EQ(alerts->shownCount(), 1u);
    const Alert alert = alerts->shown().back().alert;
    EXPECT_EQ(alert.messageText, QStringLiteral("The recording is kept, but it could not be finished."));
    const std::string told = alert.informativeText.toStdString();
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("“Recording.mov”"))) << told;
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("folder “%1”").arg(QDir::toNativeSeparators(moviesFolder()))))
        << told;
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("It plays as it is"))) << told;
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("finished at the next start"))) << told;
    EXPECT_EQ(alert.style, AlertStyle::warning);
    EXPECT_EQ(recordingDoneLines(), 1);
    EXPECT_EQ(log.count("The movie " + movie.toStdString() + " is kept in fragments, to be finished at the next start: ",
                        true),
              1);
    // What the alert says: it plays, in fragments.
    EXPECT_TRUE(platform::isUnfinishedMovie(movie));
    const auto kept = platform::testing::probeMovie(movie);
    ASSERT_EQ(kept.tracks.size(), 1u);
    EXPECT_GT(kept.tracks[0].packetCount, 0);

    // Room again: the next start finishes it.
    ASSERT_TRUE(QDir(platform::movieFinishingPath(movie)).removeRecursively());
    beforeOpening = nullptr;
    bool recovered = false;
    delegate->recoverUnfinishedRecordings([&recovered] { recovered = true; });
    ASSERT_TRUE(waitUntil([&recovered] { return recovered; }));
    EXPECT_FALSE(platform::isUnfinishedMovie(movie));
    expectMovie(QStringLiteral("Recording.mov"), 1.0);

    // A movie finished at its stop brings no alert.
    const std::size_t before = alerts->shownCount();
    record(1s);
    EXPECT_EQ(alerts->shownCount(), before);
}

// A movie moved away while it was recorded: the alert at the stop does not say it plays where it is not.
TEST_F(RecordingActionsTest, AMovieMovedAwayWhileRecordedIsNotToldAsPlayingInItsFolder) {
    delegate->startRecording();
    ASSERT_TRUE(delegate->canStopRecording());
    clock.advance(500ms);
    const QString movie = moviesFolder() + QStringLiteral("/Recording.mov");
    const QString elsewhere = QFileInfo(moviesFolder()).path() + QStringLiteral("/Moved.mov");
    ASSERT_TRUE(QFile::rename(movie, elsewhere));
    clock.advance(500ms);
    delegate->stopRecording();
    ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    ASSERT_TRUE(waitUntil([this] { return alerts->shownCount() > 0; }));
    const Alert alert = alerts->shown().back().alert;
    const std::string told = alert.informativeText.toStdString();
    EXPECT_EQ(alert.messageText, QStringLiteral("The recording could not be finished."));
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("“Recording.mov” is no longer in the folder"))) << told;
    EXPECT_FALSE(alert.informativeText.contains(QStringLiteral("plays"))) << told;
    QFile::remove(elsewhere);
}

// Only the first movie's finished copy finds no room; the movies after it are finished as usual.
void noRoomToFinishTheFirst(const QUrl& url) {
    if (QFileInfo(url.toLocalFile()).fileName() == QStringLiteral("Recording.mov")) {
        ASSERT_TRUE(QDir().mkpath(platform::movieFinishingPath(url.toLocalFile())));
    }
}

// A start that replaces a movie left in fragments: the user is told of that movie, its file and its folder, once no
// recording runs, not by an alert over the show while the next movie records (a modal alert would hold Stop and the
// scene buttons until it is answered).
TEST_F(RecordingActionsTest, AMovieKeptInFragmentsByAStartIsToldOnceTheNextRecordingEnds) {
    beforeOpening = noRoomToFinishTheFirst;
    std::vector<bool> recordingWhenShown;
    alerts->setOnShow([&](const Alert&) { recordingWhenShown.push_back(delegate->canStopRecording()); });
    delegate->startRecording();
    clock.advance(1s);
    delegate->startRecording();
    ASSERT_TRUE(waitUntil([this] { return phase() == RecordingController::Phase::running; }));
    clock.advance(1s);
    EXPECT_EQ(alerts->shownCount(), 0u) << "an alert while the next movie records";

    delegate->stopRecording();
    ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    ASSERT_EQ(alerts->shownCount(), 1u);
    const Alert alert = alerts->shown().back().alert;
    EXPECT_EQ(alert.messageText, QStringLiteral("The recording is kept, but it could not be finished."));
    const std::string told = alert.informativeText.toStdString();
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("“Recording.mov”"))) << told;
    const QString folder = QDir::toNativeSeparators(moviesFolder());
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("folder “%1”").arg(folder))) << told;
    EXPECT_EQ(recordingWhenShown, std::vector<bool>{false});
    EXPECT_TRUE(platform::isUnfinishedMovie(moviesFolder() + QStringLiteral("/Recording.mov")));
    expectMovie(QStringLiteral("Recording 2.mov"), 1.0);
    alerts->setOnShow(nullptr);
}

// The alert of the movies finished at the start comes once no recording runs: the user may start one before the
// recovery is done (a long movie takes a while to finish), and the alert must not come over the show.
TEST_F(RecordingActionsTest, TheRecoveryAlertWaitsForTheRecordingThatRuns) {
    beforeOpening = noRoomToFinishTheFirst;
    record(1s);
    ASSERT_EQ(alerts->shownCount(), 1u);
    const QString movie = moviesFolder() + QStringLiteral("/Recording.mov");
    ASSERT_TRUE(platform::isUnfinishedMovie(movie));
    ASSERT_TRUE(QDir(platform::movieFinishingPath(movie)).removeRecursively());

    std::vector<bool> recordingWhenShown;
    alerts->setOnShow([&](const Alert&) { recordingWhenShown.push_back(delegate->canStopRecording()); });
    delegate->startRecording();
    ASSERT_TRUE(delegate->canStopRecording());
    bool recovered = false;
    delegate->recoverUnfinishedRecordings([&recovered] { recovered = true; });
    ASSERT_TRUE(waitUntil([&recovered] { return recovered; }));
    EXPECT_FALSE(platform::isUnfinishedMovie(movie)) << "finished meanwhile";
    clock.advance(500ms);
    EXPECT_EQ(alerts->shownCount(), 1u) << "an alert while recording";

    delegate->stopRecording();
    ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    ASSERT_EQ(alerts->shownCount(), 2u);
    const Alert alert = alerts->shown().back().alert;
    EXPECT_EQ(alert.messageText, QStringLiteral("A recording was not finished when the program last stopped."));
    const std::string told = alert.informativeText.toStdString();
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("“Recording.mov” has been finished"))) << told;
    const QString folder = QDir::toNativeSeparators(moviesFolder());
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("In the folder “%1”").arg(folder))) << told;
    EXPECT_EQ(recordingWhenShown, std::vector<bool>{false});
    alerts->setOnShow(nullptr);
}

// A quit asked while the alert of a movie kept in fragments waits for its answer ends the program at once: the movie
// is complete and nothing waits for it (a SIGTERM at a logout must not wait for an answer that may never come).
TEST_F(RecordingActionsTest, AQuitWhileAKeptMovieIsToldEndsTheProgramAtOnce) {
    beforeOpening = noRoomToFinishTheFirst;
    // The quit saves the document: its sign here.
    QFile::remove(WorldDocument::path());
    bool endedWhileShown = false;
    alerts->setOnShow([&](const Alert&) {
        delegate->terminate();
        endedWhileShown = QFileInfo::exists(WorldDocument::path());
    });
    record(1s);
    ASSERT_EQ(alerts->shownCount(), 1u);
    EXPECT_EQ(alerts->shown().back().alert.messageText,
              QStringLiteral("The recording is kept, but it could not be finished."));
    EXPECT_TRUE(endedWhileShown) << "the quit waited for the alert's answer";
    alerts->setOnShow(nullptr);
}

} // namespace
} // namespace actions_tests
