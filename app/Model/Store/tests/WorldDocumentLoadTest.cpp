// The document read on a thread of its own and stopped by a quit: a stopped load writes nothing in the document's
// folder (no copy kept beside, nothing moved aside, no cut-short save removed) and hands over nothing; a load that
// runs to its end hands over, on the main queue, what a load on the caller's thread gives.
#include "StateTestSupport.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/WorldDocument.h"

#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/Bundle.h"
#include "testing/FolderContents.h"
#include "testing/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace document_load_tests {
namespace {

using namespace mbw;
using state_tests::readFile;
using state_tests::sceneNamed;
using state_tests::StoreLog;
using state_tests::writeFile;

// Calls `onLine` with each line the store's log is given, on the thread that logs it.
class LineHook final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LineHook(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        onLine_(std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

private:
    std::function<void(const std::string&)> onLine_;
};

// `scenes` scenes of `inputs` inputs each, of two kinds, with their tiles in rows of ten.
WorldState manyScenes(int scenes, int inputs) {
    std::vector<Scene> list;
    for (int s = 0; s < scenes; ++s) {
        std::vector<StreamRef> streams;
        for (int i = 0; i < inputs; ++i) {
            if (i % 2) {
                auto window = std::make_shared<WindowStream>(QStringLiteral("Window %1.%2").arg(s).arg(i));
                window->setOffset(QSizeF(0.01 * i, -0.02 * i));
                window->setScale(QSizeF(0.5, 0.25));
                streams.push_back(window);
            } else {
                streams.push_back(std::make_shared<StaticImageStream>(QStringLiteral("Still %1.%2").arg(s).arg(i)));
            }
        }
        Scene scene = sceneNamed(QStringLiteral("Scene %1").arg(s + 1), std::move(streams));
        scene.offsetOnDesk = QPointF(310 * (s % 10), 195 * (s / 10));
        list.push_back(std::move(scene));
    }
    WorldState state{SceneList(std::move(list))};
    state.scenes.selectedSceneID = state.scenes.scenes.back().id();
    return state;
}

// The text of `state` with an input of a kind no version knows in its first scene: a load warns of it and keeps a
// copy of the document beside it.
QByteArray withUnknownInput(const WorldState& state) {
    Json document = Json::parse(WorldDocument::write(state)->toStdString());
    document["scenes"]["scenes"][0]["inputs"].push_back(Json{{"type", "HologramStream"}, {"payload", Json::object()}});
    return QByteArray::fromStdString(document.dump(2));
}

class DocumentLoad : public ::testing::Test {
public:
    QString folder() const { return home.filePath(QStringLiteral("data/Ovelta Vidmixer")); }
    QString file() const { return folder() + QStringLiteral("/settings.json"); }

protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Ovelta Vidmixer"), QStringLiteral("test.id"),
                                                   QStringLiteral("1"), home.path()));
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    void TearDown() override { platform::Bundle::setMain(savedBundle); }

    // Every entry of the folder with its bytes.
    std::vector<std::pair<QString, QByteArray>> contents() const {
        std::vector<std::pair<QString, QByteArray>> found;
        for (const QString& path : testing_support::everythingUnder(folder()))
            found.emplace_back(path, readFile(path));
        return found;
    }

    QTemporaryDir home;
    testing_support::ScopedEnvironment xdg{"XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data")))};
    const platform::Bundle savedBundle = platform::Bundle::main();
};

// A folder in which a load that runs to its end writes something.
struct Writing {
    const char* name;
    std::function<void(const DocumentLoad&)> make;
};
void PrintTo(const Writing& row, std::ostream* os) { *os << row.name; }

class StoppedLoad : public DocumentLoad, public ::testing::WithParamInterface<Writing> {};

TEST_P(StoppedLoad, WritesNothingInTheFolderWhereAWholeLoadWould) {
    GetParam().make(*this);
    const auto before = contents();
    StoreLog log;

    WorldLoadStop stop;
    stop.stop();
    const WorldLoadResult stopped = WorldDocument::load(&stop);
    EXPECT_EQ(stopped.outcome, WorldLoadOutcome::unreadable);
    EXPECT_FALSE(stopped.state.has_value());
    EXPECT_FALSE(stopped.autosaveAllowed());
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(WorldDocument::loadsStoppedUnfinished());

    // The same folder loaded whole is changed: the row shows a write that the stop held back.
    WorldDocument::load();
    EXPECT_NE(contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StoppedLoad,
    ::testing::Values(
        Writing{"ASaveCutShortIsLeft",
                [](const DocumentLoad& test) {
                    ASSERT_TRUE(WorldDocument::save(manyScenes(2, 2)));
                    writeFile(test.folder() + QLatin1Char('/') + QLatin1String(WorldDocument::kSavingPrefix) +
                                  QStringLiteral("x1y2z3"),
                              "{\"scenes\"");
                }},
        Writing{"NotJSON", [](const DocumentLoad& test) { writeFile(test.file(), "{\"scenes\": [1, 2"); }},
        Writing{"AnInputOfAKindNotKnown",
                [](const DocumentLoad& test) { writeFile(test.file(), withUnknownInput(manyScenes(3, 2))); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A quit while the document is being read, after the part read was found not to write back whole and before the
// copy of it is kept: no copy, and the document as it was.
TEST_F(DocumentLoad, AStopInTheMiddleKeepsNoCopyOfADocumentNotReadWhole) {
    const QByteArray original = withUnknownInput(manyScenes(20, 5));
    writeFile(file(), original);
    StoreLog log;
    WorldLoadStop stop;
    bool stoppedAtWarning = false;
    AppLogging::store()->addDestination(std::make_shared<LineHook>([&](const std::string& line) {
        if (line.rfind("settings.json: ", 0) == 0 && !stoppedAtWarning) {
            stoppedAtWarning = true;
            stop.stop();
        }
    }));

    const WorldLoadResult loaded = WorldDocument::load(&stop);

    ASSERT_TRUE(stoppedAtWarning) << "the load gave no warning to stop at";
    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::unreadable);
    EXPECT_FALSE(loaded.keptOriginalAt.has_value());
    EXPECT_EQ(contents(), (std::vector<std::pair<QString, QByteArray>>{{file(), original}}));
    EXPECT_EQ(log.count("The settings at "), 0) << "a copy was kept";
}

TEST_F(DocumentLoad, AStopAfterTheHandOverChangesNothingAndWritesGoOnUntilAStop) {
    WorldLoadStop stop;
    int writes = 0;
    EXPECT_TRUE(stop.unlessStopped([&] { ++writes; }));
    EXPECT_TRUE(stop.handOver());
    stop.stop();
    EXPECT_FALSE(stop.stopped());
    EXPECT_TRUE(stop.unlessStopped([&] { ++writes; }));

    WorldLoadStop other;
    other.stop();
    EXPECT_TRUE(other.stopped());
    EXPECT_FALSE(other.handOver());
    EXPECT_FALSE(other.unlessStopped([&] { ++writes; }));
    EXPECT_EQ(writes, 2);
}

// The load runs on its own queue: the main queue's work goes on while it has not run, and what it hands over once it
// has is what the load on the caller's thread reads, for a document at the bounds.
TEST_F(DocumentLoad, InTheBackgroundTheMainQueueRunsMeanwhileAndTheResultIsTheSame) {
    const WorldState state = manyScenes(1000, 10);
    ASSERT_TRUE(WorldDocument::save(state));
    const QByteArray bytes = readFile(file());
    const WorldLoadResult direct = WorldDocument::load();
    ASSERT_EQ(direct.outcome, WorldLoadOutcome::loaded) << direct.error.toStdString();
    ASSERT_TRUE(direct.state.has_value());

    platform::VirtualClock clock;
    std::vector<WorldLoadResult> handed;
    const auto stop = WorldDocument::loadInBackground([&](WorldLoadResult loaded) { handed.push_back(loaded); });
    int ticks = 0;
    platform::DispatchQueue::main()->async([&] { ++ticks; });
    EXPECT_EQ(platform::DispatchQueue::drainMain(), 1u);
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(handed.empty()) << "the load ran on the main queue";

    clock.settle();
    ASSERT_EQ(handed.size(), 1u);
    const WorldLoadResult& loaded = handed.front();
    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::loaded);
    ASSERT_TRUE(loaded.state.has_value());
    EXPECT_TRUE(*loaded.state == *direct.state);
    EXPECT_EQ(loaded.state->scenes.scenes.size(), 1000u);
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(loaded.onDisk.bytes, bytes);
    EXPECT_EQ(loaded.onDisk.inode, direct.onDisk.inode);
    EXPECT_EQ(readFile(file()), bytes);
    // Handed over: a quit now has a store to save, and no load to stop.
    stop->stop();
    EXPECT_FALSE(stop->stopped());
}

// On a thread of its own (no virtual clock): the state made there reaches the main thread whole.
TEST_F(DocumentLoad, OnAThreadOfItsOwnTheResultReachesTheMainThread) {
    const WorldState state = manyScenes(100, 10);
    ASSERT_TRUE(WorldDocument::save(state));
    const WorldLoadResult direct = WorldDocument::load();
    ASSERT_TRUE(direct.state.has_value());

    // This program's state tests run under a virtual clock, whose dedicated queues are manual: a real thread here.
    struct RealThreads {
        platform::DispatchQueue::DedicatedQueueMaker previous = platform::DispatchQueue::setDedicatedQueueMaker(nullptr);
        ~RealThreads() { platform::DispatchQueue::setDedicatedQueueMaker(std::move(previous)); }
    } realThreads;
    std::optional<WorldLoadResult> handed;
    bool onMain = false;
    const auto stop = WorldDocument::loadInBackground([&](WorldLoadResult loaded) {
        onMain = platform::DispatchQueue::isMainThread();
        handed = std::move(loaded);
    });
    // The hand-over waits for the main queue, which this thread drains.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!handed && std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(handed) << "the load did not hand over within 60 s";
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(handed->state.has_value());
    EXPECT_TRUE(*handed->state == *direct.state);
    // Its streams are used here as the store uses them.
    EXPECT_EQ(WorldDocument::write(*handed->state), WorldDocument::write(*direct.state));
}

TEST_F(DocumentLoad, StoppedInTheBackgroundItHandsOverNothing) {
    writeFile(file(), withUnknownInput(manyScenes(4, 3)));
    const auto before = contents();
    platform::VirtualClock clock;
    int handed = 0;
    const auto stop = WorldDocument::loadInBackground([&](WorldLoadResult) { ++handed; });
    stop->stop();
    clock.settle();
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(WorldDocument::loadsStoppedUnfinished());
}

} // namespace
} // namespace document_load_tests
