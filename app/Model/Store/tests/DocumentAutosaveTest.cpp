// The store's save of the document: written on a queue of its own, in order, a newer state taking the place of one
// still waiting, and waited for at the quit; when saving fails, told once per run of failures with the folder and the
// reason, logged on the store channel, tried again on the virtual clock until it succeeds, and never writing an older
// state over a newer one.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/DocumentAutosave.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Model/Store/tests/StateTestSupport.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "Platform/WindowServer/ScreenList.h"
#include "testing/FolderContents.h"
#include "testing/SpawnedProgram.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace store_tests {
namespace {

using namespace std::chrono_literals;

struct Told {
    QString folder;
    QString reason;
};

// A save that went well, or failed as a full disk makes it fail.
WorldSaveResult saveThat(bool fails) {
    WorldSaveResult result;
    result.saved = !fails;
    if (fails)
        result.error = QStringLiteral("No space left on device");
    return result;
}

class DocumentAutosaveTest : public AppStoreFixture {
protected:
    // A save that fails while `failing` is set, recording what it was asked to write; its queue is drained by the
    // clock, with the main queue.
    std::shared_ptr<DocumentAutosave> makeAutosave() {
        return DocumentAutosave::create(
            [this](const QString& folder, const QString& reason) {
                EXPECT_TRUE(platform::DispatchQueue::isMainThread()) << "the user is told on the main thread";
                told.push_back({folder, reason});
            },
            [this](const WorldState& state, WorldDocumentOnDisk&) {
                written.push_back(state);
                return saveThat(failing);
            },
            clock.makeQueue("save"));
    }
    // Settles the clock's queues until `done`, while a save queue of its own writes; false past the deadline.
    template <typename Done>
    bool settleUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (clock.settle(); !done(); clock.settle()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    static WorldState named(const QString& name) { return WorldState(SceneList({sceneOf(name, {})})); }
    static QString nameOf(const WorldState& state) { return state.scenes.scenes.front().name; }

    bool failing = true;
    std::vector<Told> told;
    std::vector<WorldState> written;
    state_tests::StoreLog log;
};

TEST_F(DocumentAutosaveTest, AFailedSaveIsToldOnceLoggedAndTriedAgainUntilItSucceeds) {
    const auto autosave = makeAutosave();
    autosave->save(named(QStringLiteral("A")));
    clock.settle();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].folder, WorldDocument::folder());
    EXPECT_EQ(told[0].reason, QStringLiteral("No space left on device"));
    EXPECT_EQ(log.count("Could not save the settings: No space left on device"), 1);
    EXPECT_TRUE(autosave->failing());

    // Tried again after 10 s, then 20 s, and so on, each failure logged but not told again.
    clock.advance(9999ms);
    EXPECT_EQ(written.size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(written.size(), 2u);
    clock.advance(20s);
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(log.count("Could not save the settings: "), 3);

    failing = false;
    clock.advance(40s);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(nameOf(written.back()), QStringLiteral("A"));
    EXPECT_FALSE(autosave->failing());
    EXPECT_EQ(log.count("The settings were saved again"), 1);
    clock.advance(1h);
    EXPECT_EQ(written.size(), 4u) << "nothing is tried once a save succeeded";

    // A new run of failures is told again, and retried from the shortest wait.
    failing = true;
    autosave->save(named(QStringLiteral("B")));
    clock.settle();
    EXPECT_EQ(told.size(), 2u);
    clock.advance(10s);
    EXPECT_EQ(written.size(), 6u);
}

TEST_F(DocumentAutosaveTest, WaitsBetweenTriesGrowToFiveMinutes) {
    const auto autosave = makeAutosave();
    autosave->save(named(QStringLiteral("A")));
    clock.settle();
    std::vector<std::chrono::seconds> waits;
    auto last = clock.elapsed();
    for (std::size_t seen = written.size(); waits.size() < 7;) {
        clock.advance(1s);
        if (written.size() != seen) {
            seen = written.size();
            waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed() - last));
            last = clock.elapsed();
        }
    }
    const std::vector<std::chrono::seconds> expected{10s, 20s, 40s, 80s, 160s, 300s, 300s};
    EXPECT_EQ(waits, expected);
}

TEST_F(DocumentAutosaveTest, ANewerSaveReplacesTheRetryOfAnOlderState) {
    const auto autosave = makeAutosave();
    autosave->save(named(QStringLiteral("Old")));
    clock.advance(5s);
    failing = false;
    autosave->save(named(QStringLiteral("New")));
    clock.settle();
    EXPECT_FALSE(autosave->failing());
    clock.advance(1h);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(nameOf(written.back()), QStringLiteral("New"));
    EXPECT_EQ(told.size(), 1u);
}

// Telling may wait for the user's answer while the store saves again (an alert's own loop): one line of retries
// comes out of it, not two.
TEST_F(DocumentAutosaveTest, ASaveWhileTheUserIsToldKeepsOneRetry) {
    std::shared_ptr<DocumentAutosave> autosave;
    autosave = DocumentAutosave::create(
        [&](const QString& folder, const QString& reason) {
            told.push_back({folder, reason});
            autosave->save(named(QStringLiteral("Newer")));
        },
        [this](const WorldState& state, WorldDocumentOnDisk&) {
            written.push_back(state);
            return saveThat(true);
        },
        clock.makeQueue("save"));
    autosave->save(named(QStringLiteral("Old")));
    clock.settle();
    ASSERT_EQ(written.size(), 2u);
    // The newer save's retry, the second failure's wait, alone.
    clock.advance(19s);
    EXPECT_EQ(written.size(), 2u);
    clock.advance(1s);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(nameOf(written.back()), QStringLiteral("Newer"));
    clock.advance(40s);
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(told.size(), 1u);
    autosave.reset();
}

TEST_F(DocumentAutosaveTest, AnAutosaveThatIsGoneTriesNothingMore) {
    auto autosave = makeAutosave();
    autosave->save(named(QStringLiteral("A")));
    clock.settle();
    autosave.reset();
    clock.advance(1h);
    EXPECT_EQ(written.size(), 1u);
}

// The real document: its folder cannot be made while a file holds its name (as for root, whom permissions do not
// stop); once the file is gone, the retry writes the document.
TEST_F(DocumentAutosaveTest, TheStoresSaveWritesTheDocumentOnceTheFolderCanBeMade) {
    const QString blocking = WorldDocument::folder();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(blocking).absolutePath()));
    QFile file(blocking);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const auto autosave = DocumentAutosave::create(
        [this](const QString& folder, const QString& reason) { told.push_back({folder, reason}); });
    const auto store = makeStore(twoScenes());
    store->listenAndSave([autosave](const WorldState& state) { autosave->save(state); });
    clock.advance(1s);
    ASSERT_TRUE(settleUntil([&] { return !told.empty(); }));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].folder, blocking);
    EXPECT_FALSE(told[0].reason.isEmpty());
    EXPECT_EQ(log.count("Could not save the settings: "), 1);
    EXPECT_FALSE(QFileInfo(WorldDocument::path()).exists());

    ASSERT_TRUE(QFile::remove(blocking));
    clock.advance(10s);
    ASSERT_TRUE(settleUntil([&] { return !autosave->failing(); }));
    ASSERT_TRUE(QFileInfo(WorldDocument::path()).isFile());
    QFile saved(WorldDocument::path());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(WorldDocument::read(saved.readAll()).state, store->state());
    EXPECT_EQ(told.size(), 1u);
}

// A write that waits, once, for the test to let it finish: what the main thread does meanwhile is seen as it is.
class HeldWrite {
public:
    bool write(const WorldState& state) {
        std::unique_lock lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
        names_.push_back(state.scenes.scenes.front().name);
        changed_.notify_all();
        // Bounded: a write made on the main thread would otherwise wait for a release that never comes.
        changed_.wait_for(lock, 30s, [this] { return released_; });
        ++finished_;
        return true;
    }
    // False when no write began within the deadline.
    bool waitForWriting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return !names_.empty(); });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<QString> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    int finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QString> names_;
    std::vector<std::thread::id> threads_;
    bool released_ = false;
    int finished_ = 0;
};

class DocumentAutosaveQueueTest : public DocumentAutosaveTest {
protected:
    std::shared_ptr<DocumentAutosave> makeHeldAutosave() {
        return DocumentAutosave::create(
            [this](const QString& folder, const QString& reason) { told.push_back({folder, reason}); },
            [this](const WorldState& state, WorldDocumentOnDisk&) { return saveThat(!held.write(state)); },
            // A real thread, whatever the test's clock stands in for.
            platform::DispatchQueue::makeDedicatedThread(std::string(DocumentAutosave::kQueueLabel)));
    }
    void TearDown() override {
        held.release();
        DocumentAutosaveTest::TearDown();
    }

    HeldWrite held;
};

// The text and the write of a large document took a second of the main thread: they run on the save queue, and the
// main thread goes on while a write waits.
TEST_F(DocumentAutosaveQueueTest, TheWriteRunsOffTheMainThread) {
    const auto autosave = makeHeldAutosave();
    autosave->save(named(QStringLiteral("A")));
    ASSERT_TRUE(held.waitForWriting());
    EXPECT_EQ(held.finished(), 0) << "save() came back while the write waits";
    held.release();
    autosave->flush();
    ASSERT_EQ(held.threads().size(), 1u);
    EXPECT_NE(held.threads()[0], std::this_thread::get_id());
}

// While a write runs, states handed over wait; the newest takes the place of the others, and none is written
// before an older one.
TEST_F(DocumentAutosaveQueueTest, SavesKeepTheirOrderAndTheNewestWaitingStateIsTheOneWritten) {
    const auto autosave = makeHeldAutosave();
    autosave->save(named(QStringLiteral("A")));
    ASSERT_TRUE(held.waitForWriting());
    autosave->save(named(QStringLiteral("B")));
    autosave->save(named(QStringLiteral("C")));
    held.release();
    autosave->flush();
    EXPECT_EQ(held.names(), (std::vector<QString>{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(held.finished(), 2);
    EXPECT_FALSE(autosave->failing());
}

// The quit hands over the last state and waits: the program does not end before the document is written.
TEST_F(DocumentAutosaveQueueTest, TheQuitWaitsForTheStateHandedOver) {
    const auto autosave = makeHeldAutosave();
    autosave->save(named(QStringLiteral("Last")));
    std::thread releaser([this] {
        if (held.waitForWriting())
            held.release();
    });
    autosave->flush();
    EXPECT_EQ(held.finished(), 1);
    releaser.join();
    EXPECT_EQ(held.names(), std::vector<QString>{QStringLiteral("Last")});
}

// The quit's save that fails is logged; no one is told of a retry that will never come.
TEST_F(DocumentAutosaveTest, AFailureAtTheQuitIsLoggedNeitherToldNorTriedAgain) {
    const auto autosave = DocumentAutosave::create(
        [this](const QString& folder, const QString& reason) { told.push_back({folder, reason}); },
        [this](const WorldState& state, WorldDocumentOnDisk&) {
            written.push_back(state);
            return saveThat(true);
        });
    autosave->save(named(QStringLiteral("Last")));
    autosave->flush();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(log.count("Could not save the settings: No space left on device"), 1);
    clock.advance(1h);
    EXPECT_EQ(written.size(), 1u);
    EXPECT_TRUE(told.empty());
}

// A save that kept another program's document beside: the user is told where, on the main thread, once per copy,
// also when the quit's save made it (saying so: nobody may be there to answer then).
TEST_F(DocumentAutosaveTest, EachCopyKeptBesideIsToldWithTheDocumentsPath) {
    struct Kept {
        QString path;
        QString copy;
        bool atQuit;
    };
    std::vector<Kept> kept;
    std::vector<QString> copies{QStringLiteral("/kept/one.json"), QString(), QStringLiteral("/kept/two.json")};
    const auto autosave = DocumentAutosave::create(
        [this](const QString& folder, const QString& reason) { told.push_back({folder, reason}); },
        [&](const WorldState& state, WorldDocumentOnDisk&) {
            written.push_back(state);
            WorldSaveResult result = saveThat(false);
            if (const QString copy = copies.at(written.size() - 1); !copy.isEmpty())
                result.keptAt = copy;
            return result;
        },
        clock.makeQueue("save"));
    autosave->follow(WorldDocumentOnDisk{}, [&](const QString& path, const QString& keptAt, bool atQuit) {
        EXPECT_TRUE(platform::DispatchQueue::isMainThread());
        kept.push_back({path, keptAt, atQuit});
    });
    autosave->save(named(QStringLiteral("A")));
    clock.settle();
    autosave->save(named(QStringLiteral("B")));
    clock.settle();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, WorldDocument::path());
    EXPECT_EQ(kept[0].copy, QStringLiteral("/kept/one.json"));
    EXPECT_FALSE(kept[0].atQuit);
    autosave->save(named(QStringLiteral("C")));
    autosave->flush();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].copy, QStringLiteral("/kept/two.json"));
    EXPECT_TRUE(kept[1].atQuit);
    EXPECT_TRUE(told.empty());
}

// The real document, followed from the start's read: a document another program writes there meanwhile is kept
// beside and told; the state the store saves takes its place.
TEST_F(DocumentAutosaveTest, TheStoresSaveKeepsADocumentAnotherProgramWroteAndTellsIt) {
    ASSERT_TRUE(WorldDocument::save(twoScenes()));
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded);
    std::vector<QString> kept;
    const auto autosave = DocumentAutosave::create(
        [this](const QString& folder, const QString& reason) { told.push_back({folder, reason}); });
    autosave->follow(loaded.onDisk, [&](const QString&, const QString& keptAt, bool) { kept.push_back(keptAt); });
    const auto store = makeStore(*loaded.state);
    store->listenAndSave([autosave](const WorldState& state) { autosave->save(state); });
    clock.advance(OveltaVidmixStore::kSaveDelay);
    autosave->flush();
    EXPECT_TRUE(kept.empty()) << "the document the start read is the program's own";

    testing_support::writeFile(WorldDocument::path(), "[]");
    store->dispatch(WorldActions::Ui{UIActions::SetSceneListShowing{false}});
    clock.advance(OveltaVidmixStore::kSaveDelay);
    ASSERT_TRUE(settleUntil([&] { return !kept.empty(); }));
    EXPECT_EQ(testing_support::readFile(kept[0]), QByteArray("[]"));
    EXPECT_EQ(WorldDocument::load().state, store->state());
    EXPECT_TRUE(told.empty());
}

// ---- A kill soon after an edit

struct KillCase {
    const char* name;
    // The time the edit is given on the program's clock before the kill.
    std::chrono::milliseconds waited;
    // Where the save of the edit is cut short by a kill of its own, if anywhere.
    const char* killAt;
    bool editKept;
};
void PrintTo(const KillCase& row, std::ostream* os) { *os << row.name; }

class KilledAfterAnEdit : public DocumentAutosaveTest, public ::testing::WithParamInterface<KillCase> {};

// The program (DocumentKillChild: the store and autosave as the start makes them, its clock virtual, its saves on a
// thread) is killed after an edit: an edit a fifth of a second old is on disk; what a kill cuts short leaves the
// document before it, whole; and the next start finds nothing else beside it.
TEST_P(KilledAfterAnEdit, LeavesTheEditOrTheDocumentBeforeItWhole) {
    const KillCase& row = GetParam();
    ASSERT_TRUE(WorldDocument::save(WorldState(SceneList({sceneOf(QStringLiteral("Before"), {windowStream("w")})}))));
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const std::string errors = QFile::encodeName(scratch.filePath(QStringLiteral("child.log"))).toStdString();
    std::vector<std::string> environment;
    if (row.killAt)
        environment.push_back(std::string("DOCUMENT_KILL_AT=") + row.killAt);
    testing_support::Spawned child;
    ASSERT_TRUE(child.start(DOCUMENT_KILL_CHILD, {"After", std::to_string(row.waited.count())}, environment, errors));
    const std::string said = child.readLine(120);
    child.end(SIGKILL);
    if (!row.killAt)
        EXPECT_EQ(said, "edited") << testing_support::readFile(QString::fromStdString(errors)).toStdString();
    else
        EXPECT_EQ(said, "") << "the save of the edit did not reach " << row.killAt;

    const QByteArray bytes = testing_support::readFile(WorldDocument::path());
    const WorldDocumentReadResult read = WorldDocument::read(bytes);
    ASSERT_TRUE(read.parsed) << bytes.left(200).toStdString();
    ASSERT_EQ(read.state.scenes.scenes.size(), 1u);
    EXPECT_EQ(read.state.scenes.scenes.front().name, row.editKept ? QStringLiteral("After") : QStringLiteral("Before"));

    const WorldLoadResult next = WorldDocument::load();
    EXPECT_EQ(next.outcome, WorldLoadOutcome::loaded);
    EXPECT_FALSE(next.keptOriginalAt.has_value());
    EXPECT_EQ(QDir(WorldDocument::folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("settings.json")});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledAfterAnEdit,
    ::testing::Values(KillCase{"AtOnce", 0ms, nullptr, false},
                      KillCase{"JustBeforeTheSaveDelay", OveltaVidmixStore::kSaveDelay - 1ms, nullptr, false},
                      KillCase{"AFifthOfASecondLater", 200ms, nullptr, true},
                      KillCase{"WhileTheNewDocumentIsFlushed", 200ms, "fdatasync", false},
                      KillCase{"AsTheNewDocumentTakesTheOldOnesPlace", 200ms, "rename", false},
                      KillCase{"WhileTheFolderIsFlushed", 200ms, "fsync-folder", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A screen list that says which threads read it: only the main thread may ask the window server.
class ThreadNotingScreenList final : public platform::ScreenList {
public:
    explicit ThreadNotingScreenList(platform::Screen screen) : screen_(std::move(screen)) {}
    platform::ScreenLayout layout() const override {
        if (!platform::DispatchQueue::isMainThread())
            readOffMain_.store(true);
        return {{screen_}, screen_.displayID, std::nullopt};
    }
    bool readOffMain() const { return readOffMain_.load(); }

private:
    platform::Screen screen_;
    mutable std::atomic<bool> readOffMain_{false};
};

// The real document: a screen input is described from the screen list the main thread read when the state was
// handed over, never by asking the window server from the save queue.
TEST_F(DocumentAutosaveTest, AScreenInputIsWrittenFromTheListTheMainThreadRead) {
    platform::Screen screen;
    screen.displayID = 7;
    screen.frame = QRectF(0, 0, 1920, 1080);
    const auto list = std::make_shared<ThreadNotingScreenList>(screen);
    platform::ScreenList::setCurrent(list);
    const auto stream = std::make_shared<AVFScreenStream>(QStringLiteral("Desk"), screen);
    const WorldState state(SceneList({sceneOf(QStringLiteral("S"), {stream})}));

    const auto autosave = DocumentAutosave::create(
        [this](const QString& folder, const QString& reason) { told.push_back({folder, reason}); });
    autosave->save(state);
    autosave->flush();
    platform::ScreenList::setCurrent(nullptr);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(list->readOffMain());
    QFile saved(WorldDocument::path());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("screen 0, <unknown colorspace>, {{0, 0}, {1920, 1080}}"));
}

} // namespace
} // namespace store_tests
