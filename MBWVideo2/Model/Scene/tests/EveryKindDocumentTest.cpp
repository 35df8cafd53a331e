// The scenes document with the real stream kinds: every kind in several scenes, and items written by hand as the
// stored form describes them.

#include "MBWVideo2/Model/Scene/SceneDocument.h"

#include "SceneTestSupport.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWShared2/Bookmarks/MovedFileSearch.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/WindowServer/FakeScreenList.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>

namespace {

using namespace scene_tests;
using mbw::Json;
using mbw::Scene;
using mbw::SceneDocument;
using mbw::SceneList;
using ::testing::HasSubstr;

// Upper case without braces, the same form in which SceneList::description writes identifiers.
std::string uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The dump adds JSON quotes, so the stored value is a string that itself holds a quoted JSON
// string, not the bare URL.
std::string urlText(const QString& path) {
    return Json(QUrl::fromLocalFile(path).toString().toStdString()).dump();
}

// Gives the tests real files, a fake screen and a fake device registry, and builds stored
// documents by hand from small payload helpers. base() holds what all kinds share, video() and
// app() add to it, item() wraps a payload with its type tag, and document() puts the items into
// scenes.
class EveryKindDocument : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // missing folder.
        ASSERT_TRUE(folder_.isValid());
        // A real picture, because a later case expects its 64 by 36 size to come back from the
        // stream.
        QImage picture(64, 36, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(path("picture.png")));
        // These files are created empty; the tests need them to exist under these names, not to
        // have contents.
        for (const char* name : {"notes.txt", "slides.pdf", "clip.mov"}) {
            QFile file(path(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // Made from the existing file, since app() stores this text as the bookmark of every
        // application item.
        const std::optional<std::string> bookmark = bookmarkText(path("notes.txt"));
        ASSERT_TRUE(bookmark);
        bookmarkData_ = *bookmark;

        // Kept so that a test can change the connected screens later. The panel has display number
        // 5, which the screen cases look for.
        screens_ = installPanelScreen();
        registry_ = std::make_shared<platform::FakeCaptureDeviceRegistry>();
        platform::CaptureDeviceRegistry::setCurrent(registry_);
    }
    // The registry and the screen list are process-wide, so they are taken out again; otherwise
    // the next test would run against this fixture's fakes.
    void TearDown() override {
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        platform::ScreenList::setCurrent(nullptr);
        SceneFixture::TearDown();
    }

    // Only joins the names, so it also serves for files and folders that do not exist yet.
    QString path(const char* name) const { return folder_.filePath(QString::fromUtf8(name)); }

    // Offset, scale and connected are written as text on purpose: the cases below show that an
    // array offset or a JSON boolean leaves the default in place. Each call makes a new
    // identifier.
    static Json base(const char* name) {
        return Json{{"name", name}, {"id", uuidText()}, {"offset", "[0.25,-0.125]"}, {"scale", "[0.5,0.75]"},
                    {"connected", "false"}};
    }
    // The values differ from the defaults that EmptyCameraObject expects: 640 by 480 against 1280
    // by 720, scale 2 against 1, 24 frames against 30, and autoPlay true against false.
    static Json video(const char* name) {
        Json object = base(name);
        object["size"] = "[640,480]";
        object["backingScale"] = 2;
        object["wantedFps"] = 24;
        object["autoPlay"] = true;
        return object;
    }
    // Serves both AppStream and URLStream, which are stored with the same fields. openOnStart and
    // closeOnLeave get opposite values, so mixing them up would not go unnoticed in the stored
    // text.
    Json app(const char* name) const {
        Json object = video(name);
        object["descriptor"] = Json{{"mode", 1}, {"app", "Editor"}, {"title", "notes"}, {"updateContinuously", true}};
        object["highlightWhenCapturing"] = false;
        object["app"] = Json{{"bookmark", Json{{"data", bookmarkData_}}}, {"bundle", "org.example.Editor"}};
        object["openOnStart"] = false;
        object["closeOnLeave"] = true;
        return object;
    }

    // One item of each of the eight kinds.
    Json everyKind() const {
        // Built on base() and not on video(), as a still picture gets no frame rate or autoPlay
        // here. Its size is that of picture.png.
        Json still = base("Picture");
        still["size"] = "[64,36]";
        still["backingScale"] = 1;
        still["url"] = urlText(path("picture.png"));
        Json window = video("Window");
        window["descriptor"] = Json{{"mode", 0}, {"title", "Terminal"}, {"updateContinuously", false}};
        window["highlightWhenCapturing"] = true;
        // This record describes the installed panel, the same one the ScreenConnected case finds
        // as display 5.
        Json screen = video("Screen");
        screen["screen"] = Json{{"name", "screen 0"}, {"frame", "[[0,0],[1920,1080]]"}, {"screenNumber", 5},
                                {"modelNumber", 9}, {"serialNumber", 77}, {"vendorNumber", 4}};
        Json camera = video("Camera");
        camera["deviceID"] = "usb-cam";
        camera["flags"] = 1;
        // Sound has no size or scale factor, so only the shared fields, the volume and the device
        // are written.
        Json microphone = base("Microphone");
        microphone["volume"] = 0.5;
        microphone["deviceID"] = "alsa_input.mic";
        Json movie = video("Movie");
        movie["url"] = urlText(path("clip.mov"));
        // The order matters: document() selects the item at index 3, the URLStream, and the
        // round-trip test expects the type tags in this order.
        return Json::array({item("StaticImageStream", still), item("WindowStream", window), item("AppStream", app("App")),
                            item("URLStream", app("Web")), item("AVFScreenStream", screen),
                            item("AVFVideoCaptureDeviceStream", camera), item("AVFAudioCaptureDeviceStream", microphone),
                            item("AVFURLAssetStream", movie)});
    }
    // The type tag names the stream kind to build, and the payload holds that kind's own fields.
    static Json item(const char* type, Json payload) { return Json{{"type", type}, {"payload", std::move(payload)}}; }

    // Three scenes: the first two hold all eight kinds, the last holds none, and the second is the
    // selected one.
    QByteArray document() const {
        Json scenes = Json::array();
        for (int s = 0; s < 3; ++s) {
            // everyKind() runs anew for each scene, so the streams of the two filled scenes have
            // different identifiers.
            Json inputs = s == 2 ? Json::array() : everyKind();
            Json scene{{"id", uuidText()}, {"name", "Scene " + std::to_string(s)}, {"offsetOnDesk", "[310,195]"},
                       {"inputs", inputs}};
            // The empty scene has no item at index 3, so it is written without a selected stream.
            if (!inputs.empty())
                scene["selected"] = inputs[3]["payload"]["id"];
            scenes.push_back(scene);
        }
        // The list's selection refers to a scene by the identifier written in that scene, here the
        // one at index 1.
        return QByteArray::fromStdString(
            Json{{"scenes", scenes}, {"selectedID", scenes[1]["id"]}, {"showSelectedOnDesk", true}}.dump());
    }

    // Deletes the folder and the files in it when the fixture is destroyed.
    QTemporaryDir folder_;
    std::string bookmarkData_;
    std::shared_ptr<platform::FakeScreenList> screens_;
    std::shared_ptr<platform::FakeCaptureDeviceRegistry> registry_;
};

// A document in the stored form must come through reading, writing and reading again with equal
// values and without warnings.
TEST_F(EveryKindDocument, ReadsWritesAndReadsAgainToEqualValues) {
    const auto first = SceneDocument::read(document());
    ASSERT_TRUE(first.parsed);
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(first.warnings.empty()) << first.warnings.front().toStdString();
    ASSERT_EQ(first.sceneList.scenes.size(), 3u);
    const auto& streams = first.sceneList.scenes[0].streams;
    std::vector<QString> tags;
    for (const auto& stream : streams)
        tags.push_back(stream->serializerTypeName());
    // All eight kinds must keep their own type and their stored order.
    EXPECT_THAT(tags, ::testing::ElementsAre("StaticImageStream", "WindowStream", "AppStream", "URLStream",
                                             "AVFScreenStream", "AVFVideoCaptureDeviceStream",
                                             "AVFAudioCaptureDeviceStream", "AVFURLAssetStream"));
    for (const auto& stream : streams) {
        // The offset is parsed from the text "[0.25,-0.125]", and connected from the text "false".
        EXPECT_EQ(stream->offset(), QSizeF(0.25, -0.125)) << stream->serializerTypeName().toStdString();
        EXPECT_FALSE(stream->connected()) << stream->serializerTypeName().toStdString();
    }
    // "Web" is the name of the item at index 3, which document() wrote as the selected stream.
    EXPECT_EQ(first.sceneList.scenes[0].selectedStream()->name(), "Web");
    EXPECT_TRUE(first.sceneList.showSelectedOnDesk);

    const QByteArray written = SceneDocument::write(first.sceneList);
    const auto second = SceneDocument::read(written);
    EXPECT_TRUE(second.warnings.empty());
    // Compares the contents of the scenes together with the selection and the desk flag.
    EXPECT_EQ(second.sceneList, first.sceneList);
    // Compared, both took their files' values (the text written first holds the values as read): both write them.
    EXPECT_EQ(SceneDocument::write(second.sceneList), SceneDocument::write(first.sceneList));
}

// deepCopy gives an equal but separate object, while duplicating a scene also gives its streams
// new identifiers.
TEST_F(EveryKindDocument, DeepCopiesOfEveryKindCompareEqualAndStayIndependent) {
    const SceneList list = SceneDocument::read(document()).sceneList;
    for (const auto& stream : list.scenes[0].streams) {
        const auto copy = stream->deepCopy();
        const std::string kind = stream->serializerTypeName().toStdString();
        // This compares the pointers, so it asks for another object; the next check compares the
        // values behind them.
        EXPECT_NE(copy, stream) << kind;
        EXPECT_EQ(*copy, *stream) << kind;
        // Changing only the copy must break the equality and leave the original's name alone,
        // which shows that the two do not share this state.
        copy->setName(QStringLiteral("renamed"));
        copy->setScale(QSizeF(2, 2));
        EXPECT_NE(*copy, *stream) << kind;
        EXPECT_NE(stream->name(), "renamed") << kind;
    }
    // A duplicated scene holds copies of every kind with new identifiers.
    const Scene duplicate = list.scenes[0].duplicate();
    // Fatal, because the loop below indexes both lists up to 7.
    ASSERT_EQ(duplicate.streams.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        // typeid on a dereferenced polymorphic object gives its dynamic type, so a copy that had
        // lost its derived class would be caught.
        EXPECT_EQ(typeid(*duplicate.streams[i]), typeid(*list.scenes[0].streams[i]));
        EXPECT_NE(duplicate.streams[i]->id(), list.scenes[0].streams[i]->id());
    }
}

// One stored item and what must come of it. `check` gets the stream that was read and the lines
// logged so far, which matter where a missing value is reported in the log.
struct ItemCase {
    const char* name;
    const char* type;
    Json payload;
    std::function<void(const mbw::StreamRef&, const std::vector<std::string>& log)> check;
};

void PrintTo(const ItemCase& c, std::ostream* os) {
    *os << c.name;
}

// Derives from EveryKindDocument so that the cases can use its files, its panel and its device
// registry.
class HandWrittenItems : public EveryKindDocument, public ::testing::WithParamInterface<ItemCase> {};

// Items as the stored form describes them: what is there is read, what is missing or unreadable keeps its default.
TEST_P(HandWrittenItems, ReadAsTheStoredFormSays) {
    // The parameter is const and holds only short file names, because the temporary folder is not
    // known when the cases are created; the copy below can be completed.
    const ItemCase& c = GetParam();
    Json payload = c.payload;
    // Paths of the test's own files.
    if (payload.contains("url") && payload["url"].is_string()) {
        // For example "clip.mov" becomes the quoted file URL of that name inside the temporary
        // folder.
        const auto file = payload["url"].get<std::string>();
        payload["url"] = urlText(path(file.c_str()));
    }
    // The smallest document around one item: the scene has no identifier and no name, and must be
    // read all the same.
    const Json doc{{"scenes", Json::array({Json{{"inputs", Json::array({item(c.type, payload)})}}})}};
    const auto read = SceneDocument::read(QByteArray::fromStdString(doc.dump()));
    // Fatal, so that a dropped scene or item ends the test before it is indexed below.
    ASSERT_EQ(read.sceneList.scenes.size(), 1u);
    ASSERT_EQ(read.sceneList.scenes[0].streams.size(), 1u);
    c.check(read.sceneList.scenes[0].streams[0], logged());
}

// Casts to the expected kind and reports a failure if the item was read as another one. The
// failure is not fatal, so the caller carries on with a null result.
template <typename T>
std::shared_ptr<T> as(const mbw::StreamRef& stream) {
    auto typed = std::dynamic_pointer_cast<T>(stream);
    EXPECT_TRUE(typed);
    return typed;
}

using mbw::AppStream;
using mbw::AVFAudioCaptureDeviceStream;
using mbw::AVFScreenStream;
using mbw::AVFURLAssetStream;
using mbw::AVFVideoCaptureDeviceStream;
using mbw::StaticImageStream;
using mbw::StreamFactoryFlags;
using mbw::WindowMatchMode;
using mbw::WindowStream;

// The cases fall into a few groups: missing fields take defaults, values of the wrong JSON type
// are ignored, and numbers out of range are limited. So a volume of 3 becomes 1, and a wanted rate
// of 10000 becomes 240.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandWrittenItems,
    ::testing::Values(
        ItemCase{"EmptyCameraObject", "AVFVideoCaptureDeviceStream", Json::object(),
                 [](const mbw::StreamRef& s, const auto&) {
                     auto camera = as<AVFVideoCaptureDeviceStream>(s);
                     // From here on these are the defaults of a camera whose payload has no fields
                     // at all.
                     EXPECT_EQ(camera->name(), "Name not set");
                     EXPECT_TRUE(camera->connected());
                     EXPECT_EQ(camera->offset(), QSizeF(0, 0));
                     EXPECT_EQ(camera->scale(), QSizeF(1, 1));
                     EXPECT_EQ(camera->size(), QSizeF(1280, 720));
                     EXPECT_EQ(camera->backingScale(), 1.0);
                     EXPECT_EQ(camera->wantedFps(), 30.0);
                     EXPECT_FALSE(camera->autoPlay());
                     EXPECT_EQ(camera->deviceID(), "");
                     EXPECT_EQ(camera->flags(), std::nullopt);
                 }},
        ItemCase{"CameraDeviceWithoutName", "AVFVideoCaptureDeviceStream", Json{{"deviceID", "usb-cam"}},
                 [](const mbw::StreamRef& s, const auto&) {
                     // The payload has a device identifier but no name, and the identifier is then
                     // not taken over: it stays empty.
                     EXPECT_EQ(as<AVFVideoCaptureDeviceStream>(s)->deviceID(), "");
                     EXPECT_EQ(s->name(), "Name not set");
                 }},
        ItemCase{"CameraFlagsTwo", "AVFVideoCaptureDeviceStream", Json{{"flags", 2}},
                 [](const mbw::StreamRef& s, const auto&) {
                     EXPECT_EQ(as<AVFVideoCaptureDeviceStream>(s)->flags(), StreamFactoryFlags::iOSCamera);
                 }},
        ItemCase{"CameraFlagsSeven", "AVFVideoCaptureDeviceStream", Json{{"flags", 7}},
                 [](const mbw::StreamRef& s, const auto&) {
                     // A number that matches no flag leaves the flags unset instead of being
                     // forced into the enumeration.
                     EXPECT_EQ(as<AVFVideoCaptureDeviceStream>(s)->flags(), std::nullopt);
                 }},
        ItemCase{"ConnectedAsStringFalse", "AVFAudioCaptureDeviceStream", Json{{"connected", "false"}},
                 [](const mbw::StreamRef& s, const auto&) { EXPECT_FALSE(s->connected()); }},
        ItemCase{"ConnectedAsJsonBoolean", "AVFAudioCaptureDeviceStream", Json{{"connected", false}},
                 [](const mbw::StreamRef& s, const auto&) { EXPECT_TRUE(s->connected()); }},
        ItemCase{"OffsetAsText", "WindowStream", Json{{"offset", "[12,34]"}},
                 [](const mbw::StreamRef& s, const auto&) { EXPECT_EQ(s->offset(), QSizeF(12, 34)); }},
        ItemCase{"OffsetAsArray", "WindowStream", Json{{"offset", Json::array({12, 34})}},
                 [](const mbw::StreamRef& s, const auto&) { EXPECT_EQ(s->offset(), QSizeF(0, 0)); }},
        ItemCase{"MicrophoneVolumeAboveOne", "AVFAudioCaptureDeviceStream", Json{{"volume", 3}},
                 [](const mbw::StreamRef& s, const auto&) { EXPECT_EQ(as<AVFAudioCaptureDeviceStream>(s)->volume(), 1.0); }},
        ItemCase{"WindowFpsFarTooHigh", "WindowStream", Json{{"wantedFps", 10000}},
                 [](const mbw::StreamRef& s, const auto&) { EXPECT_EQ(as<WindowStream>(s)->wantedFps(), 240.0); }},
        ItemCase{"DescriptorModeOne", "WindowStream", Json{{"descriptor", Json{{"mode", 1}}}},
                 [](const mbw::StreamRef& s, const auto&) {
                     EXPECT_EQ(as<WindowStream>(s)->windowDescriptor().mode, WindowMatchMode::byAppNameExactAndWindowTitlePartial);
                 }},
        ItemCase{"DescriptorModeTwo", "WindowStream", Json{{"descriptor", Json{{"mode", 2}}}},
                 [](const mbw::StreamRef& s, const auto&) {
                     EXPECT_EQ(as<WindowStream>(s)->windowDescriptor().mode, WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
                 }},
        ItemCase{"DescriptorModeAsString", "WindowStream", Json{{"descriptor", Json{{"mode", "1"}}}},
                 [](const mbw::StreamRef& s, const auto&) {
                     // The text "1" is not converted to the number 1, which would give the exact
                     // application name match; the result is the same mode as for 2.
                     EXPECT_EQ(as<WindowStream>(s)->windowDescriptor().mode, WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
                 }},
        ItemCase{"WindowWithoutDescriptor", "WindowStream", Json::object(),
                 [](const mbw::StreamRef& s, const auto&) {
                     auto window = as<WindowStream>(s);
                     // A missing descriptor must give the same result as an empty one.
                     EXPECT_EQ(window->windowDescriptor(), mbw::WindowDescriptor::fromJSON(Json::object()));
                     EXPECT_TRUE(window->highlightWhenCapturing());
                 }},
        ItemCase{"AppWithoutBundle", "AppStream", Json{{"app", Json{{"bookmark", Json{{"data", "\"AAAA\""}}}}}},
                 [](const mbw::StreamRef& s, const auto&) {
                     // Without a bundle identifier in the stored object, the Finder's is used.
                     EXPECT_EQ(as<AppStream>(s)->appDescription().bundleIDOfAppToUse(), "com.apple.finder");
                 }},
        ItemCase{"WebPageKeepsAppDefaults", "URLStream", Json::object(),
                 [](const mbw::StreamRef& s, const auto&) {
                     auto web = as<mbw::URLStream>(s);
                     // Both flags are true when absent, whereas app() writes openOnStart as false.
                     EXPECT_TRUE(web->openWhenStartingStream());
                     EXPECT_TRUE(web->closeWhenLeavingStream());
                 }},
        ItemCase{"MovieWithoutURL", "AVFURLAssetStream", Json{{"name", "clip"}},
                 [](const mbw::StreamRef& s, const std::vector<std::string>& log) {
                     // Without a URL the stream is still created and kept in the scene, but it has
                     // no media, and the log says why.
                     EXPECT_EQ(as<AVFURLAssetStream>(s)->avfMedia(), nullptr);
                     EXPECT_THAT(log, ::testing::Contains(HasSubstr("Could not get URL from mapping: ")));
                 }},
        ItemCase{"MovieWithURL", "AVFURLAssetStream", Json{{"url", "clip.mov"}},
                 [](const mbw::StreamRef& s, const auto&) {
                     // clip.mov is empty, so this asks only that a media object is made for the
                     // URL, not that anything can be played.
                     EXPECT_NE(as<AVFURLAssetStream>(s)->avfMedia(), nullptr);
                 }},
        ItemCase{"ScreenNotConnected", "AVFScreenStream",
                 Json{{"screen", Json{{"name", "gone"}, {"frame", "[[0,0],[800,600]]"}, {"screenNumber", 40},
                                      {"modelNumber", 41}, {"serialNumber", 42}, {"vendorNumber", 43}}}},
                 [](const mbw::StreamRef& s, const auto&) { EXPECT_EQ(as<AVFScreenStream>(s)->screen(), std::nullopt); }},
        ItemCase{"ScreenConnected", "AVFScreenStream",
                 Json{{"screen", Json{{"name", "screen 0"}, {"frame", "[[0,0],[1920,1080]]"}, {"screenNumber", 5},
                                      {"modelNumber", 9}, {"serialNumber", 77}, {"vendorNumber", 4}}}},
                 [](const mbw::StreamRef& s, const auto&) {
                     // A failed ASSERT leaves only this lambda, which is enough to keep the next
                     // line from reading an empty optional.
                     ASSERT_TRUE(as<AVFScreenStream>(s)->screen());
                     EXPECT_EQ(as<AVFScreenStream>(s)->screen()->displayID, 5u);
                 }},
        ItemCase{"StillPdfHasTransport", "StaticImageStream", Json{{"url", "slides.pdf"}},
                 [](const mbw::StreamRef& s, const auto&) { EXPECT_FALSE(as<StaticImageStream>(s)->transportParts().empty()); }},
        ItemCase{"StillPngHasNoTransport", "StaticImageStream", Json{{"url", "picture.png"}},
                 [](const mbw::StreamRef& s, const auto&) {
                     EXPECT_TRUE(as<StaticImageStream>(s)->transportParts().empty());
                     // The payload gives no size, so 64 by 36 can only come from the picture
                     // written in SetUp.
                     EXPECT_EQ(as<StaticImageStream>(s)->size(), QSizeF(64, 36));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Being a camera is not enough: the external and the unflagged camera are left out, and so is the
// plain video stream.
TEST_F(SceneFixture, StreamsUsingPhonesAreTheCamerasFlaggedAsPhones) {
    auto phone = std::make_shared<mbw::AVFVideoCaptureDeviceStream>(QStringLiteral("phone"));
    phone->setFlags(mbw::StreamFactoryFlags::iOSCamera);
    auto camera = std::make_shared<mbw::AVFVideoCaptureDeviceStream>(QStringLiteral("camera"));
    camera->setFlags(mbw::StreamFactoryFlags::externalCamera);
    auto unflagged = std::make_shared<mbw::AVFVideoCaptureDeviceStream>(QStringLiteral("unflagged"));
    const mbw::Scene scene(QStringLiteral("s"), {camera, phone, unflagged, scene_tests::video(QStringLiteral("v"))});
    // Compares shared pointers, so the very object must come back and not a copy.
    EXPECT_THAT(scene.streamsUsingiOSDevice(), ::testing::ElementsAre(phone));
}

// The installed list, counting how often it is read (each reading is a window-server round trip in the program).
class CountingScreenList final : public platform::ScreenList {
public:
    // Wraps another list and forwards to it, so changes made to the inner list are seen through
    // this one.
    explicit CountingScreenList(std::shared_ptr<platform::ScreenList> inner) : inner_(std::move(inner)) {}
    platform::ScreenLayout layout() const override {
        ++readings;
        return inner_->layout();
    }
    // Mutable because layout() is const, and atomic so that readings from several threads would be
    // counted correctly.
    mutable std::atomic<int> readings{0};

private:
    std::shared_ptr<platform::ScreenList> inner_;
};

TEST_F(EveryKindDocument, ADocumentOfManyScreenStreamsReadsTheScreenListOnce) {
    // The panel by its serial, by its number and description (serial 0), and a display that is not connected.
    const Json records[] = {
        Json{{"name", "screen 0"}, {"frame", "[[0,0],[1920,1080]]"}, {"screenNumber", 5}, {"modelNumber", 9},
             {"serialNumber", 77}, {"vendorNumber", 4}},
        Json{{"name", "screen 0, <unknown colorspace>, {{0, 0}, {1920, 1080}}"}, {"frame", "[[0,0],[1920,1080]]"},
             {"screenNumber", 5}, {"modelNumber", 9}, {"serialNumber", 0}, {"vendorNumber", 4}},
        Json{{"name", "gone"}, {"frame", "[[0,0],[800,600]]"}, {"screenNumber", 40}, {"modelNumber", 41},
             {"serialNumber", 42}, {"vendorNumber", 43}},
    };
    // Ten scenes of six streams make 60 screen lookups, which must share a single reading of the
    // screen list.
    constexpr int kScenes = 10;
    constexpr int kPerScene = 6;
    Json scenes = Json::array();
    for (int s = 0; s < kScenes; ++s) {
        Json inputs = Json::array();
        for (int i = 0; i < kPerScene; ++i) {
            Json screen = video("Screen");
            // The three records take turns, so each scene holds every one of them twice.
            screen["screen"] = records[i % 3];
            inputs.push_back(item("AVFScreenStream", screen));
        }
        scenes.push_back(Json{{"name", "Scene"}, {"inputs", inputs}});
    }
    const QByteArray bytes = QByteArray::fromStdString(Json{{"scenes", scenes}}.dump());

    // Put around the fixture's list before the read, so that the count starts with the document;
    // TearDown removes it again.
    auto counting = std::make_shared<CountingScreenList>(screens_);
    platform::ScreenList::setCurrent(counting);
    const auto read = SceneDocument::read(bytes);
    EXPECT_EQ(counting->readings.load(), 1);
    ASSERT_EQ(read.sceneList.scenes.size(), std::size_t(kScenes));
    for (const Scene& scene : read.sceneList.scenes) {
        ASSERT_EQ(scene.streams.size(), std::size_t(kPerScene));
        for (int i = 0; i < kPerScene; ++i) {
            const auto screen = as<mbw::AVFScreenStream>(scene.streams[std::size_t(i)])->screen();
            // Indexes 2 and 5 use the record of the display that is not connected; the others must
            // resolve to the panel, display 5.
            if (i % 3 == 2) {
                EXPECT_EQ(screen, std::nullopt);
            } else {
                ASSERT_TRUE(screen) << i;
                EXPECT_EQ(screen->displayID, 5u);
            }
        }
    }

    // Nothing is kept between reads: the next one sees the panel gone.
    screens_->setScreens({});
    // The same bytes are read again, so a different result can come only from the changed screen
    // list.
    const auto again = SceneDocument::read(bytes);
    EXPECT_EQ(counting->readings.load(), 2);
    // This stream found the panel in the first read and must now have no screen.
    EXPECT_EQ(as<mbw::AVFScreenStream>(again.sceneList.scenes.at(0).streams.at(0))->screen(), std::nullopt);

    // A document without screen streams does not ask at all.
    const auto plain = SceneDocument::read(R"({"scenes": [{"name": "empty"}]})");
    EXPECT_TRUE(plain.parsed);
    // Still 2: the document without screen streams added no reading.
    EXPECT_EQ(counting->readings.load(), 2);
}

TEST_F(EveryKindDocument, ADocumentWhoseFilesMovedReadsWithoutSearchingAndTheFilesAreFoundAfterwards) {
    // Work put on this queue waits until drain() is called, so the test can look at the state
    // between reading and searching.
    auto queue = std::make_shared<platform::ManualQueue>("bookmark search");
    // Counts the searches through the folders; the function below does the real search after
    // adding to it.
    int walks = 0;
    mbw::bookmarks::MovedFileSearch::setShared(std::make_shared<mbw::bookmarks::MovedFileSearch>(
        queue, folder_.path(),
        [&walks](const std::vector<mbw::bookmarks::FileRecord>& records, const QString& home,
                 const mbw::bookmarks::SearchLimits& limits) {
            ++walks;
            return mbw::bookmarks::findMovedFiles(records, home, limits);
        }));
    // Puts the shared search back even when an ASSERT leaves the test early. It is declared after
    // `walks`, so it is destroyed first and takes the function that refers to `walks` out of use
    // in time.
    struct Restore {
        ~Restore() { mbw::bookmarks::MovedFileSearch::setShared(nullptr); }
    } restore;

    // Application inputs on files of a project folder that was then renamed.
    constexpr int kInputs = 60;
    Json inputs = Json::array();
    // Each input gets its own file and its own bookmark, so there are 60 files to find and not one
    // file found 60 times.
    for (int i = 0; i < kInputs; ++i) {
        const QString file = path("project") + QStringLiteral("/notes %1.txt").arg(i);
        // mkpath also succeeds when the folder already exists, so it can stand inside the loop.
        ASSERT_TRUE(QDir().mkpath(path("project")));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.close();
        // The bookmark has to be made while the file is still in its first place; the rename comes
        // after the loop.
        const auto bookmark = bookmarkText(file);
        ASSERT_TRUE(bookmark);
        Json stream = app("Notes");
        // Replaces the bookmark of notes.txt that app() put in.
        stream["app"]["bookmark"]["data"] = *bookmark;
        inputs.push_back(item("AppStream", stream));
    }
    // One rename makes the stored location of all 60 files out of date at once.
    ASSERT_TRUE(QDir().rename(path("project"), path("project (moved)")));
    const QByteArray bytes = QByteArray::fromStdString(Json{{"scenes", Json::array({Json{{"inputs", inputs}}})}}.dump());

    // Gives the location the stream's file resolves to now, or nothing when it is not found.
    const auto fileOf = [](const mbw::StreamRef& stream) {
        return as<mbw::AppStream>(stream)->appDescription().fileToOpen()->url();
    };
    const auto read = SceneDocument::read(bytes);
    ASSERT_EQ(read.sceneList.scenes.at(0).streams.size(), std::size_t(kInputs));
    for (const auto& stream : read.sceneList.scenes[0].streams)
        EXPECT_EQ(fileOf(stream), std::nullopt) << "nothing was searched while reading";
    // Reading must not wait for a search through the folders; it may only ask for one.
    EXPECT_EQ(walks, 0);
    // The 60 missing files together leave one waiting task, not one each.
    EXPECT_EQ(queue->pendingCount(), 1u);

    // Runs the waiting search on this thread, so its result is ready for the checks that follow.
    queue->drain();
    // A single walk has to serve all the missing files.
    EXPECT_EQ(walks, 1);
    // The store changes a stream on a copy: the copy, and the document read again, name the files where they are.
    const QUrl moved = QUrl::fromLocalFile(path("project (moved)") + QStringLiteral("/notes 7.txt"));
    // Index 7 matches "notes 7.txt", since the files were numbered by the loop. The copy is made
    // after the search and so sees its result.
    EXPECT_EQ(fileOf(read.sceneList.scenes[0].streams[7]->deepCopy()), moved);
    const auto again = SceneDocument::read(bytes);
    EXPECT_EQ(fileOf(again.sceneList.scenes.at(0).streams.at(7)), moved);
    // Neither the copy nor the second read caused another walk; what the first one found was
    // enough.
    EXPECT_EQ(walks, 1);
}

} // namespace
