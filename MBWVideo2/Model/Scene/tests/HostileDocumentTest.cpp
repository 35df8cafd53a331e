// Documents damaged by hand, value by value: every key of every stream kind given every kind of wrong value. A
// wrong value costs only its own field, the other streams read as before, and what is read writes back and reads
// again to the same values.

#include "MBWVideo2/Model/Scene/SceneDocument.h"

#include "SceneTestSupport.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/WindowServer/FakeScreenList.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <limits>

namespace {

using namespace scene_tests;
using mbw::Json;
using mbw::SceneDocument;
using mbw::SceneList;

std::string uuidText(int n) {
    return QStringLiteral("6F1C2D3E-4A5B-4C6D-8E7F-%1").arg(n, 12, 10, QLatin1Char('0')).toStdString();
}

// Wrong values of every JSON kind, and texts that look like the value forms held inside strings.
std::vector<Json> hostileValues() {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    return {nullptr,
            true,
            0,
            -1,
            1.5,
            1e308,
            -1e308,
            std::numeric_limits<std::int64_t>::max(),
            std::numeric_limits<std::uint64_t>::max(),
            "",
            "garbage",
            "true",
            "[1,2]",
            "[1e400,2]",
            "[-1e308,1e308]",
            "[[0,0],[1e308,-1e308]]",
            "\"\\u0000\"",
            "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab",
            "{6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB}",
            "\"http://user:secret@example.com/x?token=1\"",
            "\"file:///dev/null\"",
            std::string(100000, 'x'),
            deep,
            Json::array(),
            Json::object(),
            Json::array({1, 2}),
            Json{{"name", 1}, {"data", "null"}}};
}

class HostileDocument : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ASSERT_TRUE(folder_.isValid());
        QImage picture(64, 36, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(path("picture.png")));
        for (const char* name : {"notes.txt", "clip.mov"}) {
            QFile file(path(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const std::optional<std::string> bookmark = bookmarkText(path("notes.txt"));
        ASSERT_TRUE(bookmark);
        bookmarkData_ = *bookmark;

        screens_ = installPanelScreen();
        registry_ = std::make_shared<platform::FakeCaptureDeviceRegistry>();
        platform::CaptureDeviceRegistry::setCurrent(registry_);
    }
    void TearDown() override {
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        platform::ScreenList::setCurrent(nullptr);
        SceneFixture::TearDown();
    }

    QString path(const char* name) const { return folder_.filePath(QString::fromUtf8(name)); }
    std::string urlText(const char* name) const {
        return Json(QUrl::fromLocalFile(path(name)).toString().toStdString()).dump();
    }

    static Json base(const char* name, int n) {
        return Json{{"name", name}, {"id", uuidText(n)}, {"offset", "[0.25,-0.125]"}, {"scale", "[0.5,0.75]"},
                    {"connected", "false"}};
    }
    static Json video(const char* name, int n) {
        Json object = base(name, n);
        object["size"] = "[640,480]";
        object["backingScale"] = 2;
        object["wantedFps"] = 24;
        object["autoPlay"] = true;
        return object;
    }
    Json app(const char* name, int n) const {
        Json object = video(name, n);
        object["descriptor"] = Json{{"mode", 1}, {"app", "Editor"}, {"title", "notes"}, {"updateContinuously", true}};
        object["highlightWhenCapturing"] = false;
        object["app"] = Json{{"bookmark", Json{{"data", bookmarkData_}}}, {"bundle", "org.example.Editor.desktop"}};
        object["openOnStart"] = false;
        object["closeOnLeave"] = true;
        return object;
    }
    static Json item(const char* type, Json payload) { return Json{{"type", type}, {"payload", std::move(payload)}}; }

    // One item of each of the eight kinds.
    Json everyKind() const {
        Json still = base("Picture", 1);
        still["size"] = "[64,36]";
        still["backingScale"] = 1;
        still["url"] = urlText("picture.png");
        Json window = video("Window", 2);
        window["descriptor"] = Json{{"mode", 0}, {"title", "Terminal"}, {"updateContinuously", false}};
        window["highlightWhenCapturing"] = true;
        Json screen = video("Screen", 5);
        screen["screen"] = Json{{"name", "screen 0"}, {"frame", "[[0,0],[1920,1080]]"}, {"screenNumber", 5},
                                {"modelNumber", 9}, {"serialNumber", 77}, {"vendorNumber", 4}};
        Json camera = video("Camera", 6);
        camera["deviceID"] = "usb-cam";
        camera["flags"] = 1;
        Json microphone = base("Microphone", 7);
        microphone["volume"] = 0.5;
        microphone["deviceID"] = "alsa_input.mic";
        Json movie = video("Movie", 8);
        movie["url"] = urlText("clip.mov");
        return Json::array({item("StaticImageStream", still), item("WindowStream", window),
                            item("AppStream", app("App", 3)), item("URLStream", app("Web", 4)),
                            item("AVFScreenStream", screen), item("AVFVideoCaptureDeviceStream", camera),
                            item("AVFAudioCaptureDeviceStream", microphone), item("AVFURLAssetStream", movie)});
    }
    static QByteArray document(const Json& inputs) {
        const Json scene{{"id", uuidText(100)}, {"name", "Scene"}, {"offsetOnDesk", "[310,195]"}, {"inputs", inputs}};
        return QByteArray::fromStdString(Json{{"scenes", Json::array({scene})}, {"selectedID", uuidText(100)}}.dump());
    }

    QTemporaryDir folder_;
    std::string bookmarkData_;
    std::shared_ptr<platform::FakeScreenList> screens_;
    std::shared_ptr<platform::FakeCaptureDeviceRegistry> registry_;
};

// Every value of every key, nested objects' keys included, one at a time.
TEST_F(HostileDocument, AWrongValueCostsOnlyItsFieldAndWhatIsReadRoundTrips) {
    const Json intact = everyKind();
    const SceneList baseline = SceneDocument::read(document(intact)).sceneList;
    ASSERT_EQ(baseline.scenes.size(), 1u);
    ASSERT_EQ(baseline.scenes[0].streams.size(), 8u);

    const auto values = hostileValues();
    for (std::size_t index = 0; index < intact.size(); ++index) {
        // The payload's keys, and the keys of the objects inside it ("descriptor", "screen", "app", "bookmark").
        std::vector<Json::json_pointer> pointers;
        const Json::json_pointer payload = Json::json_pointer("/" + std::to_string(index)) / "payload";
        for (const auto& [key, value] : intact.at(payload).items()) {
            pointers.push_back(payload / key);
            if (value.is_object())
                for (const auto& [inner, innerValue] : value.items()) {
                    pointers.push_back(payload / key / inner);
                    if (innerValue.is_object())
                        for (const auto& [innermost, ignored] : innerValue.items())
                            pointers.push_back(payload / key / inner / innermost);
                }
        }
        for (const auto& pointer : pointers) {
            for (std::size_t v = 0; v < values.size(); ++v) {
                Json damaged = intact;
                damaged.at(pointer) = values[v];
                const std::string where = pointer.to_string() + " = value " + std::to_string(v);
                const auto first = SceneDocument::read(document(damaged));
                ASSERT_EQ(first.sceneList.scenes.size(), 1u) << where;
                const auto& streams = first.sceneList.scenes[0].streams;
                ASSERT_EQ(streams.size(), 8u) << where;
                for (std::size_t other = 0; other < 8; ++other) {
                    if (other != index) {
                        EXPECT_EQ(*streams[other], *baseline.scenes[0].streams[other]) << where;
                    }
                }

                const auto second = SceneDocument::read(SceneDocument::write(first.sceneList));
                EXPECT_TRUE(second.warnings.empty()) << where;
                EXPECT_EQ(second.sceneList, first.sceneList) << where << "\n"
                                                             << first.sceneList.description().toStdString() << "\n"
                                                             << second.sceneList.description().toStdString();
                // A deep copy of what was read equals it.
                const auto copy = streams[index]->deepCopy();
                EXPECT_EQ(*copy, *streams[index]) << where;
            }
        }
    }
}

} // namespace
