// Reading and writing the "scenes" object of "settings.json": 100 scenes of 8 inputs each, one of every stream
// kind per scene. Goal: each under 20 ms on one core. Reading opens no media file (the streams read their files
// at the first use of a value they give); BM_ReadScenesThenSourceFiles shows the cost of those reads as well.
// BM_ReadScreenScenes reads 100 screen inputs against the real screen list (run under an X server:
// `scripts/test-services build/bench/bench/DocumentBench`); BM_ReadScenesWithMissingFiles reads 120 application
// inputs whose files are gone. Both have the same 20 ms goal.
//
// The whole "settings.json" through the application's file code, in a data folder of the benchmark's own:
// LoadSettings100Scenes loads the same 100 scenes with the "ui", "recording" and "render" objects beside them;
// SaveSettings100Scenes saves that state, timed without the atomic commit (writing, syncing and replacing the
// file, which is the disk's), reported as the counter commit_ms; LoadSettings100Screens loads 100 screen inputs
// against the real screen list (under an X server). Goal: each under 20 ms on one core, commit aside; a load under
// 40 ms, as it also writes the state read once, to tell whether a save would keep all the document holds (the work
// of the first save, which comes a tenth of a second later).
//
// At the document's bounds (WorldDocument.h), with a bare parse of the same bytes beside each as the counter
// parse_ms (its ratio to the load survives a busy machine): LoadSettingsMostScenes loads the most scenes opened, each
// with a name of the longest length and one window input; LoadSettingsTooManyScenes refuses one scene more, in
// about the time of the parse; LoadSettingsLongName loads a document of the largest size holding one name, which is
// cut, with the copy of the original kept beside (removed, untimed, after each load). Goal: each under 1 s on one
// core, so that the start (which shows one tile per scene) stays within seconds. AutosaveMostScenes: see there.

#include "app/Model/Store/DocumentAutosave.h"
#include "app/Model/Store/WorldDocument.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Scene/SceneDocument.h"
#include "MBWVideo2/Model/Serialization/ScreenTransform.h"
#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"
#include "Platform/WindowServer/ScreenList.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using mbw::Json;

constexpr int kScenes = 100;
constexpr int kInputsPerScene = 8;

std::string uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::string jsonText(const Json& value) {
    return value.dump();
}

// The files the streams name, so that bookmarks resolve and still pictures have an extension to look at.
struct BenchFiles {
    QTemporaryDir folder;
    QString picture;
    QString movie;
    QString document;
    std::string bookmarkData;

    BenchFiles() {
        picture = folder.filePath(QStringLiteral("picture.png"));
        movie = folder.filePath(QStringLiteral("movie.mov"));
        document = folder.filePath(QStringLiteral("notes.txt"));
        for (const QString& path : {picture, movie, document}) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                std::abort();
        }
        const mbw::BookmarkedURL bookmark(QUrl::fromLocalFile(document));
        const QByteArray data = bookmark.data().value_or(QByteArray());
        bookmarkData = jsonText(Json(data.toBase64().toStdString()));
    }
};

Json base(const std::string& name, int index) {
    return Json{{"name", name},
                {"id", uuidText()},
                {"offset", "[" + std::to_string(0.01 * index) + ",-0.25]"},
                {"scale", "[0.5,0.5]"},
                {"connected", "true"}};
}

Json visible(const std::string& name, int index) {
    Json object = base(name, index);
    object["size"] = "[1280,720]";
    object["backingScale"] = 1.0;
    return object;
}

Json video(const std::string& name, int index) {
    Json object = visible(name, index);
    object["wantedFps"] = 30.0;
    object["autoPlay"] = false;
    return object;
}

Json windowPayload(const std::string& name, int index) {
    Json object = video(name, index);
    object["descriptor"] = Json{{"mode", 1}, {"app", "Terminal"}, {"title", "build"}, {"updateContinuously", false}};
    object["highlightWhenCapturing"] = true;
    return object;
}

Json appPayload(const std::string& name, int index, const BenchFiles& files) {
    Json object = windowPayload(name, index);
    object["app"] = Json{{"bookmark", Json{{"data", files.bookmarkData}}}, {"bundle", "org.gnome.TextEditor"}};
    object["openOnStart"] = true;
    object["closeOnLeave"] = false;
    return object;
}

Json item(const char* type, Json payload) {
    return Json{{"type", type}, {"payload", std::move(payload)}};
}

// The "scenes" object: every scene holds one stream of each of the eight kinds.
QByteArray benchDocument(const BenchFiles& files) {
    Json scenes = Json::array();
    for (int s = 0; s < kScenes; ++s) {
        Json inputs = Json::array();
        Json still = visible("Picture", s);
        still["url"] = jsonText(Json(QUrl::fromLocalFile(files.picture).toString().toStdString()));
        inputs.push_back(item("StaticImageStream", still));
        inputs.push_back(item("WindowStream", windowPayload("Terminal", s)));
        inputs.push_back(item("AppStream", appPayload("Notes", s, files)));
        inputs.push_back(item("URLStream", appPayload("Web page", s, files)));
        Json screen = video("Screen", s);
        screen["screen"] = Json{{"name", "screen 0"}, {"frame", "[[0,0],[1920,1080]]"}, {"screenNumber", 1},
                                {"modelNumber", 2}, {"serialNumber", 3}, {"vendorNumber", 4}};
        inputs.push_back(item("AVFScreenStream", screen));
        Json camera = video("Camera", s);
        camera["deviceID"] = "usb-0000:00:14.0-1";
        camera["flags"] = 1;
        inputs.push_back(item("AVFVideoCaptureDeviceStream", camera));
        Json microphone = base("Microphone", s);
        microphone["volume"] = 0.75;
        microphone["deviceID"] = "alsa_input.pci-0000_00_1f.3.analog-stereo";
        inputs.push_back(item("AVFAudioCaptureDeviceStream", microphone));
        Json movie = video("Movie", s);
        movie["url"] = jsonText(Json(QUrl::fromLocalFile(files.movie).toString().toStdString()));
        inputs.push_back(item("AVFURLAssetStream", movie));

        const auto first = inputs[0]["payload"]["id"].get<std::string>();
        scenes.push_back(Json{{"id", uuidText()},
                              {"name", "Scene " + std::to_string(s)},
                              {"offsetOnDesk", "[" + std::to_string(310 * (s % 10)) + "," + std::to_string(195 * (s / 10)) + "]"},
                              {"selected", first},
                              {"inputs", std::move(inputs)}});
    }
    const auto selected = scenes[0]["id"].get<std::string>();
    const std::string text = Json{{"scenes", std::move(scenes)}, {"selectedID", selected}, {"showSelectedOnDesk", false}}.dump(2);
    return QByteArray::fromStdString(text);
}

struct Fixture {
    BenchFiles files;
    QByteArray document;
    mbw::SceneList list;

    Fixture() : document(benchDocument(files)) {
        const auto read = mbw::SceneDocument::read(document);
        if (!read.parsed || read.sceneList.scenes.size() != std::size_t(kScenes))
            std::abort();
        std::size_t streams = 0;
        for (const auto& scene : read.sceneList.scenes)
            streams += scene.streams.size();
        // Every kind must be registered and readable, or the figures would measure less than they claim.
        if (streams != std::size_t(kScenes * kInputsPerScene)) {
            std::fprintf(stderr, "DocumentBench: %zu of %d streams were read; a stream kind is missing\n", streams,
                         kScenes * kInputsPerScene);
            std::abort();
        }
        list = read.sceneList;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_ReadScenes(benchmark::State& state) {
    const QByteArray& document = fixture().document;
    for (auto _ : state) {
        auto read = mbw::SceneDocument::read(document);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * document.size());
}
BENCHMARK(BM_ReadScenes)->Unit(benchmark::kMillisecond);

void BM_ReadScenesThenSourceFiles(benchmark::State& state) {
    const QByteArray& document = fixture().document;
    for (auto _ : state) {
        auto read = mbw::SceneDocument::read(document);
        for (const auto& scene : read.sceneList.scenes)
            for (const auto& stream : scene.streams)
                if (const auto* visible = dynamic_cast<const mbw::BaseVisibleImpl*>(stream.get()))
                    visible->readDeferredSourceValues();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadScenesThenSourceFiles)->Unit(benchmark::kMillisecond);

void BM_WriteScenes(benchmark::State& state) {
    const mbw::SceneList& list = fixture().list;
    for (auto _ : state) {
        QByteArray bytes = mbw::SceneDocument::write(list);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_WriteScenes)->Unit(benchmark::kMillisecond);

QByteArray oneInputPerScene(int scenes, const std::function<Json(int)>& input) {
    Json list = Json::array();
    for (int s = 0; s < scenes; ++s)
        list.push_back(Json{{"id", uuidText()}, {"name", "Scene " + std::to_string(s)}, {"offsetOnDesk", "[0,0]"},
                            {"inputs", Json::array({input(s)})}});
    return QByteArray::fromStdString(Json{{"scenes", std::move(list)}, {"showSelectedOnDesk", false}}.dump(2));
}

// The real screen list needs the application object on the X server's platform, made before the list is first
// asked for.
bool realScreenList() {
    static const bool ready = [] {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return false;
        static int argc = 1;
        static char name[] = "DocumentBench";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "xcb");
        new QGuiApplication(argc, argv); // kept for the life of the process
        platform::ScreenList::setCurrent(nullptr);
        return !platform::ScreenList::current()->screens().empty();
    }();
    return ready;
}

void BM_ReadScreenScenes(benchmark::State& state) {
    if (!realScreenList()) {
        state.SkipWithError("needs an X server with a screen (DISPLAY)");
        return;
    }
    // Every input names the first display as it is now, so each is matched in full.
    const Json display = mbw::screenInfoToJSON(mbw::ScreenInfo(platform::ScreenList::current()->screens().front()));
    const QByteArray document = oneInputPerScene(kScenes, [&](int s) {
        Json screen = video("Screen", s);
        screen["screen"] = display;
        return item("AVFScreenStream", screen);
    });
    for (auto _ : state) {
        auto read = mbw::SceneDocument::read(document);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadScreenScenes)->Unit(benchmark::kMillisecond);

void BM_ReadScenesWithMissingFiles(benchmark::State& state) {
    constexpr int kInputs = 120;
    QTemporaryDir folder;
    std::vector<std::string> bookmarks;
    for (int i = 0; i < kInputs; ++i) {
        const QString path = folder.filePath(QStringLiteral("gone %1.txt").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.close();
        const mbw::BookmarkedURL bookmark(QUrl::fromLocalFile(path));
        bookmarks.push_back(jsonText(Json(bookmark.data().value_or(QByteArray()).toBase64().toStdString())));
        QFile::remove(path);
    }
    const QByteArray document = oneInputPerScene(kInputs, [&](int s) {
        Json app = windowPayload("Notes", s);
        app["app"] = Json{{"bookmark", Json{{"data", bookmarks[std::size_t(s)]}}}, {"bundle", "org.gnome.TextEditor"}};
        return item("AppStream", app);
    });
    for (auto _ : state) {
        auto read = mbw::SceneDocument::read(document);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadScenesWithMissingFiles)->Unit(benchmark::kMillisecond);

// ---- The whole document through the application's file code

// A data folder of the benchmark's own, made before the document's path is first asked for.
const QString& dataHome() {
    static QTemporaryDir folder;
    static const QString path = [] {
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path()));
        return folder.path();
    }();
    return path;
}

// The scenes object wrapped with the other three keys, as the application writes them.
QByteArray settingsDocument(const QByteArray& scenes) {
    Json document = Json::object();
    document["scenes"] = Json::parse(scenes.toStdString());
    document["ui"] = Json{{"debugMode", false}, {"presentationShowing", true}, {"scenesListShowing", true},
                          {"propertiesShowing", true}, {"recordPropertiesShowing", false}};
    document["recording"] = Json{{"selectedMicID", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
                                 {"selectedPreviewDeviceID", "alsa_output.pci-0000_00_1f.3.analog-stereo"},
                                 {"appAudio", true}};
    document["render"] = Json{{"targetFrameSize", "[1920,1080]"}, {"targetFrameRate", 30.0}};
    return QByteArray::fromStdString(document.dump(2));
}

void placeDocument(const QByteArray& bytes) {
    dataHome();
    if (!QDir().mkpath(mbw::WorldDocument::folder()))
        std::abort();
    QFile file(mbw::WorldDocument::path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

std::size_t streamCount(const mbw::WorldState& state) {
    std::size_t streams = 0;
    for (const auto& scene : state.scenes.scenes)
        streams += scene.streams.size();
    return streams;
}

// Loads the document in place and checks it is all there.
mbw::WorldState loadExpecting(std::size_t streams) {
    mbw::WorldLoadResult loaded = mbw::WorldDocument::load();
    if (loaded.outcome != mbw::WorldLoadOutcome::loaded || !loaded.state || streamCount(*loaded.state) != streams ||
        loaded.keptOriginalAt) {
        std::fprintf(stderr, "DocumentBench: the settings did not load whole: %s %s\n", qPrintable(loaded.error),
                     loaded.warnings.empty() ? "" : qPrintable(loaded.warnings.front()));
        std::abort();
    }
    return std::move(*loaded.state);
}

void LoadSettings100Scenes(benchmark::State& state) {
    placeDocument(settingsDocument(fixture().document));
    for (auto _ : state) {
        auto loaded = mbw::WorldDocument::load();
        benchmark::DoNotOptimize(loaded);
    }
    loadExpecting(std::size_t(kScenes * kInputsPerScene));
}
BENCHMARK(LoadSettings100Scenes)->Unit(benchmark::kMillisecond);

void SaveSettings100Scenes(benchmark::State& state) {
    placeDocument(settingsDocument(fixture().document));
    const mbw::WorldState world = loadExpecting(std::size_t(kScenes * kInputsPerScene));
    using Clock = std::chrono::steady_clock;
    double commitSeconds = 0;
    for (auto _ : state) {
        // The save's text alone, then the whole save: what the save adds to its text is the commit.
        const auto start = Clock::now();
        auto text = mbw::WorldDocument::write(world);
        const auto textDone = Clock::now();
        benchmark::DoNotOptimize(text);
        if (!mbw::WorldDocument::save(world))
            std::abort();
        const auto saved = Clock::now();
        const std::chrono::duration<double> textTime = textDone - start;
        const std::chrono::duration<double> saveTime = saved - textDone;
        commitSeconds += std::max(0.0, saveTime.count() - textTime.count());
        state.SetIterationTime(textTime.count());
    }
    state.counters["commit_ms"] =
        benchmark::Counter(commitSeconds * 1000.0 / double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    loadExpecting(std::size_t(kScenes * kInputsPerScene));
}
BENCHMARK(SaveSettings100Scenes)->Unit(benchmark::kMillisecond)->UseManualTime();

void LoadSettings100Screens(benchmark::State& state) {
    if (!realScreenList()) {
        state.SkipWithError("needs an X server with a screen (DISPLAY)");
        return;
    }
    const Json display = mbw::screenInfoToJSON(mbw::ScreenInfo(platform::ScreenList::current()->screens().front()));
    placeDocument(settingsDocument(oneInputPerScene(kScenes, [&](int s) {
        Json screen = video("Screen", s);
        screen["screen"] = display;
        return item("AVFScreenStream", screen);
    })));
    for (auto _ : state) {
        auto loaded = mbw::WorldDocument::load();
        benchmark::DoNotOptimize(loaded);
    }
    loadExpecting(std::size_t(kScenes));
}
BENCHMARK(LoadSettings100Screens)->Unit(benchmark::kMillisecond);

// ---- At the document's bounds

double bareParseSeconds(const QByteArray& bytes) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto value = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    benchmark::DoNotOptimize(value);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QByteArray scenesOfNames(std::size_t scenes, std::size_t nameLength, bool withInput) {
    Json list = Json::array();
    for (std::size_t s = 0; s < scenes; ++s) {
        Json inputs = Json::array();
        if (withInput)
            inputs.push_back(item("WindowStream", windowPayload("Terminal", int(s))));
        std::string name = "Scene " + std::to_string(s) + " ";
        name.resize(std::max(name.size(), nameLength), 'n');
        list.push_back(Json{{"id", uuidText()}, {"name", std::move(name)}, {"offsetOnDesk", "[0,0]"},
                            {"inputs", std::move(inputs)}});
    }
    return QByteArray::fromStdString(Json{{"scenes", std::move(list)}, {"showSelectedOnDesk", false}}.dump(2));
}

// Loads the document in place `state.iterations()` times; `check` looks at each result.
void loadRepeatedly(benchmark::State& state, const QByteArray& document,
                    const std::function<void(const mbw::WorldLoadResult&)>& check) {
    placeDocument(document);
    double parseSeconds = 0;
    for (auto _ : state) {
        auto loaded = mbw::WorldDocument::load();
        state.PauseTiming();
        check(loaded);
        parseSeconds += bareParseSeconds(document);
        state.ResumeTiming();
    }
    state.counters["parse_ms"] =
        benchmark::Counter(parseSeconds * 1000.0 / double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}

void LoadSettingsMostScenes(benchmark::State& state) {
    const QByteArray document =
        settingsDocument(scenesOfNames(mbw::WorldDocument::kMostScenes, std::size_t(mbw::WorldDocument::kLongestName),
                                       true));
    loadRepeatedly(state, document, [](const mbw::WorldLoadResult& loaded) {
        if (loaded.outcome != mbw::WorldLoadOutcome::loaded || loaded.keptOriginalAt ||
            loaded.state->scenes.scenes.size() != mbw::WorldDocument::kMostScenes)
            std::abort();
    });
}
BENCHMARK(LoadSettingsMostScenes)->Unit(benchmark::kMillisecond);

// The autosave of a large document: the main thread's part (the hand-over of the state and the screen list), timed,
// with the whole save on the autosave's queue (the check of the document there, text, write, flushing it and its
// folder, and the rename) waited for untimed and reported as save_ms. The saves follow the document as the
// program's do. Goal: the main thread's part under 5 ms on one core, as every autosave of the largest document pays
// it; save_ms is what a save of a settled edit costs the save queue, at most once per OveltaVidmixStore::kSaveDelay.
void autosaveRepeatedly(benchmark::State& state, const mbw::WorldState& world) {
    mbw::WorldDocumentOnDisk onDisk;
    if (!mbw::WorldDocument::save(world, onDisk).saved)
        std::abort();
    const auto autosave = mbw::DocumentAutosave::create([](const QString&, const QString&) { std::abort(); });
    autosave->follow(onDisk, [](const QString&, const QString&, bool) { std::abort(); });
    using Clock = std::chrono::steady_clock;
    double saveSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        autosave->save(world);
        const auto handedOver = Clock::now();
        autosave->flush();
        saveSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        platform::DispatchQueue::drainMain();
        state.SetIterationTime(std::chrono::duration<double>(handedOver - start).count());
    }
    state.counters["save_ms"] =
        benchmark::Counter(saveSeconds * 1000.0 / double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    state.counters["bytes"] = double(mbw::WorldDocument::write(world)->size());
}

// The most scenes, each with a name of the longest length and one window input.
void AutosaveMostScenes(benchmark::State& state) {
    placeDocument(settingsDocument(
        scenesOfNames(mbw::WorldDocument::kMostScenes, std::size_t(mbw::WorldDocument::kLongestName), true)));
    autosaveRepeatedly(state, loadExpecting(mbw::WorldDocument::kMostScenes));
}
BENCHMARK(AutosaveMostScenes)->Unit(benchmark::kMillisecond)->UseManualTime();

// The most scenes, each holding the eight inputs of the 100-scene document (one of every kind).
void AutosaveMostScenesOfEightInputs(benchmark::State& state) {
    dataHome();
    mbw::SceneList list;
    while (list.scenes.size() < mbw::WorldDocument::kMostScenes)
        for (const mbw::Scene& scene : fixture().list.scenes)
            if (list.scenes.size() < mbw::WorldDocument::kMostScenes)
                list.scenes.push_back(mbw::Scene(scene.name, scene.streams));
    autosaveRepeatedly(state, mbw::WorldState(list));
}
BENCHMARK(AutosaveMostScenesOfEightInputs)->Unit(benchmark::kMillisecond)->UseManualTime();

void LoadSettingsTooManyScenes(benchmark::State& state) {
    const QByteArray document = settingsDocument(scenesOfNames(mbw::WorldDocument::kMostScenes + 1, 0, true));
    loadRepeatedly(state, document, [](const mbw::WorldLoadResult& loaded) {
        if (loaded.outcome != mbw::WorldLoadOutcome::unreadable)
            std::abort();
    });
}
BENCHMARK(LoadSettingsTooManyScenes)->Unit(benchmark::kMillisecond);

void LoadSettingsLongName(benchmark::State& state) {
    QByteArray document = settingsDocument(scenesOfNames(1, 0, false));
    // One name that takes the document to its largest size.
    const qsizetype room = mbw::WorldDocument::kLargestDocument - document.size() - 64;
    const qsizetype at = document.indexOf("\"Scene 0 \"") + 1;
    if (at <= 0 || room <= 0)
        std::abort();
    document.insert(at, QByteArray(room, 'n'));
    loadRepeatedly(state, document, [](const mbw::WorldLoadResult& loaded) {
        if (loaded.outcome != mbw::WorldLoadOutcome::loaded || !loaded.keptOriginalAt ||
            loaded.state->scenes.scenes.front().name.size() != mbw::WorldDocument::kLongestName)
            std::abort();
        QFile::remove(*loaded.keptOriginalAt);
    });
}
BENCHMARK(LoadSettingsLongName)->Unit(benchmark::kMillisecond);

} // namespace
