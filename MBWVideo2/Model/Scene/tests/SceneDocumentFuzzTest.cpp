// Mutated documents fed to the reader: it must never crash or hang, and one damaged element must cost only that
// element. Seeded, so a failure repeats; bounded in iterations and in time.

#include "MBWVideo2/Model/Scene/SceneDocument.h"

#include "SceneTestSupport.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWShared2/Bookmarks/MovedFileSearch.h"
#include "MBWVideo2/Model/Streams/AVFoundation/tests/MovieMaker.h"
#include "MBWVideo2/Model/Streams/tests/PdfMaker.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/WindowServer/FakeScreenList.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

namespace {

using namespace scene_tests;
using mbw::Json;
using mbw::Scene;
using mbw::SceneDocument;
using mbw::SceneList;

// Seeded, and a fixed number of runs in each test: a fault that only a later run finds is found on every machine or
// on none, however fast or loaded it is.
constexpr std::uint32_t kSeed = 20261214;

std::string sceneDocumentFuzzUuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

Json item(const char* type, Json payload) {
    return Json{{"type", type}, {"payload", std::move(payload)}};
}

// The files the base document's streams name, made at run time, and the displays and devices they are matched
// against: every kind's reader then reaches its real paths (the picture and the PDF document read, the movie
// probed, the bookmark resolved, the screen and the devices looked up).
class EveryKindFiles {
public:
    EveryKindFiles() {
        QImage picture(64, 36, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        EXPECT_TRUE(picture.save(path("picture.png")));
        write("slides.pdf", testpdfs::pdfWithPages({QSizeF(200, 100), QSizeF(300, 400), QSizeF(612, 792)}));
        write("notes.txt", "notes");
        testmovies::writeMovie(path("clip.mov"), {{96, 64, 24, 1, 3}});
        const std::optional<std::string> bookmark = bookmarkText(path("notes.txt"));
        EXPECT_TRUE(bookmark);
        bookmarkData_ = bookmark.value_or(Json("").dump());

        screens_ = installPanelScreen();
        devices_ = std::make_shared<platform::FakeCaptureDeviceRegistry>(std::vector<platform::CaptureDeviceDescription>{
            platform::FakeCaptureDeviceRegistry::camera(QStringLiteral("v4l2:usb-cam"), QStringLiteral("Camera")),
            platform::FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:mic"), QStringLiteral("Mic"))});
        platform::CaptureDeviceRegistry::setCurrent(devices_);
    }
    ~EveryKindFiles() {
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        platform::ScreenList::setCurrent(nullptr);
    }

    QString path(const char* name) const { return folder_.filePath(QString::fromUtf8(name)); }
    std::string urlText(const char* name) const {
        return Json(QUrl::fromLocalFile(path(name)).toString().toStdString()).dump();
    }

    // Four scenes, each with one stream of every kind (a picture, a PDF document, a window, an application, a web
    // page, a screen, a camera, a microphone and a movie), and one empty scene.
    QByteArray document() const {
        Json scenes = Json::array();
        for (int s = 0; s < 4; ++s) {
            const auto base = [&](const char* name, int i) {
                return Json{{"name", name}, {"id", sceneDocumentFuzzUuidText()},
                            {"offset", "[" + std::to_string(0.1 * i) + "," + std::to_string(-0.1 * s) + "]"},
                            {"scale", "[0.5,0.75]"}, {"connected", s % 2 ? "true" : "false"}};
            };
            const auto video = [&](const char* name, int i) {
                Json object = base(name, i);
                object["size"] = "[640,480]";
                object["backingScale"] = 2;
                object["wantedFps"] = 10 * (i + 1);
                object["autoPlay"] = s == 1;
                return object;
            };
            const auto app = [&](const char* name, int i) {
                Json object = video(name, i);
                object["descriptor"] = Json{{"mode", 1}, {"app", "Editor"}, {"title", "notes"}, {"updateContinuously", true}};
                object["highlightWhenCapturing"] = false;
                object["app"] = Json{{"bookmark", Json{{"data", bookmarkData_}}}, {"bundle", "org.example.Editor"}};
                object["openOnStart"] = false;
                object["closeOnLeave"] = true;
                return object;
            };
            Json picture = base("Picture", 0);
            picture["size"] = "[64,36]";
            picture["backingScale"] = 1;
            picture["url"] = urlText("picture.png");
            Json slides = base("Slides", 1);
            slides["size"] = "[10,10]";
            slides["url"] = urlText("slides.pdf");
            Json window = video("Window", 2);
            window["descriptor"] = Json{{"mode", 0}, {"title", "Terminal"}, {"updateContinuously", false}};
            window["highlightWhenCapturing"] = true;
            Json screen = video("Screen", 5);
            screen["screen"] = Json{{"name", "screen 0"}, {"frame", "[[0,0],[1920,1080]]"}, {"screenNumber", 5},
                                    {"modelNumber", 9}, {"serialNumber", 77}, {"vendorNumber", 4}};
            Json camera = video("Camera", 6);
            camera["deviceID"] = "v4l2:usb-cam";
            camera["flags"] = 1;
            Json microphone = base("Mic", 7);
            microphone["volume"] = 0.25 * s;
            microphone["deviceID"] = "pulse:mic";
            Json movie = video("Movie", 8);
            movie["url"] = urlText("clip.mov");
            Json inputs = Json::array({item("StaticImageStream", picture), item("StaticImageStream", slides),
                                       item("WindowStream", window), item("AppStream", app("App", 3)),
                                       item("URLStream", app("Web", 4)), item("AVFScreenStream", screen),
                                       item("AVFVideoCaptureDeviceStream", camera),
                                       item("AVFAudioCaptureDeviceStream", microphone), item("AVFURLAssetStream", movie)});
            const auto selected = inputs[std::size_t(s)]["payload"]["id"].get<std::string>();
            scenes.push_back(Json{{"id", sceneDocumentFuzzUuidText()}, {"name", "scene " + std::to_string(s)},
                                  {"offsetOnDesk", "[" + std::to_string(100 * s) + ",0]"}, {"selected", selected},
                                  {"inputs", std::move(inputs)}});
        }
        scenes.push_back(Json{{"id", sceneDocumentFuzzUuidText()}, {"name", "empty"}, {"inputs", Json::array()}});
        const auto selectedScene = scenes[1]["id"].get<std::string>();
        return QByteArray::fromStdString(
            Json{{"scenes", std::move(scenes)}, {"selectedID", selectedScene}, {"showSelectedOnDesk", true}}.dump());
    }

    // Texts a mutation may put anywhere: the URLs of the files, of files that are not there, and of what is
    // never opened.
    std::vector<std::string> urlTexts() const {
        return {urlText("picture.png"), urlText("slides.pdf"), urlText("clip.mov"), urlText("notes.txt"),
                urlText("missing.mov"), urlText("missing.pdf"), "\"https://example.com/a.pdf?x=1\"",
                "\"file:///\""};
    }

private:
    void write(const char* name, const QByteArray& bytes) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Named alike in every program that runs these tests: the document holds this path, so where the seeded
    // mutations land depends on it.
    QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/scene-fuzz-XXXXXX")};
    std::string bookmarkData_;
    std::shared_ptr<platform::FakeScreenList> screens_;
    std::shared_ptr<platform::FakeCaptureDeviceRegistry> devices_;
};

class Fuzzer {
public:
    Fuzzer(std::uint32_t seed, std::vector<std::string> extraTexts) : random_(seed), extraTexts_(std::move(extraTexts)) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < percent; }

    // A JSON value of any kind, nested a little.
    Json anyValue(int depth = 0) {
        switch (below(depth > 2 ? 6 : 8)) {
        case 0: return nullptr;
        case 1: return chance(50);
        case 2: return below(2000) - 1000;
        case 3: return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
        case 4: return anyText();
        case 5: return Json(std::numeric_limits<std::int64_t>::max());
        case 6: {
            Json array = Json::array();
            for (int i = below(4); i > 0; --i)
                array.push_back(anyValue(depth + 1));
            return array;
        }
        default: {
            Json object = Json::object();
            for (int i = below(4); i > 0; --i)
                object[anyKey()] = anyValue(depth + 1);
            return object;
        }
        }
    }

    // Texts that look like the document's own value forms (the type tags of every kind among them, so an item
    // may be read by another kind's reader), and others.
    std::string anyText() {
        static const std::vector<std::string> texts{
            "", "true", "false", "[1,2]", "[1e400,2]", "[[0,0],[1,1]]", "[", "\"file:///tmp/x.png\"", "null",
            "6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB", "not-a-uuid", "AAAA", "====", "\xc3\xa9t\xc3\xa9", "\\u0000",
            "StaticImageStream", "WindowStream", "AppStream", "URLStream", "AVFScreenStream",
            "AVFVideoCaptureDeviceStream", "AVFAudioCaptureDeviceStream", "AVFURLAssetStream", "NoSuchStream",
            std::string(300, 'x'), "-0", "[NaN,1]", "v4l2:usb-cam", "pulse:mic", "[[0,0],[-1,1e308]]"};
        if (!extraTexts_.empty() && chance(20))
            return extraTexts_[std::size_t(below(int(extraTexts_.size())))];
        return texts[std::size_t(below(int(texts.size())))];
    }

    std::string anyKey() {
        static const std::vector<std::string> keys{
            "name", "id", "offset", "scale", "connected", "size", "backingScale", "wantedFps", "autoPlay", "volume",
            "type", "payload", "inputs", "selected", "color", "offsetOnDesk", "url", "deviceID", "flags", "screen",
            "descriptor", "app", "bookmark", "data", "other", "mode", "title", "bundle", "openOnStart",
            "closeOnLeave", "highlightWhenCapturing", "updateContinuously", "frame", "screenNumber", "modelNumber",
            "serialNumber", "vendorNumber", "selectedID", "showSelectedOnDesk"};
        return keys[std::size_t(below(int(keys.size())))];
    }

    // A byte-level mutation of a document's text.
    QByteArray mutateBytes(QByteArray bytes) {
        for (int n = 1 + below(8); n > 0 && !bytes.isEmpty(); --n) {
            const int at = below(int(bytes.size()));
            switch (below(5)) {
            case 0: bytes[at] = char(below(256)); break;
            case 1: bytes.remove(at, 1 + below(16)); break;
            case 2: bytes.insert(at, "{[\",:]}0e-"[below(10)]); break;
            case 3: bytes.truncate(at); break;
            default: bytes.insert(at, bytes.mid(below(int(bytes.size())), below(64))); break;
            }
        }
        return bytes;
    }

    // A random value somewhere in the tree replaced by any value.
    void mutateSomewhere(Json& node) {
        Json* at = &node;
        while ((at->is_object() || at->is_array()) && !at->empty() && chance(80)) {
            auto it = at->begin();
            std::advance(it, below(int(at->size())));
            at = &*it;
        }
        *at = anyValue();
    }

private:
    std::mt19937 random_;
    std::vector<std::string> extraTexts_;
};

class SceneDocumentFuzz : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        // A damaged bookmark may name a path near its file. The process's search would find the file in the
        // background and a later read of the same bytes would resolve to it; a search that never runs keeps
        // every read a function of the bytes alone.
        mbw::bookmarks::MovedFileSearch::setShared(std::make_shared<mbw::bookmarks::MovedFileSearch>(
            std::make_shared<platform::ManualQueue>("bookmark search"), QDir::tempPath()));
        files_ = std::make_unique<EveryKindFiles>();
        const auto read = SceneDocument::read(files_->document());
        ASSERT_TRUE(read.parsed);
        ASSERT_TRUE(read.warnings.empty()) << read.warnings.front().toStdString();
        base_ = read.sceneList;
        // Every kind the factory makes is in the base, so mutations reach every kind's reader.
        std::vector<QString> kinds;
        for (const Scene& scene : base_.scenes)
            for (const auto& stream : scene.streams)
                kinds.push_back(stream->serializerTypeName());
        for (const mbw::StreamTypeMapping type : mbw::allStreamTypeMappings())
            ASSERT_NE(std::find(kinds.begin(), kinds.end(), mbw::rawValue(type)), kinds.end())
                << mbw::rawValue(type).toStdString();
        baseJson_ = Json::parse(SceneDocument::write(base_).toStdString());
    }
    void TearDown() override {
        files_.reset();
        mbw::bookmarks::MovedFileSearch::setShared(nullptr);
        SceneFixture::TearDown();
    }
    Fuzzer fuzzer(std::uint32_t seed) const { return Fuzzer(seed, files_->urlTexts()); }

    std::unique_ptr<EveryKindFiles> files_;
    SceneList base_;
    Json baseJson_;
};

TEST_F(SceneDocumentFuzz, DamagedBytesNeverCrashTheReader) {
    Fuzzer fuzzer = this->fuzzer(kSeed);
    const QByteArray original = SceneDocument::write(base_, SceneDocument::Layout::compact);
    for (int runs = 0; runs < 3000; ++runs) {
        const auto read = SceneDocument::read(fuzzer.mutateBytes(original));
        // Whatever was read writes out and reads back as itself.
        if (read.parsed) {
            const QByteArray again = SceneDocument::write(read.sceneList);
            ASSERT_EQ(SceneDocument::read(again).sceneList, read.sceneList) << "run " << runs;
        }
    }
}

TEST_F(SceneDocumentFuzz, DamagedValuesAnywhereNeverCrashTheReader) {
    Fuzzer fuzzer = this->fuzzer(kSeed + 1);
    for (int runs = 0; runs < 3000; ++runs) {
        Json json = baseJson_;
        for (int n = 1 + fuzzer.below(3); n > 0; --n)
            fuzzer.mutateSomewhere(json);
        const auto read = SceneDocument::read(QByteArray::fromStdString(json.dump()));
        // Only a root that is no longer an object is refused as a whole.
        ASSERT_EQ(read.parsed, json.is_object()) << "run " << runs;
        // Writing uses every value, so the files the damaged document names are read too.
        (void)SceneDocument::write(read.sceneList);
    }
}

// One element damaged: every other scene reads exactly as before, and the damaged scene loses at most the
// damaged item.
TEST_F(SceneDocumentFuzz, ADamagedElementCostsOnlyItself) {
    Fuzzer fuzzer = this->fuzzer(kSeed + 2);
    for (int runs = 0; runs < 2000; ++runs) {
        Json json = baseJson_;
        std::size_t sceneIndex = 0;
        do
            sceneIndex = std::size_t(fuzzer.below(int(base_.scenes.size())));
        while (base_.scenes[sceneIndex].streams.empty());
        const Scene& original = base_.scenes[sceneIndex];
        Json& sceneJson = json["scenes"][sceneIndex];
        const std::size_t itemIndex = std::size_t(fuzzer.below(int(original.streams.size())));
        Json& item = sceneJson["inputs"][itemIndex];

        enum { wholeScene, wholeItem, itemType, itemPayload, payloadKey } what;
        switch (fuzzer.below(5)) {
        case 0:
            what = wholeScene;
            do
                sceneJson = fuzzer.anyValue();
            while (sceneJson.is_object());
            break;
        case 1:
            what = wholeItem;
            do
                item = fuzzer.anyValue();
            while (item.is_object());
            break;
        case 2:
            what = itemType;
            do
                item["type"] = fuzzer.anyValue();
            while (item["type"].is_string() &&
                   mbw::streamTypeMappingFromRawValue(QString::fromStdString(item["type"].get<std::string>())));
            break;
        case 3:
            what = itemPayload;
            do
                item["payload"] = fuzzer.anyValue();
            while (item["payload"].is_object());
            break;
        default:
            what = payloadKey;
            item["payload"][fuzzer.anyKey()] = fuzzer.anyValue();
            break;
        }

        const auto read = SceneDocument::read(QByteArray::fromStdString(json.dump()));
        ASSERT_TRUE(read.parsed);
        const auto& scenes = read.sceneList.scenes;
        const std::size_t expectedScenes = base_.scenes.size() - (what == wholeScene ? 1 : 0);
        ASSERT_EQ(scenes.size(), expectedScenes) << "run " << runs;
        EXPECT_EQ(read.sceneList.selectedSceneID, base_.selectedSceneID);
        for (std::size_t i = 0, j = 0; i < base_.scenes.size(); ++i) {
            if (i == sceneIndex) {
                if (what == wholeScene)
                    continue;
                const Scene& damaged = scenes[j++];
                EXPECT_EQ(damaged.id(), original.id());
                EXPECT_EQ(damaged.name, original.name);
                std::vector<mbw::StreamRef> others = original.streams;
                others.erase(others.begin() + std::ptrdiff_t(itemIndex));
                std::vector<mbw::StreamRef> readOthers = damaged.streams;
                if (what == payloadKey) {
                    ASSERT_EQ(readOthers.size(), original.streams.size()) << "run " << runs;
                    readOthers.erase(readOthers.begin() + std::ptrdiff_t(itemIndex));
                } else {
                    EXPECT_FALSE(read.warnings.empty()) << "run " << runs;
                }
                EXPECT_TRUE(mbw::streamListsEqual(readOthers, others)) << "run " << runs;
            } else {
                EXPECT_EQ(scenes[j++], base_.scenes[i]) << "run " << runs << " scene " << i;
            }
        }
        if (HasFailure())
            break;
    }
}

} // namespace
