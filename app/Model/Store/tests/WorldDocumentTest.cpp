// "settings.json" on disk, in a temporary data folder: the first run, documents that are not JSON objects moved
// aside and never overwritten, documents that cannot be read left alone with saving refused, failed writes that
// keep the previous document, and a full document that round-trips.
#include "StateTestSupport.h"

#include "app/Model/Store/WorldDocument.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Foundation/Bundle.h"
#include "testing/FolderContents.h"
#include "testing/ScopedEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <dlfcn.h>
#include <functional>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// When set, run once by the next flush of a file's data, before it: what another program might do while a save is
// under way (its new document written, not yet in the old one's place).
std::function<void()> beforeDataSync;
} // namespace

namespace {
// When set, the flushes of a file's data, or of a folder's names, fail with that errno: a disk that cannot take them.
int dataSyncFails = 0;
int folderSyncFails = 0;
} // namespace

extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    if (const auto hook = std::exchange(beforeDataSync, nullptr))
        hook();
    if (dataSyncFails != 0) {
        errno = dataSyncFails;
        return -1;
    }
    return real(fd);
}

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat status {};
    if (folderSyncFails != 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = folderSyncFails;
        return -1;
    }
    return real(fd);
}

using namespace mbw;
using state_tests::readFile;
using state_tests::sceneNamed;
using state_tests::StoreLog;
using state_tests::writeFile;

namespace {

// A data folder of its own, and the program's display name.
class Document : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Ovelta Vidmixer"), QStringLiteral("test.id"),
                                                   QStringLiteral("1"), home.path()));
    }
    void TearDown() override { platform::Bundle::setMain(savedBundle); }

    QString dataHome() const { return home.filePath(QStringLiteral("data")); }
    QString folder() const { return dataHome() + QStringLiteral("/Ovelta Vidmixer"); }
    QString file() const { return folder() + QStringLiteral("/settings.json"); }
    void makeFolder() const { ASSERT_TRUE(QDir().mkpath(folder())); }

    // Every entry of the folder but the document itself.
    QStringList besides() const {
        QStringList found = testing_support::everythingUnder(folder());
        found.removeAll(file());
        return found;
    }

    QTemporaryDir home;
    testing_support::ScopedEnvironment xdg{"XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data")))};
    const platform::Bundle savedBundle = platform::Bundle::main();
};

// A state with something in every field, and streams of several kinds.
WorldState fullState(const QString& attachment) {
    auto app = std::make_shared<AppStream>(
        QStringLiteral("Slides"),
        ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(attachment)),
                               QStringLiteral("org.example.Viewer.desktop")),
        WindowDescriptor(QStringLiteral("Viewer"), QStringLiteral("talk"),
                         WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    auto window = std::make_shared<WindowStream>(QStringLiteral("Terminal"));
    window->setOffset(QSizeF(0.25, -0.125));
    window->setScale(QSizeF(0.5, 0.5));
    auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("usb-cam"), QStringLiteral("Cam"));
    auto still = std::make_shared<StaticImageStream>(QStringLiteral("Logo"));
    auto video = std::make_shared<WindowStream>(QStringLiteral("Clip"));
    video->setWantedFps(24);
    video->setAutoPlay(true);
    video->setHighlightWhenCapturing(false);
    Scene first = sceneNamed(QStringLiteral("Szene \u00e4\u00f6\u00fc \U0001F3AC \"quoted\""), {camera, window, app});
    first.selectedStreamID = window->id();
    first.offsetOnDesk = QPointF(310, 0);
    first.color = QColor(10, 20, 30);
    Scene second = sceneNamed(QStringLiteral("Second"), {still, video});
    WorldState state(SceneList({first, second}));
    state.scenes.selectedSceneID = second.id();
    state.ui.debugMode = true;
    state.ui.propertiesShowing = false;
    state.ui.presentationShowing = true;
    state.recording.setRecordAppAudio(true);
    state.recording.setSelectedMicrophoneID(QStringLiteral("pulse:alsa_input.mic"));
    state.recording.setSelectedPreviewDeviceID(QStringLiteral("alsa_output.speakers"));
    state.renderSettings.setTargetFrameRate(29.97);
    state.renderSettings.setTargetFrameSize(QSizeF(1280, 720));
    return state;
}

TEST_F(Document, FirstRunFindsNothingCreatesNothingAndTheFirstSaveMakesTheFolder) {
    EXPECT_EQ(WorldDocument::path(), file());
    const WorldLoadResult loaded = WorldDocument::load();
    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::firstRun);
    EXPECT_TRUE(loaded.autosaveAllowed());
    EXPECT_FALSE(loaded.state.has_value());
    EXPECT_EQ(loaded.path, file());
    try {
        WorldState::loadFromAppStorage();
        ADD_FAILURE() << "no error";
    } catch (const WorldState::StateErrors& error) {
        EXPECT_EQ(error.which(), WorldState::StateErrors::Case::FileDoesNotExist);
        EXPECT_EQ(error.message(), QStringLiteral("Could not find settings: ") + file());
    }
    EXPECT_FALSE(QFileInfo::exists(dataHome()));

    StoreLog log;
    const WorldState state(SceneList({sceneNamed(QStringLiteral("Only"))}));
    state.saveToAppStorage();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(WorldState::loadFromAppStorage(), state);
    EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
}

// The document holds the user's file paths, devices and window titles: the data folders a save makes are the
// user's alone, as the XDG rules ask, whatever the umask. Folders that are there already keep their mode.
TEST_F(Document, TheFoldersTheFirstSaveMakesArePrivate) {
    const auto modeOf = [](const QString& path) {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    };
    const mode_t savedMask = ::umask(022);
    ASSERT_TRUE(WorldDocument::save(WorldState()));
    ::umask(savedMask);
    EXPECT_EQ(modeOf(dataHome()), 0700);
    EXPECT_EQ(modeOf(folder()), 0700);

    ASSERT_TRUE(QDir(folder()).removeRecursively());
    ::chmod(QFile::encodeName(dataHome()).constData(), 0755);
    ASSERT_TRUE(WorldDocument::save(WorldState()));
    EXPECT_EQ(modeOf(dataHome()), 0755);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_TRUE(QFileInfo(file()).isFile());
}

TEST_F(Document, TheFolderIsNamedAfterTheDisplayName) {
    platform::Bundle::setMain(
        platform::Bundle(QStringLiteral("Studio Mix"), QStringLiteral("id"), QStringLiteral("1"), home.path()));
    EXPECT_EQ(WorldDocument::path(), dataHome() + QStringLiteral("/Studio Mix/settings.json"));
    platform::Bundle::setMain(platform::Bundle(std::nullopt, QStringLiteral("id"), QStringLiteral("1"), home.path()));
    EXPECT_EQ(WorldDocument::path(), dataHome() + QStringLiteral("/Ovelta Vidmix/settings.json"));
    ASSERT_TRUE(WorldDocument::save(WorldState()));
    EXPECT_TRUE(QFileInfo(dataHome() + QStringLiteral("/Ovelta Vidmix/settings.json")).isFile());

    // A name that is not one path component names no folder: nothing is read or written anywhere.
    platform::Bundle::setMain(
        platform::Bundle(QStringLiteral("../escape"), QStringLiteral("id"), QStringLiteral("1"), home.path()));
    const QStringList before = testing_support::everythingUnder(home.path());
    const WorldLoadResult loaded = WorldDocument::load();
    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::unreadable);
    EXPECT_FALSE(loaded.autosaveAllowed());
    EXPECT_FALSE(loaded.error.isEmpty());
    QString error;
    EXPECT_FALSE(WorldDocument::save(WorldState(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(testing_support::everythingUnder(home.path()), before);
}

TEST_F(Document, AFullDocumentRoundTrips) {
    const QString attachment = home.filePath(QStringLiteral("talk.pdf"));
    writeFile(attachment, "%PDF-1.4\n");
    WorldState state = fullState(attachment);
    state.renderSettings.setViewSize(QSizeF(1200, 800));

    ASSERT_TRUE(WorldDocument::save(state));
    const QByteArray text = readFile(file());
    // Pretty-printed UTF-8, the frame size as JSON text in a string.
    EXPECT_TRUE(text.contains("\n  \"scenes\": {")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains("\"targetFrameSize\": \"[1280,720]\"")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Szene \u00e4\u00f6\u00fc \U0001F3AC").toUtf8()));
    EXPECT_FALSE(text.contains("viewSize"));

    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded) << loaded.error.toStdString();
    EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings.front().toStdString();
    state.renderSettings.setViewSize(QSizeF(0, 0));
    EXPECT_EQ(*loaded.state, state);

    // Saving it again writes the same text.
    ASSERT_TRUE(WorldDocument::save(*loaded.state));
    EXPECT_EQ(readFile(file()), text);
    // With a byte-order mark in front it reads the same.
    writeFile(file(), QByteArray("\xEF\xBB\xBF") + text);
    EXPECT_EQ(WorldState::loadFromAppStorage(), state);
    EXPECT_TRUE(besides().isEmpty());
}

TEST_F(Document, MissingAndWrongTypedKeysLoadAtTheirDefaults) {
    makeFolder();
    writeFile(file(), R"({
        "scenes": {"scenes": [], "selectedSceneID": null},
        "ui": {"debugMode": "yes", "presentationShowing": true},
        "recording": [],
        "render": {"targetFrameSize": [640, 480], "targetFrameRate": 25},
        "future": {"key": 1}
    })");
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded);
    UIState ui;
    ui.presentationShowing = true;
    EXPECT_EQ(loaded.state->ui, ui);
    EXPECT_EQ(loaded.state->recording, AudioRecordingState::empty());
    EXPECT_EQ(loaded.state->renderSettings, VideoRecordingState(QSizeF(0, 0), 25, QSizeF(1920, 1080)));
    EXPECT_EQ(loaded.warnings.size(), 3u);
    EXPECT_TRUE(loaded.keptOriginalAt.has_value());
}

// A render size and rate beyond what the encoder records are read bounded, and the user is told which and where the
// document as it was is kept; the load itself leaves the document as it is.
TEST_F(Document, RenderSettingsBeyondWhatIsRecordedAreBoundedToldAndKept) {
    makeFolder();
    const QByteArray original = R"({"render": {"targetFrameSize": "[16384,16384]", "targetFrameRate": 240}})";
    writeFile(file(), original);
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded);
    EXPECT_EQ(loaded.state->renderSettings, VideoRecordingState(QSizeF(0, 0), 120, QSizeF(5964, 5964)));
    ASSERT_EQ(loaded.warnings.size(), 2u);
    EXPECT_TRUE(loaded.warnings[0].contains(QStringLiteral("(16384.0, 16384.0)"))) << loaded.warnings[0].toStdString();
    EXPECT_TRUE(loaded.warnings[1].contains(QStringLiteral("240"))) << loaded.warnings[1].toStdString();
    ASSERT_TRUE(loaded.keptOriginalAt.has_value());
    EXPECT_EQ(readFile(*loaded.keptOriginalAt), original);
    EXPECT_EQ(readFile(file()), original);
}

// Writes fail past a small file size: the process is told with an error rather than a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// ---- A document not read whole is kept beside it before anything is saved over it

// A document the writer made, and what a user or another version may have made of it.
struct Changed {
    const char* name;
    std::function<void(Json&)> change;
    // Whether the state read from it, written back, would lose anything.
    bool loses;
};
void PrintTo(const Changed& row, std::ostream* os) { *os << row.name; }

class ChangedDocument : public Document, public ::testing::WithParamInterface<Changed> {
protected:
    void SetUp() override {
        Document::SetUp();
        attachment = home.filePath(QStringLiteral("talk.pdf"));
        writeFile(attachment, "%PDF-1.4\n");
    }
    QString attachment;
};

TEST_P(ChangedDocument, IsKeptBesideExactlyWhenSavingWouldLoseSomething) {
    Json document = Json::parse(WorldDocument::write(fullState(attachment))->toStdString());
    GetParam().change(document);
    const QByteArray original = QByteArray::fromStdString(document.dump(4));
    makeFolder();
    writeFile(file(), original);
    StoreLog log;

    const WorldLoadResult loaded = WorldDocument::load();

    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded) << loaded.error.toStdString();
    EXPECT_TRUE(loaded.autosaveAllowed());
    EXPECT_TRUE(loaded.keepError.isEmpty()) << loaded.keepError.toStdString();
    if (!GetParam().loses) {
        EXPECT_FALSE(loaded.keptOriginalAt.has_value());
        EXPECT_TRUE(loaded.warnings.empty()) << loaded.warnings.front().toStdString();
        EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
        return;
    }
    EXPECT_FALSE(loaded.warnings.empty());
    ASSERT_TRUE(loaded.keptOriginalAt.has_value());
    EXPECT_EQ(QFileInfo(*loaded.keptOriginalAt).absolutePath(), folder());
    EXPECT_TRUE(QFileInfo(*loaded.keptOriginalAt).fileName().startsWith(QStringLiteral("settings.original-")));
    EXPECT_EQ(readFile(*loaded.keptOriginalAt), original);
    EXPECT_EQ(QFileInfo(*loaded.keptOriginalAt).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    EXPECT_EQ(besides(), QStringList{*loaded.keptOriginalAt});
    EXPECT_EQ(log.startingWith("The settings at ").size(), 1u);

    // The saves that follow replace the document only; the next load has nothing left to keep.
    ASSERT_TRUE(WorldDocument::save(*loaded.state));
    EXPECT_EQ(readFile(*loaded.keptOriginalAt), original);
    const WorldLoadResult next = WorldDocument::load();
    EXPECT_FALSE(next.keptOriginalAt.has_value());
    EXPECT_TRUE(next.warnings.empty()) << next.warnings.front().toStdString();
    EXPECT_EQ(besides().size(), 1);
}

Json& firstScene(Json& document) { return document["scenes"]["scenes"][0]; }
Json& firstPayload(Json& document) { return firstScene(document)["inputs"][0]["payload"]; }

INSTANTIATE_TEST_SUITE_P(
    Documents, ChangedDocument,
    ::testing::Values(
        Changed{"AsWritten", [](Json&) {}, false},
        // Forms the writer would write otherwise, but that mean the same.
        Changed{"LowerCaseIdentifiers",
                [](Json& d) {
                    auto id = firstScene(d)["id"].get<std::string>();
                    for (char& c : id)
                        c = char(std::tolower(static_cast<unsigned char>(c)));
                    firstScene(d)["id"] = id;
                },
                false},
        Changed{"SpacedJsonTextAndWholeNumbersAsFractions",
                [](Json& d) { d["render"] = Json{{"targetFrameSize", "[ 1280.0, 720 ]"}, {"targetFrameRate", 29.97}}; },
                false},
        Changed{"AnExplicitNull", [](Json& d) { d["ui"]["later"] = nullptr; }, false},
        // Holds nothing: the workspace opens empty, and a save loses nothing.
        Changed{"AnEmptyObject", [](Json& d) { d = Json::object(); }, false},
        // JSON text holding a string, its slashes not escaped as the writer escapes them.
        Changed{"AnAddressWithPlainSlashes",
                [](Json& d) {
                    for (Json& input : d["scenes"]["scenes"][1]["inputs"])
                        if (input["type"] == "StaticImageStream")
                            input["payload"]["url"] = "\"file:///tmp/logo.png\"";
                },
                false},
        // What this version cannot keep.
        Changed{"AnInputOfAnUnknownType",
                [](Json& d) {
                    firstScene(d)["inputs"].push_back(Json{{"type", "HologramStream"}, {"payload", Json::object()}});
                },
                true},
        Changed{"AWronglyTypedEntryOfAnInput", [](Json& d) { firstPayload(d)["name"] = 42; }, true},
        Changed{"AWronglyTypedInterfaceFlag", [](Json& d) { d["ui"]["debugMode"] = "yes"; }, true},
        Changed{"AnUnknownKeyOfANewerVersion", [](Json& d) { d["future"] = Json{{"key", 1}}; }, true},
        Changed{"AnUnknownKeyOfAnInput", [](Json& d) { firstPayload(d)["chromaKey"] = "green"; }, true},
        Changed{"OutOfRangeRenderSettings",
                [](Json& d) { d["render"] = Json{{"targetFrameSize", "[1e9,1e9]"}, {"targetFrameRate", 1e300}}; },
                true},
        // Bounded to what the encoder records: the user is told, and the document as it was is kept.
        Changed{"RenderSettingsBeyondWhatIsRecorded",
                [](Json& d) { d["render"] = Json{{"targetFrameSize", "[16384,16384]"}, {"targetFrameRate", 240}}; },
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bounds that keep the start within seconds

// A document of `scenes` scenes named `name`, the first holding one input named `inputName`.
QByteArray documentOf(std::size_t scenes, const QString& name, const QString& inputName = QStringLiteral("Input")) {
    SceneList list;
    for (std::size_t i = 0; i < scenes; ++i)
        list.scenes.push_back(sceneNamed(name));
    if (scenes > 0)
        list.scenes.front().streams.push_back(std::make_shared<WindowStream>(inputName));
    return *WorldDocument::write(WorldState(list));
}

TEST_F(Document, MoreScenesThanTheStoryboardOpensAreRefusedAndLeftAlone) {
    makeFolder();
    const QByteArray most = documentOf(WorldDocument::kMostScenes, QStringLiteral("S"));
    writeFile(file(), most);
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded);
    EXPECT_EQ(loaded.state->scenes.scenes.size(), WorldDocument::kMostScenes);

    const QByteArray tooMany = documentOf(WorldDocument::kMostScenes + 1, QStringLiteral("S"));
    writeFile(file(), tooMany);
    StoreLog log;
    const WorldLoadResult refused = WorldDocument::load();
    EXPECT_EQ(refused.outcome, WorldLoadOutcome::unreadable);
    EXPECT_FALSE(refused.autosaveAllowed());
    EXPECT_FALSE(refused.state.has_value());
    EXPECT_TRUE(refused.error.contains(QStringLiteral("1001 scenes"))) << refused.error.toStdString();
    EXPECT_EQ(log.count("The settings at "), 1);
    EXPECT_EQ(readFile(file()), tooMany);
    EXPECT_TRUE(besides().isEmpty());
}

// A file within the largest size can still hold hundreds of thousands of small inputs, which took many seconds to
// read: inputs beyond the most, in one scene or spread over many, are refused like scenes beyond the most.
TEST_F(Document, MoreInputsThanCanBeOpenedAreRefusedAndLeftAlone) {
    const auto documentWithInputs = [](std::size_t scenes, std::size_t inputs) {
        SceneList list;
        for (std::size_t i = 0; i < scenes; ++i)
            list.scenes.push_back(sceneNamed(QStringLiteral("S")));
        for (std::size_t i = 0; i < inputs; ++i)
            list.scenes[i % scenes].streams.push_back(std::make_shared<WindowStream>(QStringLiteral("In")));
        return *WorldDocument::write(WorldState(list));
    };
    struct Row {
        const char* name;
        std::size_t scenes;
        std::size_t inputs;
        bool refused;
    };
    const std::size_t most = WorldDocument::kMostInputs;
    const std::vector<Row> rows = {
        {"the most in one scene", 1, most, false},
        {"one more in one scene", 1, most + 1, true},
        {"the most over many scenes", 100, most, false},
        {"one more over many scenes", 100, most + 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(folder()).removeRecursively();
        makeFolder();
        const QByteArray document = documentWithInputs(row.scenes, row.inputs);
        writeFile(file(), document);
        const WorldLoadResult loaded = WorldDocument::load();
        if (!row.refused) {
            ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded) << loaded.error.toStdString();
            std::size_t inputs = 0;
            for (const Scene& scene : loaded.state->scenes.scenes)
                inputs += scene.streams.size();
            EXPECT_EQ(inputs, row.inputs);
            continue;
        }
        EXPECT_EQ(loaded.outcome, WorldLoadOutcome::unreadable);
        EXPECT_FALSE(loaded.autosaveAllowed());
        EXPECT_TRUE(loaded.error.contains(QStringLiteral("%1 inputs").arg(most + 1))) << loaded.error.toStdString();
        EXPECT_EQ(readFile(file()), document);
        EXPECT_TRUE(besides().isEmpty());
    }
}

// A file whose size says nothing of its length (size 0, bytes without end, as a kernel's files are) is read no
// further than the largest document, and refused.
TEST_F(Document, AFileLongerThanItsSizeSaysIsReadNoFurtherThanTheLargest) {
    const char* endless = "/proc/self/pagemap";
    struct stat info {};
    if (::stat(endless, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0 || ::access(endless, R_OK) != 0)
        GTEST_SKIP() << endless << " is not a readable file of size 0 here";
    makeFolder();
    ASSERT_TRUE(QFile::link(QString::fromLatin1(endless), file()));
    const WorldLoadResult loaded = WorldDocument::load();
    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::unreadable);
    EXPECT_FALSE(loaded.autosaveAllowed());
    EXPECT_TRUE(loaded.error.contains(QStringLiteral("too large"))) << loaded.error.toStdString();
    EXPECT_TRUE(QFileInfo(file()).isSymLink());
}

TEST_F(Document, ALargerFileThanTheLargestDocumentIsRefusedUnread) {
    makeFolder();
    QFile sparse(file());
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(WorldDocument::kLargestDocument + 1));
    sparse.close();
    const WorldLoadResult loaded = WorldDocument::load();
    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::unreadable);
    EXPECT_TRUE(loaded.error.contains(QStringLiteral("too large"))) << loaded.error.toStdString();
    EXPECT_EQ(QFileInfo(file()).size(), WorldDocument::kLargestDocument + 1);

    // The largest document itself is read: a small one padded with spaces to the bound.
    QByteArray padded = documentOf(1, QStringLiteral("Padded"));
    padded.append(QByteArray(WorldDocument::kLargestDocument - padded.size(), ' '));
    writeFile(file(), padded);
    const WorldLoadResult read = WorldDocument::load();
    ASSERT_EQ(read.outcome, WorldLoadOutcome::loaded) << read.error.toStdString();
    EXPECT_EQ(read.state->scenes.scenes.front().name, QStringLiteral("Padded"));
}

TEST_F(Document, NamesLongerThanTheLongestAreCutAndTheOriginalKept) {
    struct Row {
        const char* name;
        QString sceneName;
        QString inputName;
        QString sceneNameRead;
        QString inputNameRead;
        bool kept;
    };
    const qsizetype most = WorldDocument::kLongestName;
    const QString longest(most, QLatin1Char('n'));
    const QString film = QStringLiteral("🎬");
    const std::vector<Row> rows = {
        {"at the bound", longest, longest, longest, longest, false},
        {"a scene name one longer", longest + QLatin1Char('x'), QStringLiteral("In"), longest, QStringLiteral("In"),
         true},
        {"an input name far longer", QStringLiteral("S"), QString(50 * most, QLatin1Char('i')), QStringLiteral("S"),
         QString(most, QLatin1Char('i')), true},
        // A character outside the basic plane across the bound is left out whole.
        {"a pair across the bound", QString(most - 1, QLatin1Char('n')) + film, QStringLiteral("In"),
         QString(most - 1, QLatin1Char('n')), QStringLiteral("In"), true},
        // A letter is kept with its marks or left out with them, a flag whole.
        {"a combining mark across the bound", QString(most - 1, QLatin1Char('n')) + QStringLiteral("e\u0301"),
         QStringLiteral("In"), QString(most - 1, QLatin1Char('n')), QStringLiteral("In"), true},
        {"marks across the bound", QString(most - 2, QLatin1Char('n')) + QStringLiteral("a\u0308\u0301x"),
         QStringLiteral("In"), QString(most - 2, QLatin1Char('n')), QStringLiteral("In"), true},
        {"a mark just inside the bound", QString(most - 2, QLatin1Char('n')) + QStringLiteral("e\u0301x"),
         QStringLiteral("In"), QString(most - 2, QLatin1Char('n')) + QStringLiteral("e\u0301"), QStringLiteral("In"),
         true},
        {"a flag across the bound", QStringLiteral("S"),
         QString(most - 2, QLatin1Char('i')) + QStringLiteral("\U0001F1EB\U0001F1F7"), QStringLiteral("S"),
         QString(most - 2, QLatin1Char('i')), true},
        {"one letter under more marks than a name holds", QStringLiteral("e") + QString(2 * most, QChar(0x0301)),
         QStringLiteral("In"), QStringLiteral("e") + QString(most - 1, QChar(0x0301)), QStringLiteral("In"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(folder()).removeRecursively();
        makeFolder();
        const QByteArray original = documentOf(2, row.sceneName, row.inputName);
        writeFile(file(), original);
        const WorldLoadResult loaded = WorldDocument::load();
        ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded);
        for (const Scene& scene : loaded.state->scenes.scenes)
            EXPECT_EQ(scene.name, row.sceneNameRead);
        EXPECT_EQ(loaded.state->scenes.scenes.front().streams.front()->name(), row.inputNameRead);
        EXPECT_EQ(loaded.keptOriginalAt.has_value(), row.kept);
        if (loaded.keptOriginalAt) {
            EXPECT_EQ(readFile(*loaded.keptOriginalAt), original);
        }
    }
}

// With no copy possible (no room for it), the document read is used but nothing may be saved over it this run.
TEST_F(Document, ADocumentNotReadWholeThatCannotBeKeptBesideStopsSaving) {
    makeFolder();
    const QByteArray original(R"({"scenes": {"scenes": []}, "future": {"key": 1}})");
    writeFile(file(), original);
    StoreLog log;
    WorldLoadResult loaded;
    {
        const FileSizeLimit limit(8);
        loaded = WorldDocument::load();
    }
    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::loaded);
    EXPECT_FALSE(loaded.keptOriginalAt.has_value());
    EXPECT_FALSE(loaded.keepError.isEmpty());
    EXPECT_FALSE(loaded.autosaveAllowed());
    EXPECT_EQ(readFile(file()), original);
    EXPECT_TRUE(besides().isEmpty()) << "a partial copy is removed";
    EXPECT_EQ(log.startingWith("The settings at ").size(), 1u);
}

struct NotAnObject {
    const char* name;
    QByteArray bytes;
};
void PrintTo(const NotAnObject& document, std::ostream* os) { *os << document.name; }

class NotAnObjectDocument : public Document, public ::testing::WithParamInterface<NotAnObject> {};

TEST_P(NotAnObjectDocument, IsMovedAsideAndNeverOverwritten) {
    const QByteArray original = GetParam().bytes;
    makeFolder();
    writeFile(file(), original);
    StoreLog log;

    const WorldLoadResult loaded = WorldDocument::load();

    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::movedAside);
    EXPECT_TRUE(loaded.autosaveAllowed());
    EXPECT_FALSE(loaded.state.has_value());
    EXPECT_FALSE(loaded.error.isEmpty());
    ASSERT_TRUE(loaded.movedAsideTo.has_value());
    EXPECT_EQ(QFileInfo(*loaded.movedAsideTo).absolutePath(), folder());
    EXPECT_TRUE(QFileInfo(*loaded.movedAsideTo).fileName().startsWith(QStringLiteral("settings.unreadable-")));
    EXPECT_EQ(readFile(*loaded.movedAsideTo), original);
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_EQ(log.count("The settings at "), 1);

    // The save that follows writes a new document beside the old one.
    const WorldState state(SceneList({sceneNamed(QStringLiteral("New"))}));
    state.saveToAppStorage();
    EXPECT_EQ(WorldState::loadFromAppStorage(), state);
    EXPECT_EQ(readFile(*loaded.movedAsideTo), original);

    // A second bad document in the same second gets a name of its own.
    writeFile(file(), original);
    const WorldLoadResult again = WorldDocument::load();
    ASSERT_EQ(again.outcome, WorldLoadOutcome::movedAside);
    EXPECT_NE(*again.movedAsideTo, *loaded.movedAsideTo);
    EXPECT_EQ(readFile(*again.movedAsideTo), original);
    EXPECT_EQ(readFile(*loaded.movedAsideTo), original);
    EXPECT_EQ(besides().size(), 2);
}

TEST_P(NotAnObjectDocument, MakesLoadingFromAppStorageFailAsAMissingFileDoes) {
    makeFolder();
    writeFile(file(), GetParam().bytes);
    try {
        WorldState::loadFromAppStorage();
        ADD_FAILURE() << "no error";
    } catch (const WorldState::StateErrors& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Could not find settings: ") + file());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, NotAnObjectDocument,
    ::testing::Values(NotAnObject{"ZeroLength", QByteArray()},
                      NotAnObject{"OnlySpaces", QByteArray(" \n\t\n")},
                      NotAnObject{"EmptyArray", QByteArray("[]")},
                      NotAnObject{"Truncated", QByteArray(R"({"scenes": {"scenes": [{"name": "A")")},
                      NotAnObject{"Array", QByteArray(R"([{"scenes": {}}])")},
                      NotAnObject{"Null", QByteArray("null")},
                      NotAnObject{"OnlyAByteOrderMark", QByteArray("\xEF\xBB\xBF")},
                      NotAnObject{"Binary", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)},
                      NotAnObject{"TooDeep", QByteArray(4000, '[') + QByteArray(4000, ']')},
                      // An object padded with zeros, as a file system can leave a file after a crash.
                      NotAnObject{"ObjectThenNulBytes", QByteArray(R"({"scenes": {}})") + QByteArray(16, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

// When no name beside it is free, a document that is not a JSON object stays where it is, as it is, and saving
// stays off: it is never replaced unread.
TEST_F(Document, ADocumentThatCannotBeMovedAsideIsLeftAloneAndSavingStaysOff) {
    makeFolder();
    writeFile(file(), "not JSON");
    // Every name the next seconds could give is taken (links to nothing, which a rename never replaces): the load
    // stamps the name with the wall clock, which a loaded machine may move on by seconds before it does.
    constexpr int kSecondsTaken = 30;
    const QDateTime now = QDateTime::currentDateTime();
    for (int second = 0; second < kSecondsTaken; ++second) {
        const QString base = folder() + QStringLiteral("/settings.unreadable-") +
                             now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/nowhere"), base + QStringLiteral(".json")));
        for (int attempt = 2; attempt <= 100; ++attempt)
            ASSERT_TRUE(QFile::link(QStringLiteral("/nowhere"), base + QLatin1Char('-') + QString::number(attempt) +
                                                                     QStringLiteral(".json")));
    }
    const QStringList before = testing_support::everythingUnder(home.path());
    StoreLog log;

    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_LT(now.secsTo(QDateTime::currentDateTime()), kSecondsTaken - 1) << "the load came after the names taken";

    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::unreadable);
    EXPECT_FALSE(loaded.autosaveAllowed());
    EXPECT_FALSE(loaded.movedAsideTo.has_value());
    EXPECT_FALSE(loaded.state.has_value());
    EXPECT_TRUE(loaded.error.contains(QStringLiteral("moving it aside failed"))) << loaded.error.toStdString();
    EXPECT_EQ(log.count("The settings at "), 1);
    EXPECT_EQ(readFile(file()), QByteArray("not JSON"));
    EXPECT_EQ(testing_support::everythingUnder(home.path()), before);
}

// Something at the document's path that cannot be read. A link that leads nowhere (its disk not mounted yet, its
// synchronised folder not there yet) is no first run: the document may be there later, and must not be replaced
// by a new one then.
enum class Unreadable { noPermission, folder, fifo, danglingLink, danglingFolderLink };
void PrintTo(Unreadable form, std::ostream* os) { *os << static_cast<int>(form); }

class UnreadableDocument : public Document, public ::testing::WithParamInterface<Unreadable> {
protected:
    // False (and the test skipped) when this process can read it all the same.
    bool make() {
        makeFolder();
        switch (GetParam()) {
        case Unreadable::noPermission: {
            writeFile(file(), R"({"scenes": {}})");
            ::chmod(QFile::encodeName(file()).constData(), 0);
            const int fd = ::open(QFile::encodeName(file()).constData(), O_RDONLY);
            if (fd >= 0) {
                ::close(fd);
                return false;
            }
            return true;
        }
        case Unreadable::folder:
            return QDir().mkpath(file() + QStringLiteral("/inside"));
        case Unreadable::fifo:
            return ::mkfifo(QFile::encodeName(file()).constData(), 0600) == 0;
        case Unreadable::danglingLink:
            return QFile::link(home.filePath(QStringLiteral("not-mounted/settings.json")), file());
        case Unreadable::danglingFolderLink:
            return QDir(folder()).removeRecursively() &&
                   QFile::link(home.filePath(QStringLiteral("not-mounted/vidmix")), folder());
        }
        return false;
    }

    // Kind and size of what is at the path, and all that the home folder holds, as the user left them.
    QString fingerprint() const {
        struct stat status {};
        if (::lstat(QFile::encodeName(file()).constData(), &status) != 0)
            return QStringLiteral("missing ") + testing_support::everythingUnder(home.path()).join(QLatin1Char(','));
        return QString::number(status.st_mode, 8) + QLatin1Char(' ') + QString::number(status.st_size) +
               QLatin1Char(' ') + testing_support::everythingUnder(home.path()).join(QLatin1Char(','));
    }
};

TEST_P(UnreadableDocument, IsLeftAloneAndSavingStaysOff) {
    if (!make())
        GTEST_SKIP() << "this process reads a file of mode 000 (it runs as root); the folder and FIFO cases stand in";
    const QString before = fingerprint();
    StoreLog log;

    const WorldLoadResult loaded = WorldDocument::load();

    EXPECT_EQ(loaded.outcome, WorldLoadOutcome::unreadable);
    EXPECT_FALSE(loaded.autosaveAllowed());
    EXPECT_FALSE(loaded.state.has_value());
    EXPECT_FALSE(loaded.movedAsideTo.has_value());
    EXPECT_FALSE(loaded.error.isEmpty());
    EXPECT_EQ(fingerprint(), before);
    EXPECT_THROW(WorldState::loadFromAppStorage(), WorldState::StateErrors);

    // A save that runs all the same refuses to replace it, and says so.
    QString error;
    EXPECT_FALSE(WorldDocument::save(WorldState(), &error));
    EXPECT_FALSE(error.isEmpty());
    log.clear();
    WorldState().saveToAppStorage();
    EXPECT_EQ(log.count("Could not save the settings: "), 1);
    EXPECT_EQ(fingerprint(), before);
}

// The mode-000 case above, when this process runs as root (which reads any file): the same checks as an
// unprivileged user, in a child process, over a folder that user may write to.
TEST_F(Document, AFileOfMode000IsLeftAloneForAnUnprivilegedUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: the Mode000 case runs as this user";
    constexpr uid_t kNobody = 65534;
    makeFolder();
    writeFile(file(), R"({"scenes": {}})");
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0), 0);
    for (const QString& folderOnTheWay : {home.path(), dataHome()})
        ASSERT_EQ(::chmod(QFile::encodeName(folderOnTheWay).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(folder()).constData(), kNobody, kNobody), 0);
    const QStringList before = testing_support::everythingUnder(home.path());

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(10);
        const WorldLoadResult loaded = WorldDocument::load();
        if (loaded.outcome != WorldLoadOutcome::unreadable || loaded.autosaveAllowed() || loaded.error.isEmpty())
            ::_exit(11);
        QString error;
        if (WorldDocument::save(WorldState(), &error) || error.isEmpty())
            ::_exit(12);
        ::_exit(0);
    }
    int exit = -1;
    ASSERT_EQ(::waitpid(child, &exit, 0), child);
    ASSERT_TRUE(WIFEXITED(exit)) << exit;
    EXPECT_EQ(WEXITSTATUS(exit), 0) << "10: no such user; 11: not left alone; 12: saved over it";
    EXPECT_EQ(readFile(file()), QByteArray(R"({"scenes": {}})"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0u);
    EXPECT_EQ(testing_support::everythingUnder(home.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Documents, UnreadableDocument,
                         ::testing::Values(Unreadable::noPermission, Unreadable::folder, Unreadable::fifo,
                                           Unreadable::danglingLink, Unreadable::danglingFolderLink),
                         [](const auto& info) {
                             switch (info.param) {
                             case Unreadable::noPermission:
                                 return std::string("Mode000");
                             case Unreadable::folder:
                                 return std::string("Folder");
                             case Unreadable::fifo:
                                 return std::string("Fifo");
                             case Unreadable::danglingLink:
                                 return std::string("LinkToNothing");
                             case Unreadable::danglingFolderLink:
                                 return std::string("FolderLinkToNothing");
                             }
                             return std::string("Unknown");
                         });

// ---- A document another program put at the path while the program ran

// What happens at the path after the start read it (or found nothing there).
struct Outside {
    const char* name;
    // Whether there was a document when the program started.
    bool atStart;
    std::function<void(const QString& file)> change;
    // Whether the next save keeps what it finds beside before replacing it.
    bool kept;
};
void PrintTo(const Outside& row, std::ostream* os) { *os << row.name; }

// Writes `bytes` as a new file that takes the path's place, as editors and backup tools do.
void replaceWith(const QString& file, const QByteArray& bytes) {
    const QString other = file + QStringLiteral(".other");
    writeFile(other, bytes);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
}

// Writes `bytes` over the file in place, and gives it a modification time a second later than it had: a write that
// comes after the program's, not within the same tick of the file system's clock.
void rewriteLater(const QString& file, const QByteArray& bytes) {
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
    writeFile(file, bytes);
    const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
}

class ChangedOutside : public Document, public ::testing::WithParamInterface<Outside> {};

TEST_P(ChangedOutside, IsKeptBesideBeforeASaveReplacesIt) {
    const WorldState first(SceneList({sceneNamed(QStringLiteral("First"))}));
    if (GetParam().atStart) {
        ASSERT_TRUE(WorldDocument::save(first));
    }
    WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, GetParam().atStart ? WorldLoadOutcome::loaded : WorldLoadOutcome::firstRun);
    makeFolder();
    GetParam().change(file());
    const bool there = QFileInfo::exists(file());
    const QByteArray bytes = readFile(file());
    StoreLog log;

    const WorldState next(SceneList({sceneNamed(QStringLiteral("Next"))}));
    const WorldSaveResult saved = WorldDocument::save(next, loaded.onDisk);
    ASSERT_TRUE(saved.saved) << saved.error.toStdString();
    EXPECT_EQ(WorldState::loadFromAppStorage(), next);
    if (!GetParam().kept) {
        EXPECT_FALSE(saved.keptAt.has_value());
        EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(log.lines().empty());
        return;
    }
    ASSERT_TRUE(there);
    ASSERT_TRUE(saved.keptAt.has_value());
    EXPECT_TRUE(QFileInfo(*saved.keptAt).fileName().startsWith(QStringLiteral("settings.original-")));
    EXPECT_EQ(readFile(*saved.keptAt), bytes);
    EXPECT_EQ(besides(), QStringList{*saved.keptAt});
    EXPECT_EQ(log.startingWith("The settings at ").size(), 1u);

    // The saves after it replace what they wrote, and keep nothing more.
    const WorldSaveResult again = WorldDocument::save(first, loaded.onDisk);
    ASSERT_TRUE(again.saved) << again.error.toStdString();
    EXPECT_FALSE(again.keptAt.has_value());
    EXPECT_EQ(WorldState::loadFromAppStorage(), first);
    EXPECT_EQ(besides(), QStringList{*saved.keptAt});
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ChangedOutside,
    ::testing::Values(
        Outside{"Untouched", true, [](const QString&) {}, false},
        // A sync client or a backup put back as it was: the same bytes are the same document.
        Outside{"RewrittenWithTheSameBytes", true, [](const QString& f) { rewriteLater(f, readFile(f)); }, false},
        Outside{"ReplacedWithTheSameBytes", true, [](const QString& f) { replaceWith(f, readFile(f)); }, false},
        Outside{"Removed", true, [](const QString& f) { ASSERT_TRUE(QFile::remove(f)); }, false},
        Outside{"NothingAppeared", false, [](const QString&) {}, false},
        // Whatever another program leaves there is the user's, read whole or not at all.
        Outside{"AnEmptyArray", true, [](const QString& f) { writeFile(f, "[]"); }, true},
        Outside{"AnEmptyObject", true, [](const QString& f) { writeFile(f, "{}"); }, true},
        Outside{"ZeroLength", true, [](const QString& f) { writeFile(f, QByteArray()); }, true},
        Outside{"Truncated", true,
                [](const QString& f) {
                    const QByteArray whole = readFile(f);
                    writeFile(f, whole.left(whole.size() / 2));
                },
                true},
        Outside{"WrongTypes", true, [](const QString& f) { writeFile(f, R"({"scenes": 3, "ui": [], "render": "x"})"); },
                true},
        Outside{"AnotherWorkspaceOfTheSameSize", true,
                [](const QString& f) { rewriteLater(f, readFile(f).replace("First", "Other")); },
                true},
        Outside{"AnotherWorkspaceInItsPlace", true,
                [](const QString& f) {
                    replaceWith(f, *WorldDocument::write(WorldState(SceneList({sceneNamed(QStringLiteral("Other"))}))));
                },
                true},
        // A first run: a document that appears after the start found none.
        Outside{"AnEmptyArrayAfterAFirstRun", false, [](const QString& f) { writeFile(f, "[]"); }, true},
        Outside{"AWorkspaceAfterAFirstRun", false,
                [](const QString& f) { writeFile(f, *WorldDocument::write(WorldState())); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With no room for the copy, what another program put there stays as it is: the save fails, and is told.
TEST_F(Document, ADocumentChangedOutsideThatCannotBeKeptIsNotReplaced) {
    ASSERT_TRUE(WorldDocument::save(WorldState(SceneList({sceneNamed(QStringLiteral("First"))}))));
    WorldLoadResult loaded = WorldDocument::load();
    const QByteArray theirs = *WorldDocument::write(WorldState(SceneList({sceneNamed(QStringLiteral("Theirs"))})));
    replaceWith(file(), theirs);
    WorldSaveResult saved;
    {
        const FileSizeLimit limit(8);
        saved = WorldDocument::save(WorldState(), loaded.onDisk);
    }
    EXPECT_FALSE(saved.saved);
    EXPECT_TRUE(saved.error.contains(QStringLiteral("changed by another program"))) << saved.error.toStdString();
    EXPECT_EQ(readFile(file()), theirs);
    EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
}

// A document another program puts at the path while a save is under way (after the save looked at what was there,
// before its new document takes the place) is kept beside as one put there earlier is; a removal then is no
// document to keep.
TEST_F(Document, ADocumentChangedOutsideWhileASaveIsUnderWayIsKeptBeside) {
    const WorldState first(SceneList({sceneNamed(QStringLiteral("First"))}));
    const QByteArray theirs = *WorldDocument::write(WorldState(SceneList({sceneNamed(QStringLiteral("Theirs"))})));
    struct Row {
        const char* name;
        bool atStart;
        std::function<void(const QString& file)> change;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"replaced", true, [&](const QString& f) { replaceWith(f, theirs); }, true},
        {"rewritten in place", true, [&](const QString& f) { rewriteLater(f, theirs); }, true},
        {"put there after a first run", false, [&](const QString& f) { writeFile(f, theirs); }, true},
        {"removed", true, [](const QString& f) { ASSERT_TRUE(QFile::remove(f)); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(folder()).removeRecursively());
        if (row.atStart) {
            ASSERT_TRUE(WorldDocument::save(first));
        }
        WorldLoadResult loaded = WorldDocument::load();
        makeFolder();
        beforeDataSync = [&] { row.change(file()); };
        const WorldState next(SceneList({sceneNamed(QStringLiteral("Next"))}));
        const WorldSaveResult saved = WorldDocument::save(next, loaded.onDisk);
        EXPECT_FALSE(beforeDataSync) << "the save flushed no new document";
        beforeDataSync = nullptr;
        ASSERT_TRUE(saved.saved) << saved.error.toStdString();
        EXPECT_EQ(WorldState::loadFromAppStorage(), next);
        if (!row.kept) {
            EXPECT_FALSE(saved.keptAt.has_value());
            EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
            continue;
        }
        ASSERT_TRUE(saved.keptAt.has_value());
        EXPECT_TRUE(QFileInfo(*saved.keptAt).fileName().startsWith(QStringLiteral("settings.original-")));
        EXPECT_EQ(readFile(*saved.keptAt), theirs);
        EXPECT_EQ(besides(), QStringList{*saved.keptAt});

        // The next save replaces what this one wrote, and keeps nothing more.
        const WorldSaveResult again = WorldDocument::save(first, loaded.onDisk);
        ASSERT_TRUE(again.saved) << again.error.toStdString();
        EXPECT_FALSE(again.keptAt.has_value());
        EXPECT_EQ(besides(), QStringList{*saved.keptAt});
    }
}

// ---- What a save leaves on disk

TEST_F(Document, ANewDocumentIsPrivateAndAReplacedOneKeepsItsMode) {
    const auto modeOf = [](const QString& path) {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    };
    const mode_t savedMask = ::umask(022);
    const bool saved = WorldDocument::save(WorldState());
    ::umask(savedMask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(modeOf(file()), 0600);

    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0640), 0);
    ASSERT_TRUE(WorldDocument::save(WorldState(SceneList({sceneNamed(QStringLiteral("A"))}))));
    EXPECT_EQ(modeOf(file()), 0640);
    EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
}

// The quit saves what the autosave has usually just written: the same bytes over this program's own document,
// untouched since, are not written again (a durable replace of megabytes while the user waits for the end), and
// any other save still replaces the file.
TEST_F(Document, TheSameBytesOverItsOwnUntouchedDocumentAreNotWrittenAgain) {
    const auto inode = [this] {
        struct stat status {};
        return ::stat(QFile::encodeName(file()).constData(), &status) == 0 ? std::uint64_t(status.st_ino) : 0;
    };
    const WorldState state(SceneList({sceneNamed(QStringLiteral("Kept")), sceneNamed(QStringLiteral("Also"))}));
    ASSERT_TRUE(WorldDocument::save(state));
    WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded);
    const QByteArray bytes = readFile(file());

    // As loaded, then as the autosave left it: nothing to write either time.
    const std::uint64_t first = inode();
    for (int save = 0; save < 2; ++save) {
        const WorldSaveResult saved = WorldDocument::save(state, loaded.onDisk);
        ASSERT_TRUE(saved.saved) << saved.error.toStdString();
        EXPECT_EQ(inode(), first) << "save " << save << " wrote the same bytes again";
    }
    EXPECT_EQ(readFile(file()), bytes);

    // Another state is written.
    const WorldState other(SceneList({sceneNamed(QStringLiteral("Other"))}));
    ASSERT_TRUE(WorldDocument::save(other, loaded.onDisk).saved);
    EXPECT_NE(inode(), first);
    EXPECT_EQ(WorldState::loadFromAppStorage(), other);

    // The same bytes over a file another program has written since (the same text, later): written, as ever.
    rewriteLater(file(), readFile(file()));
    const std::uint64_t rewritten = inode();
    ASSERT_TRUE(WorldDocument::save(other, loaded.onDisk).saved);
    EXPECT_NE(inode(), rewritten);
    EXPECT_EQ(WorldState::loadFromAppStorage(), other);
    EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
}

// The same bytes over its own document are written when the file only looks untouched: other bytes of the same size
// under the time it had (a write within one tick of a coarse clock, a time put back by a backup tool, a reused
// inode) are another program's, kept beside and replaced; and a save of the same bytes is told done only once they
// and their folder are on the disk, also when the last save's flush failed.
TEST_F(Document, TheSameBytesAreSavedWhenTheFileOnlyLooksUntouchedOrIsNotOnTheDiskYet) {
    const WorldState first(SceneList({sceneNamed(QStringLiteral("First"))}));
    const WorldState mine(SceneList({sceneNamed(QStringLiteral("Mine"))}));
    // The same size as mine: only the bytes differ.
    const QByteArray theirs = *WorldDocument::write(WorldState(SceneList({sceneNamed(QStringLiteral("Ours"))})));
    // In place, the inode, size and time left as they were.
    const auto rewriteUnseen = [](const QString& f, const QByteArray& bytes) {
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &status), 0);
        writeFile(f, bytes);
        const timespec times[2] = {status.st_atim, status.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(f).constData(), times, 0), 0);
    };
    struct Row {
        const char* name;
        // Run after mine was saved once, before it is saved again.
        std::function<void(const QString& file)> between;
        bool savedAgain;
        // What the path holds then, and whether what was there is kept beside.
        bool mineThere;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"untouched", [](const QString&) {}, true, true, false},
        {"other bytes, same size and time", [&](const QString& f) { rewriteUnseen(f, theirs); }, true, true, true},
        {"the same bytes put back, same time", [&](const QString& f) { rewriteUnseen(f, readFile(f)); }, true, true,
         false},
        {"removed", [](const QString& f) { ASSERT_TRUE(QFile::remove(f)); }, true, true, false},
        {"cut short", [](const QString& f) { writeFile(f, readFile(f).left(10)); }, true, true, true},
        {"replaced by another file", [&](const QString& f) { replaceWith(f, theirs); }, true, true, true},
        {"made read-only", [](const QString& f) { ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0400), 0); },
         true, true, false},
        {"its data cannot be flushed", [](const QString&) { dataSyncFails = EIO; }, false, true, false},
        {"its folder cannot be flushed", [](const QString&) { folderSyncFails = EIO; }, false, true, false},
    };
    ASSERT_EQ(theirs.size(), WorldDocument::write(mine)->size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(folder()).removeRecursively());
        ASSERT_TRUE(WorldDocument::save(first));
        WorldLoadResult loaded = WorldDocument::load();
        ASSERT_TRUE(WorldDocument::save(mine, loaded.onDisk).saved);
        row.between(file());
        const QByteArray there = readFile(file());
        const WorldSaveResult again = WorldDocument::save(mine, loaded.onDisk);
        dataSyncFails = 0;
        folderSyncFails = 0;
        EXPECT_EQ(again.saved, row.savedAgain) << again.error.toStdString();
        if (row.mineThere) {
            EXPECT_EQ(readFile(file()).toStdString(), WorldDocument::write(mine)->toStdString());
        }
        EXPECT_EQ(again.keptAt.has_value(), row.kept);
        if (row.kept && again.keptAt) {
            EXPECT_EQ(readFile(*again.keptAt), there);
        }
        EXPECT_EQ(besides().size(), row.kept ? 1 : 0) << besides().join(QLatin1Char(' ')).toStdString();
    }
}

// A save whose folder could not be flushed is not told done, and neither is the same save tried again while it
// still cannot be; once it can, it is.
TEST_F(Document, ASaveWhoseFolderFlushFailedIsNotDoneUntilItIsFlushed) {
    ASSERT_TRUE(WorldDocument::save(WorldState(SceneList({sceneNamed(QStringLiteral("First"))}))));
    WorldLoadResult loaded = WorldDocument::load();
    const WorldState next(SceneList({sceneNamed(QStringLiteral("Next"))}));
    folderSyncFails = EIO;
    const WorldSaveResult failed = WorldDocument::save(next, loaded.onDisk);
    const WorldSaveResult retried = WorldDocument::save(next, loaded.onDisk);
    folderSyncFails = 0;
    EXPECT_FALSE(failed.saved);
    EXPECT_FALSE(retried.saved) << "told done while its folder was never flushed";
    const WorldSaveResult flushed = WorldDocument::save(next, loaded.onDisk);
    EXPECT_TRUE(flushed.saved) << flushed.error.toStdString();
    EXPECT_EQ(WorldState::loadFromAppStorage(), next);
    EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
}

// A document kept elsewhere behind a link (a folder of dotfiles): the save replaces the file the link leads to, and
// the link stays.
TEST_F(Document, ASaveThroughALinkReplacesWhatItLeadsTo) {
    const QString elsewhere = home.filePath(QStringLiteral("dotfiles/workspace.json"));
    testing_support::writeFile(elsewhere, *WorldDocument::write(WorldState()));
    makeFolder();
    ASSERT_TRUE(QFile::link(elsewhere, file()));
    WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded);

    const WorldState state(SceneList({sceneNamed(QStringLiteral("Linked"))}));
    const WorldSaveResult saved = WorldDocument::save(state, loaded.onDisk);
    ASSERT_TRUE(saved.saved) << saved.error.toStdString();
    EXPECT_FALSE(saved.keptAt.has_value());
    EXPECT_TRUE(QFileInfo(file()).isSymLink());
    EXPECT_EQ(WorldDocument::read(readFile(elsewhere)).state, state);
    EXPECT_EQ(testing_support::everythingUnder(QFileInfo(elsewhere).path()), QStringList{elsewhere});
}

// A kill between writing the new file and its taking the document's place leaves it beside: the next start removes
// it, and nothing else of that name that is not a file.
TEST_F(Document, TheNextLoadRemovesWhatASaveCutShortLeft) {
    ASSERT_TRUE(WorldDocument::save(WorldState()));
    const QString left = folder() + QLatin1Char('/') + QLatin1String(WorldDocument::kSavingPrefix) + QStringLiteral("a1B2c3");
    writeFile(left, "{\"scenes\"");
    const QString link = folder() + QLatin1Char('/') + QLatin1String(WorldDocument::kSavingPrefix) + QStringLiteral("link");
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("elsewhere")), link));
    StoreLog log;
    EXPECT_EQ(WorldDocument::load().outcome, WorldLoadOutcome::loaded);
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(besides(), QStringList{link});
    EXPECT_EQ(log.count("Removed "), 1);
}

TEST_F(Document, AFailingWriteKeepsThePreviousDocument) {
    const WorldState first(SceneList({sceneNamed(QStringLiteral("First"))}));
    ASSERT_TRUE(WorldDocument::save(first));
    const QByteArray saved = readFile(file());
    ASSERT_GT(saved.size(), 64);

    WorldState bigger = first;
    bigger.scenes.scenes.push_back(sceneNamed(QStringLiteral("Second")));
    StoreLog log;
    {
        const FileSizeLimit limit(64);
        bigger.saveToAppStorage();
    }
    EXPECT_EQ(log.count("Could not save the settings: "), 1);
    EXPECT_EQ(readFile(file()), saved);
    EXPECT_EQ(WorldState::loadFromAppStorage(), first);
    EXPECT_TRUE(besides().isEmpty()) << besides().join(QLatin1Char(' ')).toStdString();
}

TEST_F(Document, AStateWithoutTextIsAFailedSave) {
    const WorldState first(SceneList({sceneNamed(QStringLiteral("First"))}));
    ASSERT_TRUE(WorldDocument::save(first));
    const QByteArray saved = readFile(file());

    struct Row {
        const char* name;
        std::function<void(WorldState&)> change;
    };
    const std::vector<Row> rows = {
        {"a NaN rate", [](WorldState& s) { s.renderSettings.setTargetFrameRate(std::numeric_limits<double>::quiet_NaN()); }},
        {"an infinite frame side",
         [](WorldState& s) { s.renderSettings.setTargetFrameSize(QSizeF(std::numeric_limits<double>::infinity(), 1)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorldState state = first;
        row.change(state);
        EXPECT_FALSE(WorldDocument::write(state).has_value());
        StoreLog log;
        state.saveToAppStorage();
        EXPECT_EQ(log.count("Could not save the settings: "), 1);
        EXPECT_EQ(readFile(file()), saved);
    }
}

TEST_F(Document, TheRoundTripProgramPrintsWhatTheWriterWrites) {
    const QString attachment = home.filePath(QStringLiteral("talk.pdf"));
    writeFile(attachment, "%PDF-1.4\n");
    const QByteArray written = *WorldDocument::write(fullState(attachment));
    // Compact, with a byte-order mark and a key of its own: what comes back is the writer's form.
    const QString input = home.filePath(QStringLiteral("in.json"));
    QByteArray compact = QByteArray("\xEF\xBB\xBF") +
                         QByteArray::fromStdString(Json::parse(written.toStdString()).dump()).replace("{\"scenes\"", "{\"x\":1,\"scenes\"");
    writeFile(input, compact);

    QProcess program;
    // Off the audio server: identifiers are written back as given whether or not they name a device, and the
    // audio client's own threads are nothing this program is about.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/native"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SETTINGS_ROUND_TRIP), {input});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QByteArray printed = program.readAllStandardOutput();
    const QByteArray expected = *WorldDocument::write(WorldDocument::read(compact).state);
    EXPECT_EQ(printed, expected);

    writeFile(input, "[]");
    program.start(QStringLiteral(SETTINGS_ROUND_TRIP), {input});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_NE(program.exitCode(), 0);
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());

    // A file whose reading fails (its own memory from address 0, which is never mapped) is a read error, not a
    // document.
    program.start(QStringLiteral(SETTINGS_ROUND_TRIP), {QStringLiteral("/proc/self/mem")});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(program.readAllStandardError().startsWith("cannot read /proc/self/mem: "));
}

} // namespace
