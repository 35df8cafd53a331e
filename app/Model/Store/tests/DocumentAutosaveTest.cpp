// The store's save of the document when saving fails: told once per run of failures with the folder and the reason,
// logged on the store channel, tried again on the virtual clock until it succeeds, and never writing an older state
// over a newer one.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/DocumentAutosave.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Model/Store/tests/StateTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <utility>
#include <vector>

namespace store_tests {
namespace {

using namespace std::chrono_literals;

struct Told {
    QString folder;
    QString reason;
};

class DocumentAutosaveTest : public AppStoreFixture {
protected:
    // A save that fails while `failing` is set, recording what it was asked to write.
    std::shared_ptr<DocumentAutosave> makeAutosave() {
        return DocumentAutosave::create(
            [this](const QString& folder, const QString& reason) { told.push_back({folder, reason}); },
            [this](const WorldState& state, QString* error) {
                written.push_back(state);
                if (failing)
                    *error = QStringLiteral("No space left on device");
                return !failing;
            });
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
    EXPECT_FALSE(autosave->save(named(QStringLiteral("A"))));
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
    EXPECT_FALSE(autosave->save(named(QStringLiteral("B"))));
    EXPECT_EQ(told.size(), 2u);
    clock.advance(10s);
    EXPECT_EQ(written.size(), 6u);
}

TEST_F(DocumentAutosaveTest, WaitsBetweenTriesGrowToFiveMinutes) {
    const auto autosave = makeAutosave();
    autosave->save(named(QStringLiteral("A")));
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
    EXPECT_TRUE(autosave->save(named(QStringLiteral("New"))));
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
        [this](const WorldState& state, QString* error) {
            written.push_back(state);
            *error = QStringLiteral("No space left on device");
            return false;
        });
    autosave->save(named(QStringLiteral("Old")));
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
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].folder, blocking);
    EXPECT_FALSE(told[0].reason.isEmpty());
    EXPECT_EQ(log.count("Could not save the settings: "), 1);
    EXPECT_FALSE(QFileInfo(WorldDocument::path()).exists());

    ASSERT_TRUE(QFile::remove(blocking));
    clock.advance(10s);
    ASSERT_TRUE(QFileInfo(WorldDocument::path()).isFile());
    QFile saved(WorldDocument::path());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(WorldDocument::read(saved.readAll()).state, store->state());
    EXPECT_EQ(told.size(), 1u);
}

} // namespace
} // namespace store_tests
