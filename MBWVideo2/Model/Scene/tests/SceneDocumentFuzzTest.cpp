// Mutated documents fed to the reader: it must never crash or hang, and one damaged element must cost only that
// element. Seeded, so a failure repeats; bounded in iterations and in time.

#include "MBWVideo2/Model/Scene/SceneDocument.h"

#include "SceneTestSupport.h"

#include <chrono>
#include <random>

namespace {

using namespace scene_tests;
using mbw::Json;
using mbw::Scene;
using mbw::SceneDocument;
using mbw::SceneList;

constexpr std::uint32_t kSeed = 20261214;
constexpr auto kTimeBudget = std::chrono::seconds(20);

// Every stream kind the factory knows, in several scenes. Kinds other than the test ones are added by the
// fixture below once they are registered.
SceneList fuzzBaseList() {
    std::vector<Scene> scenes;
    for (int s = 0; s < 4; ++s) {
        std::vector<mbw::StreamRef> inputs;
        for (int i = 0; i < 4; ++i) {
            auto v = std::make_shared<VideoStream>(QStringLiteral("v%1.%2").arg(s).arg(i), 10.0 * (i + 1));
            v->setOffset(QSizeF(0.1 * i, -0.1 * s));
            inputs.push_back(v);
        }
        inputs.push_back(std::make_shared<SubVideoStream>(QStringLiteral("sub%1").arg(s)));
        auto mic = std::make_shared<AudioStream>(QStringLiteral("mic%1").arg(s));
        mic->setVolume(0.25 * s);
        inputs.push_back(mic);
        Scene scene(QStringLiteral("scene %1").arg(s), inputs);
        scene.offsetOnDesk = QPointF(100.0 * s, 0);
        scenes.push_back(scene);
    }
    SceneList list(scenes);
    list.selectedSceneID = scenes[1].id();
    return list;
}

class Fuzzer {
public:
    explicit Fuzzer(std::uint32_t seed) : random_(seed) {}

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

    // Texts that look like the document's own value forms, and others.
    std::string anyText() {
        static const std::vector<std::string> texts{
            "", "true", "false", "[1,2]", "[1e400,2]", "[[0,0],[1,1]]", "[", "\"file:///tmp/x.png\"", "null",
            "6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB", "not-a-uuid", "AAAA", "====", "\xc3\xa9t\xc3\xa9", "\\u0000",
            "SceneTestVideo", "SceneTestAudio", "NoSuchStream", std::string(300, 'x'), "-0", "[NaN,1]"};
        return texts[std::size_t(below(int(texts.size())))];
    }

    std::string anyKey() {
        static const std::vector<std::string> keys{
            "name", "id", "offset", "scale", "connected", "size", "backingScale", "wantedFps", "autoPlay", "volume",
            "type", "payload", "inputs", "selected", "color", "offsetOnDesk", "url", "deviceID", "flags", "screen",
            "descriptor", "app", "bookmark", "data", "other"};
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
};

class SceneDocumentFuzz : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        base_ = fuzzBaseList();
        baseJson_ = Json::parse(SceneDocument::write(base_).toStdString());
        start_ = std::chrono::steady_clock::now();
    }
    bool outOfTime() const { return std::chrono::steady_clock::now() - start_ > kTimeBudget; }

    SceneList base_;
    Json baseJson_;
    std::chrono::steady_clock::time_point start_;
};

TEST_F(SceneDocumentFuzz, DamagedBytesNeverCrashTheReader) {
    Fuzzer fuzzer(kSeed);
    const QByteArray original = SceneDocument::write(base_, SceneDocument::Layout::compact);
    int runs = 0;
    for (; runs < 3000 && !outOfTime(); ++runs) {
        const auto read = SceneDocument::read(fuzzer.mutateBytes(original));
        // Whatever was read writes out and reads back as itself.
        if (read.parsed) {
            const QByteArray again = SceneDocument::write(read.sceneList);
            ASSERT_EQ(SceneDocument::read(again).sceneList, read.sceneList) << "run " << runs;
        }
    }
    EXPECT_GT(runs, 100);
}

TEST_F(SceneDocumentFuzz, DamagedValuesAnywhereNeverCrashTheReader) {
    Fuzzer fuzzer(kSeed + 1);
    int runs = 0;
    for (; runs < 3000 && !outOfTime(); ++runs) {
        Json json = baseJson_;
        for (int n = 1 + fuzzer.below(3); n > 0; --n)
            fuzzer.mutateSomewhere(json);
        const auto read = SceneDocument::read(QByteArray::fromStdString(json.dump()));
        // Only a root that is no longer an object is refused as a whole.
        ASSERT_EQ(read.parsed, json.is_object()) << "run " << runs;
    }
    EXPECT_GT(runs, 100);
}

// One element damaged: every other scene reads exactly as before, and the damaged scene loses at most the
// damaged item.
TEST_F(SceneDocumentFuzz, ADamagedElementCostsOnlyItself) {
    Fuzzer fuzzer(kSeed + 2);
    int runs = 0;
    for (; runs < 2000 && !outOfTime(); ++runs) {
        Json json = baseJson_;
        const std::size_t sceneIndex = std::size_t(fuzzer.below(int(base_.scenes.size())));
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
            while (item["type"].is_string() && item["type"].get<std::string>().starts_with("SceneTest"));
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
    EXPECT_GT(runs, 100);
}

} // namespace
