/*
 * These tests run the ready-made scene recipes of Scene against a fake screen list, fake cameras
 * and a temporary resource folder. ScenePresets installs those fakes as the process-wide current
 * ones in SetUp, runs the recipe of one PresetCase row in the test body, and puts the globals back
 * in TearDown. A row's recipe has to be a callable, since the table is built before SetUp has run.
 * One more test uses SceneFixture directly and installs its own fakes, so that the camera's scale
 * and offset can be checked against a screen of the canvas's size.
 */
#include "MBWVideo2/Model/Scene/Scene.h"

#include "SceneTestSupport.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/WindowServer/FakeScreenList.h"
#include "testing/ScopedEnvironment.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <functional>

namespace {

using namespace scene_tests;
using mbw::AVFScreenStream;
using mbw::AVFVideoCaptureDeviceStream;
using mbw::Scene;
using mbw::StaticImageStream;
using mbw::StreamFactoryFlags;

const QSizeF kCanvas(1920, 1080);

enum class Kind { screen, camera, image };

// What a recipe made, in a form a table can hold.
struct Made {
    std::vector<Kind> kinds;
    int selected = -1; // index of the selected stream; -1 none
};

struct PresetCase {
    const char* name;
    // Decides only whether a second, built-in camera is registered; the external one is present in
    // either case.
    bool builtInCamera;
    // Called in the test body, where the fake screens, cameras and bundle are in place.
    std::function<std::optional<Scene>()> recipe;
    std::optional<Made> expected; // absent: no scene
    // Compared only when the scene holds a camera, where nullopt means the camera must carry no
    // flags. Rows without a camera leave it empty and it is not looked at.
    std::optional<StreamFactoryFlags> cameraFlags;
};

// GoogleTest finds this through the parameter's namespace and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const PresetCase& c, std::ostream* os) {
    *os << c.name;
}

class ScenePresets : public SceneFixture, public ::testing::WithParamInterface<PresetCase> {
protected:
    void SetUp() override {
        // The base goes first: it registers the stream kinds and installs the loggers before any
        // scene is made.
        SceneFixture::SetUp();
        ASSERT_TRUE(resources_.isValid());
        // QImage::save does not create folders, so the folder has to exist before the picture is
        // written.
        ASSERT_TRUE(QDir(resources_.path()).mkpath(QStringLiteral("Background")));
        QImage picture(64, 36, QImage::Format_ARGB32);
        picture.fill(Qt::darkGreen);
        // This is the file that the "Textile.png" rows find through the bundle's resource path.
        // "Nowhere.jpg" is not written, which makes it the missing picture.
        ASSERT_TRUE(picture.save(resources_.filePath(QStringLiteral("Background/Textile.png"))));
        // Has to be taken before setMain replaces the main bundle, or TearDown would have nothing
        // to put back.
        previousBundle_.emplace(platform::Bundle::main());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Test"), QStringLiteral("test.presets"),
                                                   QStringLiteral("1"), resources_.path()));

        auto screens = std::make_shared<platform::FakeScreenList>();
        platform::Screen main;
        main.displayID = 7;
        main.frame = QRectF(0, 0, 2560, 1440);
        main.displayName = QStringLiteral("Main Display");
        main.serialNumber = 1234;
        screens->setScreens({main});
        // Must match the displayID of the screen listed above, since the screen recipes ask for
        // the main display.
        screens->setMainDisplayID(7);
        platform::ScreenList::setCurrent(screens);

        registry_ = std::make_shared<platform::FakeCaptureDeviceRegistry>();
        // Present in every row, so "ScreenWithoutCamera", "BackgroundWithoutCamera" and
        // "NoFirstCamera" also show that those recipes do not fall back on an external camera.
        registry_->add(platform::FakeCaptureDeviceRegistry::camera(QStringLiteral("usb-external"), QStringLiteral("External")));
        if (GetParam().builtInCamera) {
            registry_->add(platform::FakeCaptureDeviceRegistry::camera(
                QStringLiteral("builtin"), QStringLiteral("Built-in"), platform::CaptureDeviceType::BuiltInWideAngleCamera));
        }
        platform::CaptureDeviceRegistry::setCurrent(registry_);
        // The stored index names the colour the next scene takes: from 2, a preset gets
        // colourCircle()[2] and leaves 3 behind.
        Scene::setLastAddedSceneColor(2);
    }
    void TearDown() override {
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        platform::ScreenList::setCurrent(nullptr);
        // Empty when an assertion ended SetUp early; TearDown still runs then, and there is no
        // replaced bundle to undo.
        if (previousBundle_)
            platform::Bundle::setMain(*previousBundle_);
        SceneFixture::TearDown();
    }

    QTemporaryDir resources_;
    std::optional<platform::Bundle> previousBundle_;
    std::shared_ptr<platform::FakeCaptureDeviceRegistry> registry_;
};

// The casts go from screen to camera, and whatever is left must be a static image. The expectation
// is not fatal, so a stream of some other class fails the test but is still listed as an image.
Kind kindOf(const mbw::StreamRef& stream) {
    if (dynamic_cast<AVFScreenStream*>(stream.get()))
        return Kind::screen;
    if (dynamic_cast<AVFVideoCaptureDeviceStream*>(stream.get()))
        return Kind::camera;
    EXPECT_TRUE(dynamic_cast<StaticImageStream*>(stream.get()));
    return Kind::image;
}

// Runs one row. A recipe that makes no scene must leave the colour index alone; one that makes a
// scene must use up exactly one colour, even when the scene ends up without streams.
TEST_P(ScenePresets, MakeTheirStreamsAndTakeOneColour) {
    const PresetCase& c = GetParam();
    // Read before the recipe runs, with the index 2 that SetUp stored.
    const QColor next = Scene::colourCircle()[2];
    const auto scene = c.recipe();

    if (!c.expected) {
        EXPECT_EQ(scene, std::nullopt);
        EXPECT_EQ(Scene::lastAddedSceneColor(), 2) << "no scene, no colour taken";
        return;
    }
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->name, "Preset");
    EXPECT_EQ(scene->color, next);
    EXPECT_EQ(Scene::lastAddedSceneColor(), 3);
    EXPECT_EQ(scene->packingSize, Scene::defaultDeskSize());

    std::vector<Kind> kinds;
    for (const auto& stream : scene->streams)
        kinds.push_back(kindOf(stream));
    EXPECT_EQ(kinds, c.expected->kinds);
    if (c.expected->selected < 0) {
        EXPECT_EQ(scene->selectedStreamID, std::nullopt);
    } else {
        // Fatal, because the next line indexes the streams with this value.
        ASSERT_LT(std::size_t(c.expected->selected), scene->streams.size());
        EXPECT_EQ(scene->selectedStreamID, scene->streams[std::size_t(c.expected->selected)]->id());
    }
    // A missing camera skips this check, but the comparison of kinds above has already reported
    // it.
    if (const auto camera = scene->findStream<AVFVideoCaptureDeviceStream>()) {
        EXPECT_EQ(camera->flags(), c.cameraFlags);
    }
}

// This and the next three helpers fix the name and canvas and wrap the result as an optional, so
// that recipes with different parameters fit the one signature in the table.
std::optional<Scene> screenScene() {
    return Scene::sceneWithMainScreenAndMainDeviceInput(QStringLiteral("Preset"), kCanvas);
}
std::optional<Scene> backgroundScene(const char* picture) {
    return Scene::sceneWithBackground(QStringLiteral("Preset"), QString::fromUtf8(picture), kCanvas);
}
std::optional<Scene> backgroundAndCameraScene(const char* picture) {
    return Scene::sceneWithBackgroundAndFirstDeviceInput(QStringLiteral("Preset"), QString::fromUtf8(picture), kCanvas);
}
std::optional<Scene> externalCameraScene() {
    // The device is looked up by identifier in the current registry at call time, so this works
    // only after SetUp has installed the fake one.
    return Scene::sceneWithDeviceInput(mbw::AVCaptureDeviceExtensions::deviceWithUniqueID(QStringLiteral("usb-external")),
                                       QStringLiteral("Preset"), kCanvas);
}

using K = Kind;
// The rows show what each recipe does when something is absent. A missing picture or camera just
// leaves that stream out, so "MissingBackground" still yields a scene, with no streams; only
// "NoFirstCamera" yields no scene at all. Background recipes select nothing, while the screen,
// camera and unicorn recipes select stream 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenePresets,
    ::testing::Values(
        PresetCase{"Empty", true, [] { return Scene::sceneWith(QStringLiteral("Preset"), kCanvas); }, Made{{}, -1}, {}},
        PresetCase{"ScreenAndCamera", true, screenScene, Made{{K::screen, K::camera}, 0}, StreamFactoryFlags::builtInCamera},
        PresetCase{"ScreenWithoutCamera", false, screenScene, Made{{K::screen}, 0}, {}},
        PresetCase{"Background", true, [] { return backgroundScene("Textile.png"); }, Made{{K::image}, -1}, {}},
        PresetCase{"MissingBackground", true, [] { return backgroundScene("Nowhere.jpg"); }, Made{{}, -1}, {}},
        PresetCase{"BackgroundAndCamera", true, [] { return backgroundAndCameraScene("Textile.png"); },
                   Made{{K::image, K::camera}, -1}, std::nullopt},
        PresetCase{"BackgroundWithoutCamera", false, [] { return backgroundAndCameraScene("Textile.png"); },
                   Made{{K::image}, -1}, {}},
        PresetCase{"GivenCamera", false, externalCameraScene, Made{{K::camera}, 0}, std::nullopt},
        PresetCase{"FirstCamera", true, [] { return Scene::sceneWithFirstDeviceInput(QStringLiteral("Preset"), kCanvas); },
                   Made{{K::camera}, 0}, std::nullopt},
        PresetCase{"NoFirstCamera", false, [] { return Scene::sceneWithFirstDeviceInput(QStringLiteral("Preset"), kCanvas); },
                   std::nullopt, {}},
        PresetCase{"Unicorn", false, [] { return std::optional(Scene::sceneWithUnicorn(QStringLiteral("Preset"))); },
                   Made{{K::image}, 0}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the plain fixture, which knows nothing of screens or cameras, so the test installs and
// removes both fakes itself.
TEST_F(SceneFixture, PresetBuiltInCameraIsPlacedSmallInTheCornerOverTheScreen) {
    auto screens = std::make_shared<platform::FakeScreenList>();
    platform::Screen main;
    main.displayID = 3;
    main.frame = QRectF(0, 0, 1920, 1080);
    main.displayName = QStringLiteral("Panel");
    screens->setScreens({main});
    screens->setMainDisplayID(3);
    platform::ScreenList::setCurrent(screens);
    auto registry = std::make_shared<platform::FakeCaptureDeviceRegistry>();
    registry->add(platform::FakeCaptureDeviceRegistry::camera(QStringLiteral("builtin"), QStringLiteral("Built-in"),
                                                              platform::CaptureDeviceType::BuiltInWideAngleCamera));
    platform::CaptureDeviceRegistry::setCurrent(registry);

    const Scene scene = Scene::sceneWithMainScreenAndMainDeviceInput(QStringLiteral("Desk"), kCanvas);
    // The fakes are removed before the first assertion, because a failing ASSERT leaves the test
    // at once and SceneFixture::TearDown does not reset them for later tests.
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
    platform::ScreenList::setCurrent(nullptr);

    // Fatal, since the next two lines index both streams.
    ASSERT_EQ(scene.streams.size(), 2u);
    const auto screen = std::dynamic_pointer_cast<AVFScreenStream>(scene.streams[0]);
    const auto camera = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(scene.streams[1]);
    ASSERT_TRUE(screen && camera);
    EXPECT_EQ(screen->name(), "Panel");
    EXPECT_EQ(screen->scale(), QSizeF(1, 1)) << "a 1920 x 1080 screen fills a 1920 x 1080 canvas";
    // 0.3 of the canvas for a 1280 x 720 camera: 576 / 1280.
    EXPECT_DOUBLE_EQ(camera->scale().width(), 0.45);
    // Only the signs of the offset are checked, so the exact distance from the corner is free to
    // change.
    EXPECT_GT(camera->offset().width(), 0.0) << "to the right";
    EXPECT_LT(camera->offset().height(), 0.0) << "towards the top";
}

} // namespace
