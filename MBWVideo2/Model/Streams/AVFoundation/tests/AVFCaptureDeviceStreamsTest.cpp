// Camera and microphone streams over the stand-in device registry: the lazy lookup, sizes from the active format,
// placement of the built-in camera, device events, the add-input entries and the JSON form.
#include "MBWVideo2/Model/Streams/tests/KindsTestSupport.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <future>
#include <thread>

namespace {

using namespace mbw;
using platform::CaptureDeviceType;
using platform::FakeCaptureDeviceRegistry;

class CaptureDeviceStreamTest : public ::testing::Test {
protected:
    void SetUp() override { platform::CaptureDeviceRegistry::setCurrent(registry); }
    void TearDown() override { platform::CaptureDeviceRegistry::setCurrent(nullptr); }

    static platform::CaptureDeviceDescription camera(QString id, QString name, int width, int height,
                                                     platform::MediaTime frameDuration,
                                                     CaptureDeviceType type = CaptureDeviceType::ExternalUnknown) {
        auto description = FakeCaptureDeviceRegistry::camera(std::move(id), std::move(name), type);
        platform::CaptureFormat format;
        format.width = width;
        format.height = height;
        format.frameDuration = frameDuration;
        description.formats = {format};
        description.activeFormat = format;
        return description;
    }
    template <typename T>
    std::shared_ptr<T> read(const Json& payload) {
        return std::dynamic_pointer_cast<T>(
            StreamSerializationFactory::createStream(std::is_same_v<T, AVFVideoCaptureDeviceStream>
                                                         ? QStringLiteral("AVFVideoCaptureDeviceStream")
                                                         : QStringLiteral("AVFAudioCaptureDeviceStream"),
                                                     payload));
    }

    kinds_testing::CapturedLogs logs;
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
};

TEST_F(CaptureDeviceStreamTest, ACameraTakesSizeAndRateFromItsActiveFormatUnlessItIsAPhone) {
    const auto hd = registry->add(camera("X", "HD Cam", 1920, 1080, platform::MediaTime::make(1, 30)));
    const AVFVideoCaptureDeviceStream external(hd, StreamFactoryFlags::externalCamera);
    EXPECT_EQ(external.name(), "HD Cam");
    EXPECT_EQ(external.deviceID(), "X");
    EXPECT_EQ(external.size(), QSizeF(1920, 1080));
    EXPECT_DOUBLE_EQ(external.wantedFps(), 30.0);

    const AVFVideoCaptureDeviceStream phone(hd, StreamFactoryFlags::iOSCamera);
    EXPECT_EQ(phone.size(), QSizeF(1280, 720));
    EXPECT_EQ(phone.wantedFps(), 15.0);

    const auto instant = registry->add(camera("Z", "Zero", 640, 480, platform::MediaTime::make(0, 30)));
    EXPECT_EQ(AVFVideoCaptureDeviceStream(instant, std::nullopt).wantedFps(), 240.0);
}

TEST_F(CaptureDeviceStreamTest, AMissingCameraIsLookedUpOnceUntilRegetDevice) {
    auto stream = read<AVFVideoCaptureDeviceStream>(Json{{"name", "Cam"}, {"deviceID", "X"}, {"flags", 1}});
    ASSERT_TRUE(stream);
    const int before = registry->lookups();
    EXPECT_FALSE(stream->avfDevice());
    EXPECT_FALSE(stream->avfDevice());
    EXPECT_EQ(registry->lookups() - before, 1);

    registry->add(camera("X", "Cam device", 800, 600, platform::MediaTime::make(1, 25)));
    EXPECT_FALSE(stream->avfDevice()); // still known to be missing
    stream->regetDevice();
    const auto device = stream->avfDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->uniqueID(), "X");
    EXPECT_EQ(logs.count("Have found video device for ID: X. Device created for Cam"), 1u);
    EXPECT_EQ(stream->size(), QSizeF(800, 600));
    EXPECT_DOUBLE_EQ(stream->wantedFps(), 25.0);
}

// Capturers set up on their own queues read avfDevice() while the main thread does too: one lookup, one device.
TEST_F(CaptureDeviceStreamTest, TheLazyLookupIsSafeFromManyThreads) {
    registry->add(camera("X", "Cam", 640, 480, platform::MediaTime::make(1, 30)));
    for (int round = 0; round < 20; ++round) {
        auto stream = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("X"), QStringLiteral("Cam"));
        auto microphone = read<AVFAudioCaptureDeviceStream>(Json{{"name", "Mic"}, {"deviceID", "X"}});
        const int before = registry->lookups();
        std::vector<std::future<bool>> readers;
        for (int thread = 0; thread < 4; ++thread)
            readers.push_back(std::async(std::launch::async, [stream, microphone, thread] {
                if (thread == 3)
                    stream->regetDevice();
                return stream->avfDevice() != nullptr && microphone->avfDevice() != nullptr;
            }));
        for (auto& reader : readers) {
            ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            EXPECT_TRUE(reader.get());
        }
        EXPECT_LE(registry->lookups() - before, 3); // one each, and at most one more after the reget
    }
}

TEST_F(CaptureDeviceStreamTest, FlagsAndIdentifiersAreReadAsTheDocumentSays) {
    struct Case {
        const char* payload;
        const char* deviceID;
        std::optional<StreamFactoryFlags> flags;
    };
    const Case cases[] = {
        {R"({"name":"C","deviceID":"X","flags":2})", "X", StreamFactoryFlags::iOSCamera},
        {R"({"name":"C","deviceID":"X","flags":7})", "X", std::nullopt},
        {R"({"name":"C","deviceID":"X","flags":-1})", "X", std::nullopt},
        {R"({"name":"C","deviceID":"X","flags":"1"})", "X", std::nullopt},
        {R"({"name":"C","deviceID":"X"})", "X", std::nullopt},
        {R"({"deviceID":"X","flags":0})", "", StreamFactoryFlags::builtInCamera},
        {R"({"name":"C","deviceID":5})", "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto stream = read<AVFVideoCaptureDeviceStream>(Json::parse(c.payload));
        ASSERT_TRUE(stream) << c.payload;
        EXPECT_EQ(stream->deviceID(), QString::fromLatin1(c.deviceID)) << c.payload;
        EXPECT_EQ(stream->flags(), c.flags) << c.payload;
        const Json written = stream->toJSON();
        EXPECT_EQ(written.contains("flags"), c.flags.has_value()) << c.payload;
        EXPECT_EQ(written.at("deviceID"), c.deviceID) << c.payload;
    }
    auto microphone = read<AVFAudioCaptureDeviceStream>(Json{{"deviceID", "M"}});
    EXPECT_EQ(microphone->deviceID(), "");
    EXPECT_EQ(microphone->name(), "Name not set");
}

// A missing device has no identity to match: it is neither the built-in camera nor named by any event.
TEST_F(CaptureDeviceStreamTest, AnAbsentDeviceMatchesNothing) {
    const AVFVideoCaptureDeviceStream missing(QStringLiteral("Y"), QStringLiteral("Gone"));
    const AVFVideoCaptureDeviceStream none(QStringLiteral("Nothing"));
    // No built-in camera either.
    EXPECT_FALSE(missing.isBuiltInCamera());
    EXPECT_EQ(missing.defaultPosition(), EdgeBoundPositioner::Edges::center);
    EXPECT_FALSE(none.isBuiltInCamera());
    EXPECT_FALSE(none.usesDeviceInEvent(AVFDeviceEvent{nullptr, StreamEvent::streamOnline}));
    const auto unnamed = platform::CaptureDevice::make(FakeCaptureDeviceRegistry::camera("", "No id"));
    EXPECT_FALSE(none.usesDeviceInEvent(AVFDeviceEvent{unnamed, StreamEvent::streamOnline}));
    EXPECT_NE(none.semanticIdentity(), AVFVideoCaptureDeviceStream(QStringLiteral("Other")).semanticIdentity());

    const auto y = platform::CaptureDevice::make(FakeCaptureDeviceRegistry::camera("Y", "Y"));
    EXPECT_TRUE(missing.usesDeviceInEvent(AVFDeviceEvent{y, StreamEvent::streamOffline}));
    EXPECT_FALSE(missing.usesDeviceInEvent(AVFDeviceEvent{nullptr, StreamEvent::streamOffline}));
}

TEST_F(CaptureDeviceStreamTest, TheBuiltInCameraGoesToTheTopRightAtAThirdOfTheCanvas) {
    const auto builtIn = registry->add(
        camera("B", "Built-in", 1280, 720, platform::MediaTime::make(1, 30), CaptureDeviceType::BuiltInWideAngleCamera));
    const auto external = registry->add(camera("E", "USB", 1280, 720, platform::MediaTime::make(1, 30)));
    AVFVideoCaptureDeviceStream mine(builtIn, StreamFactoryFlags::externalCamera);
    AVFVideoCaptureDeviceStream other(external, StreamFactoryFlags::externalCamera);
    EXPECT_EQ(mine.defaultPosition(), EdgeBoundPositioner::Edges::topRight);
    EXPECT_EQ(other.defaultPosition(), EdgeBoundPositioner::Edges::center);

    const auto params = ResizeParams::defaultResizeAndReposition(QSizeF(1920, 1080));
    mine.resetScaleAndPositionUsing(params);
    other.resetScaleAndPositionUsing(params);
    EXPECT_NEAR(mine.scale().width(), 0.45, 1e-9);
    EXPECT_NEAR(mine.offset().width(), 0.334375, 1e-9);
    EXPECT_NEAR(other.scale().width(), 1.5, 1e-9);
    EXPECT_NEAR(other.offset().width(), 0.0, 1e-9);
}

TEST_F(CaptureDeviceStreamTest, FactoriesListTheBuiltInCameraFirstThenTheOthersByName) {
    registry->add(FakeCaptureDeviceRegistry::camera("b-id", "b"));
    registry->add(FakeCaptureDeviceRegistry::camera("B", "Built-in", CaptureDeviceType::BuiltInWideAngleCamera));
    registry->add(FakeCaptureDeviceRegistry::camera("a-id", "A"));
    registry->add(FakeCaptureDeviceRegistry::microphone("m", "Mic"));
    const auto factories = AVFVideoCaptureDeviceStream::creatorFactories();
    ASSERT_EQ(factories.size(), 3u);
    EXPECT_EQ(factories[0].name, "Built-in");
    EXPECT_EQ(factories[1].name, "A");
    EXPECT_EQ(factories[2].name, "b");
    const auto first = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(factories[0].create());
    const auto second = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(factories[0].create());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->flags(), StreamFactoryFlags::externalCamera);
    EXPECT_NE(first->id(), second->id());
    EXPECT_EQ(first->semanticIdentity(), second->semanticIdentity());

    const auto audio = AVFVideoCaptureDeviceStream::audioCreatorFactories();
    ASSERT_EQ(audio.size(), 1u);
    const auto wrapped = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(audio[0].create());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->flags(), StreamFactoryFlags::audioDevice);
    EXPECT_EQ(wrapped->size(), QSizeF(1280, 720));
    EXPECT_EQ(wrapped->wantedFps(), 15.0);
    EXPECT_THROW(AVFVideoCaptureDeviceStream::audioStreamForDevice(registry->devices().front()),
                 AVFVideoCaptureDeviceStream::DoesNotHaveAudio);
}

TEST_F(CaptureDeviceStreamTest, EqualityAndIdentityOfCamerasAndMicrophones) {
    const Json camera = {{"name", "C"}, {"id", "6F1C1C4E-2D1B-4B6E-9E55-1A2B3C4D5E6F"}, {"deviceID", "X"}};
    EXPECT_TRUE(*read<AVFVideoCaptureDeviceStream>(camera) == *read<AVFVideoCaptureDeviceStream>(camera));
    Json flagged = camera;
    flagged["flags"] = 1;
    EXPECT_FALSE(*read<AVFVideoCaptureDeviceStream>(camera) == *read<AVFVideoCaptureDeviceStream>(flagged));
    Json otherID = camera;
    otherID["id"] = "7F1C1C4E-2D1B-4B6E-9E55-1A2B3C4D5E6F";
    EXPECT_FALSE(*read<AVFVideoCaptureDeviceStream>(camera) == *read<AVFVideoCaptureDeviceStream>(otherID));

    Json microphone = {{"name", "M"}, {"id", "6F1C1C4E-2D1B-4B6E-9E55-1A2B3C4D5E6F"}, {"deviceID", "X"}};
    microphone["volume"] = 0.5;
    const auto half = read<AVFAudioCaptureDeviceStream>(microphone);
    microphone["volume"] = 0.6;
    const auto more = read<AVFAudioCaptureDeviceStream>(microphone);
    EXPECT_FALSE(*half == *more); // volumes compare exactly
    EXPECT_EQ(half->semanticIdentity(), read<AVFVideoCaptureDeviceStream>(camera)->semanticIdentity());
    auto copy = half->deepCopy();
    EXPECT_TRUE(*copy == *half);
}

} // namespace
