/*
 * Checks the ready-made scene sets that StoreDefaults builds from the connected displays, the
 * cameras and the shipped pictures. A test sets up fake screens and cameras, makes a slice and
 * runs one operation on it; the slice's actions go to a recording store, which notes each one,
 * applies it and publishes the new list. Tests then compare the scenes, written out as text, with
 * the expected ones, and the records with the expected undo names and sources. The current screen
 * list, camera registry and main bundle are process-wide, so the fixtures install and reset them.
 * The last test repeats the operations on the application's store to check real undo.
 */
#include "app/Model/Store/StoreDefaults.h"

#include "app/Model/Store/Slices.h"

#include "app/Model/Store/tests/AppStoreFixture.h" // readable QString failures

#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/WindowServer/FakeScreenList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace mbw;
using platform::CaptureDeviceType;
using platform::FakeCaptureDeviceRegistry;

namespace {

// What reached the store: one line per dispatch.
struct Dispatched {
    QString caseName;
    // The source label the operation passes along. When one operation runs another, the inner
    // one's label appears, as with the clear in the first-run set.
    std::string function;
    QString undoName; // the name of the undo step the dispatch recorded
};

// The scene list's store as far as the slice sees it: it records each action with its source and the undo name
// the slice set for it (every dispatch records one step, as the undo-aware store does for each change), and
// applies adds and clears the way the list does.
class RecordingSceneListStore final : public StoreType<SceneListActions, SceneList> {
public:
    // The undo manager must be the one the slice uses, since dispatch reads from it the name the
    // slice set.
    explicit RecordingSceneListStore(std::shared_ptr<platform::UndoManager> undo, SceneList initial)
        : undo_(std::move(undo)), states_(std::make_shared<platform::CurrentValueSubject<SceneList>>(initial)) {}

    platform::Publisher<SceneList> statePublisher() const override { return *states_; }
    void dispatch(const SceneListActions& action, const ActionSource& source) override {
        // Every dispatch gets a step of its own before the name is read, so a later unnamed action
        // is not reported under an earlier one's name. The target and the empty handler are
        // placeholders: undoing this step changes nothing.
        undo_->registerUndo(std::make_shared<int>(0), [] {});
        dispatched.push_back({action.caseName(), source.function, undo_->undoActionName()});
        // Works on a copy and sends the whole list at the end, so subscribers never see a
        // half-applied action. Actions other than clear and add are recorded but leave the scenes
        // as they are.
        SceneList list = states_->value();
        if (action.isClearAll())
            list = SceneList::empty();
        // An add that does not say whether to select counts as not selecting.
        if (const auto add = action.add())
            list.addScene(add->scene, add->select.value_or(false));
        states_->send(list);
    }

    std::vector<Dispatched> dispatched;

private:
    std::shared_ptr<platform::UndoManager> undo_;
    std::shared_ptr<platform::CurrentValueSubject<SceneList>> states_;
};

// Displays differ only in id, name and horizontal place. An x of 0 puts the display at the origin,
// and -1920 puts it directly to the left of that one.
platform::Screen screen(std::uint32_t id, const QString& name, double x) {
    platform::Screen s;
    s.displayID = id;
    s.displayName = name;
    s.frame = QRectF(x, 0, 1920, 1080);
    return s;
}

// "Name: kind(name), ..." with the kinds screen, camera and image (the picture's file name).
QString describe(const Scene& scene) {
    QStringList streams;
    for (const auto& stream : scene.streams) {
        if (std::dynamic_pointer_cast<AVFScreenStream>(stream))
            streams << QStringLiteral("screen(%1)").arg(stream->name());
        else if (std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(stream))
            streams << QStringLiteral("camera(%1)").arg(stream->name());
        else if (const auto image = std::dynamic_pointer_cast<StaticImageStream>(stream))
            streams << QStringLiteral("image(%1)").arg(image->url().value_or(QUrl()).fileName());
        else
            streams << QStringLiteral("other");
    }
    // A scene without streams ends in a colon and a space, which is why expected texts such as
    // "Scene 5 - Placeholder 1: " have a trailing blank.
    return scene.name + QStringLiteral(": ") + streams.join(QStringLiteral(", "));
}

const QSizeF kCanvas(1920, 1080);

class StoreDefaultsTest : public ::testing::Test {
protected:
    // The fakes are created by the member initialisers below, which run before this body, so they
    // exist by the time they are installed.
    StoreDefaultsTest() {
        platform::ScreenList::setCurrent(screens_);
        platform::CaptureDeviceRegistry::setCurrent(devices_);
        // The program's own resources: the pictures shipped in resources/Background.
        platform::Bundle::setMain(platform::Bundle::application());
    }
    ~StoreDefaultsTest() override {
        // The slice goes first, then the main queue runs empty while the fake screens and cameras
        // are still installed; only after that are the process-wide settings reset.
        slice_.reset();
        platform::DispatchQueue::drainMain();
        platform::ScreenList::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        // One test installs a bundle over a temporary folder, which is already deleted when this
        // runs, so the application's bundle has to come back for the tests that follow.
        platform::Bundle::setMain(platform::Bundle::application());
    }

    // The store and the slice share undo_, which lets the store see the names the slice sets. The
    // slice itself is given an empty list, so scenes passed as initial reach it through the
    // store's publisher.
    void makeSlice(SceneList initial = SceneList::empty()) {
        store_ = std::make_shared<RecordingSceneListStore>(undo_, initial);
        slice_ = asUndoableObservableViewModel(store_, SceneList::empty(), undo_);
    }

    // The main display is set apart from the list order, so a test can list another display first.
    // A main of nullopt means there is no main display.
    void setScreens(std::vector<platform::Screen> screens, std::optional<std::uint32_t> main) {
        screens_->setScreens(std::move(screens));
        screens_->setMainDisplayID(main);
    }
    // This camera is marked as built in by its device type; the rebuild test adds its other
    // cameras without giving one.
    void addBuiltInCamera() {
        devices_->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("builtin"), QStringLiteral("FaceCam"),
                                                        CaptureDeviceType::BuiltInWideAngleCamera));
    }

    // Read from the slice and not from the store, so an operation's changes must have come back
    // through the publisher to show here.
    QStringList sceneTexts() const {
        QStringList texts;
        for (const Scene& scene : slice_->state().scenes)
            texts << describe(scene);
        return texts;
    }
    std::optional<QString> selectedName() const {
        const auto selected = slice_->state().selectedScene();
        return selected ? std::optional(selected->name) : std::nullopt;
    }

    std::shared_ptr<platform::FakeScreenList> screens_ = std::make_shared<platform::FakeScreenList>();
    std::shared_ptr<FakeCaptureDeviceRegistry> devices_ = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<platform::UndoManager> undo_ = std::make_shared<platform::UndoManager>();
    std::shared_ptr<RecordingSceneListStore> store_;
    std::shared_ptr<SceneListSlice> slice_;
};

// ---- Add connected screens: which displays get a scene.

struct ScreensCase {
    // Used as the suffix of the generated test's name, so it may hold only letters, digits and
    // underscores, and must be unique within the suite.
    const char* name;
    std::vector<platform::Screen> screens;
    std::optional<std::uint32_t> mainDisplay;
    bool builtInCamera;
    QStringList expected;
};

class AddConnectedScreens : public StoreDefaultsTest, public ::testing::WithParamInterface<ScreensCase> {};

TEST_P(AddConnectedScreens, GivesTheMainDisplayOnceAndEveryOtherDisplayItsScene) {
    const ScreensCase& c = GetParam();
    setScreens(c.screens, c.mainDisplay);
    if (c.builtInCamera)
        addBuiltInCamera();
    makeSlice();

    StoreDefaults::addAllConnectedScreens(slice_, kCanvas);

    EXPECT_EQ(sceneTexts(), c.expected);
    // Stops here if nothing was dispatched, because front() on an empty vector is undefined.
    ASSERT_FALSE(store_->dispatched.empty());
    EXPECT_EQ(store_->dispatched.front().undoName, QStringLiteral("Add connected Screens"));
    for (std::size_t i = 0; i < store_->dispatched.size(); ++i) {
        EXPECT_EQ(store_->dispatched[i].caseName, QStringLiteral("add"));
        EXPECT_EQ(store_->dispatched[i].function, "addAllConnectedScreens(scene:canvasSize:)");
        // Just the first action of the operation is named. EachOperationIsOneUndoStepUnderItsName
        // shows that in the application's store the whole operation then counts as one step.
        if (i > 0) {
            EXPECT_TRUE(store_->dispatched[i].undoName.isEmpty()) << i;
        }
    }
    // The list was empty before, so the main screen's scene ends up selected, even in the case
    // without a main display.
    EXPECT_EQ(selectedName(), QStringLiteral("Main Screen"));
}

// The main display's scene comes first and the others follow in listed order: displays 5, 3, 7
// with main 3 give Panel, Side, Beamer. Without a main display the first scene is still made, with
// a screen called "unknown", and no display counts as already shown, so two displays give three
// scenes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddConnectedScreens,
    ::testing::Values(
        ScreensCase{"OneScreen", {screen(3, "Panel", 0)}, 3, false, {"Main Screen: screen(Panel)"}},
        ScreensCase{"TwoScreensMainFirst",
                    {screen(3, "Panel", 0), screen(5, "Side", 1920)},
                    3,
                    false,
                    {"Main Screen: screen(Panel)", "Side: screen(Side)"}},
        // Wherever the key window is (here: on "Side", listed first), the main display is the one carrying the
        // origin: it is shown once, as "Main Screen", and "Side" still gets its scene.
        ScreensCase{"KeyWindowOnAnotherDisplay",
                    {screen(5, "Side", -1920), screen(3, "Panel", 0), screen(7, "Beamer", 1920)},
                    3,
                    false,
                    {"Main Screen: screen(Panel)", "Side: screen(Side)", "Beamer: screen(Beamer)"}},
        ScreensCase{"WithBuiltInCameraEveryScreenSceneHasIt",
                    {screen(3, "Panel", 0), screen(5, "Side", 1920)},
                    3,
                    true,
                    {"Main Screen: screen(Panel), camera(FaceCam)", "Side: screen(Side), camera(FaceCam)"}},
        ScreensCase{"NoMainDisplayEveryScreenGetsItsOwn",
                    {screen(3, "Panel", 0), screen(5, "Side", 1920)},
                    std::nullopt,
                    false,
                    {"Main Screen: screen(unknown)", "Panel: screen(Panel)", "Side: screen(Side)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreDefaultsTest, AddingScreensKeepsTheScenesThereAndTheirSelection) {
    setScreens({screen(3, "Panel", 0), screen(5, "Side", 1920)}, 3);
    SceneList existing;
    const Scene first = Scene::sceneWith(QStringLiteral("Mine"), kCanvas);
    // The selected scene is added second, so a selection that fell back to the first scene would
    // be noticed.
    existing.addScene(Scene::sceneWith(QStringLiteral("Other"), kCanvas), false);
    existing.addScene(first, true);
    makeSlice(existing);

    StoreDefaults::addAllConnectedScreens(slice_, kCanvas);

    EXPECT_EQ(sceneTexts(), (QStringList{"Other: ", "Mine: ", "Main Screen: screen(Panel)", "Side: screen(Side)"}));
    // Unlike with an empty list, the new main screen scene does not take over the selection.
    EXPECT_EQ(selectedName(), QStringLiteral("Mine"));
}

// ---- The screens-and-cameras set.

struct RebuildCase {
    const char* name;
    bool builtInCamera;
    // In order of registration, which need not be the order their scenes come in.
    std::vector<QString> otherCameras;
    QStringList expected;
};

class RebuildDefaults : public StoreDefaultsTest, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(RebuildDefaults, ReplacesTheScenesByScreensAndCameras) {
    const RebuildCase& c = GetParam();
    // The key window's display is listed first and is not the main one.
    setScreens({screen(5, "Side", -1920), screen(3, "Panel", 0)}, 3);
    if (c.builtInCamera)
        addBuiltInCamera();
    // Gives each camera its own device id: usb-0, usb-1 and so on.
    int n = 0;
    for (const QString& name : c.otherCameras)
        devices_->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("usb-%1").arg(n++), name));
    SceneList existing;
    existing.addScene(Scene::sceneWith(QStringLiteral("Old"), kCanvas), true);
    makeSlice(existing);

    StoreDefaults::rebuildZorvansDefaultScenes(slice_, kCanvas);

    EXPECT_EQ(sceneTexts(), c.expected);
    EXPECT_EQ(selectedName(), QStringLiteral("Main Screen"));
    // At least the clear and one add, so that front() is valid and the loop below has an unnamed
    // action to look at.
    ASSERT_GE(store_->dispatched.size(), 2u);
    EXPECT_EQ(store_->dispatched.front().caseName, QStringLiteral("clearAll"));
    EXPECT_EQ(store_->dispatched.front().undoName, QStringLiteral("Reset to Defaults"));
    for (std::size_t i = 0; i < store_->dispatched.size(); ++i) {
        EXPECT_EQ(store_->dispatched[i].function, "rebuildZorvansDefaultScenes(scene:canvasSize:)");
        if (i > 0) {
            EXPECT_TRUE(store_->dispatched[i].undoName.isEmpty()) << i;
        }
    }
    // The unicorn picture is looked for in the documents folder.
    const Scene unicorn = slice_->state().scenes.at(1);
    // The unicorn scene is second in each case, with or without cameras, and the picture is its
    // only stream.
    const auto picture = std::dynamic_pointer_cast<StaticImageStream>(unicorn.streams.at(0));
    // The cast gives null for another kind of stream and the address is optional, so both are
    // checked before they are used.
    ASSERT_TRUE(picture && picture->url());
    // Only the path is compared. Unlike the shipped backgrounds, this picture is not loaded by the
    // test.
    EXPECT_EQ(picture->url()->toLocalFile(),
              platform::StandardFolders::documents() + QStringLiteral("/Vidmix/Unicorns.png"));
}

// Other cameras are sorted by name without regard to case: "alpha cam" comes before "Zeta Cam",
// although a capital Z sorts before a small a by character code and Zeta was registered first.
// Their numbers start at 2 even when no built-in camera takes the place of "Main Camera". The
// remaining displays come last.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebuildDefaults,
    ::testing::Values(
        RebuildCase{"BuiltInAndTwoOthersInNameOrder",
                    true,
                    {"Zeta Cam", "alpha cam"},
                    {"Main Screen: screen(Panel), camera(FaceCam)", "The Unicorn: image(Unicorns.png)",
                     "Main Camera: camera(FaceCam)", "Camera 2: camera(alpha cam)", "Camera 3: camera(Zeta Cam)",
                     "Side: screen(Side), camera(FaceCam)"}},
        RebuildCase{"NoBuiltInCameraStillCountsFromTwo",
                    false,
                    {"Desk Cam"},
                    {"Main Screen: screen(Panel)", "The Unicorn: image(Unicorns.png)", "Camera 2: camera(Desk Cam)",
                     "Side: screen(Side)"}},
        RebuildCase{"NoCameraAtAll", false, {}, {"Main Screen: screen(Panel)", "The Unicorn: image(Unicorns.png)",
                                                 "Side: screen(Side)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The first-run set.

TEST_F(StoreDefaultsTest, FirstRunSetUsesTheShippedBackgroundsAndTheFirstSixColours) {
    setScreens({screen(3, "Panel", 0)}, 3);
    addBuiltInCamera();
    SceneList existing;
    existing.addScene(Scene::sceneWith(QStringLiteral("Old"), kCanvas), true);
    makeSlice(existing);
    // Must come after "Old" is built, since making that scene may itself move the colour on, and
    // the comparison below expects the first new scene to get the first colour.
    Scene::setLastAddedSceneColor(0); // a process that has built no scene yet

    StoreDefaults::newUserDefaults(slice_, kCanvas);

    // Streams are listed in scene order: in the two camera scenes the background comes before the
    // camera.
    EXPECT_EQ(sceneTexts(), (QStringList{"Scene 1 - Intro: image(Blackboard.jpg)",
                                         "Scene 2 - Camera: image(Blackboard.jpg), camera(FaceCam)",
                                         "Scene 3 - Camera: image(Color-Gradient.jpg), camera(FaceCam)",
                                         "Scene 4 - Empty: image(Textile.jpg)", "Scene 5 - Placeholder 1: ",
                                         "Scene 6 - Placeholder 2: "}));
    EXPECT_EQ(selectedName(), QStringLiteral("Scene 1 - Intro"));

    const auto scenes = slice_->state().scenes;
    // Scene i must have colour i of the circle, so six scenes take entries 0 to 5.
    for (std::size_t i = 0; i < scenes.size(); ++i)
        EXPECT_EQ(scenes[i].color, Scene::colourCircle()[i]) << i;
    // Every picture is a real one.
    for (const Scene& scene : scenes)
        for (const auto& stream : scene.streams)
            if (const auto image = std::dynamic_pointer_cast<StaticImageStream>(stream)) {
                // QImage is null both when the file is missing and when it cannot be decoded, so
                // this checks the shipped file itself and not just its path.
                EXPECT_FALSE(QImage(image->url()->toLocalFile()).isNull()) << image->url()->toString().toStdString();
            }

    // One clear named as the plain reset is, then six plain adds.
    ASSERT_EQ(store_->dispatched.size(), 7u);
    EXPECT_EQ(store_->dispatched[0].caseName, QStringLiteral("clearAll"));
    // The clear carries the label and undo name of resetAndClearAllScenes and not those of
    // newUserDefaults, so the first-run set appears in the undo menu as "Clear all Scenes".
    EXPECT_EQ(store_->dispatched[0].function, "resetAndClearAllScenes(scene:)");
    EXPECT_EQ(store_->dispatched[0].undoName, QStringLiteral("Clear all Scenes"));
    // The count asserted above keeps these indices in range.
    for (std::size_t i = 1; i < 7; ++i) {
        EXPECT_EQ(store_->dispatched[i].function, "newUserDefaults(scene:canvasSize:)");
        EXPECT_TRUE(store_->dispatched[i].undoName.isEmpty()) << i;
    }
}

TEST_F(StoreDefaultsTest, AMissingBackgroundLeavesItsSceneInPlaceWithoutThePicture) {
    // A resource folder that has only the gradient.
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    // QFile::copy does not create folders, so the target folder has to exist first. Each
    // preparation step is asserted, because a failed one would also make pictures go missing.
    ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("Background")));
    ASSERT_TRUE(QFile::copy(platform::Bundle::application().pathForResource(QStringLiteral("Background/Color-Gradient.jpg")),
                            resources.filePath(QStringLiteral("Background/Color-Gradient.jpg"))));
    // Installed before the operation runs, so its picture lookups go to the temporary folder,
    // where just the gradient exists.
    platform::Bundle::setMain(platform::Bundle(QStringLiteral("Test"), QStringLiteral("test.defaults"),
                                               QStringLiteral("1"), resources.path()));
    setScreens({screen(3, "Panel", 0)}, 3);
    makeSlice(); // and no camera

    StoreDefaults::newUserDefaults(slice_, kCanvas);

    // Names, numbers and order stay the same as in the full set. Scene 3 keeps the one picture
    // there is, and scene 2 is left with no streams because the camera is missing too.
    EXPECT_EQ(sceneTexts(), (QStringList{"Scene 1 - Intro: ", "Scene 2 - Camera: ",
                                         "Scene 3 - Camera: image(Color-Gradient.jpg)", "Scene 4 - Empty: ",
                                         "Scene 5 - Placeholder 1: ", "Scene 6 - Placeholder 2: "}));
}

TEST_F(StoreDefaultsTest, ClearingRemovesEverySceneUnderItsName) {
    SceneList existing;
    // One scene is selected beforehand, so the test also shows that clearing drops the selection.
    existing.addScene(Scene::sceneWith(QStringLiteral("A"), kCanvas), true);
    existing.addScene(Scene::sceneWith(QStringLiteral("B"), kCanvas), false);
    makeSlice(existing);

    StoreDefaults::resetAndClearAllScenes(slice_);

    EXPECT_TRUE(slice_->state().scenes.empty());
    EXPECT_EQ(selectedName(), std::nullopt);
    // Two scenes go in a single action, not one action per scene.
    ASSERT_EQ(store_->dispatched.size(), 1u);
    EXPECT_EQ(store_->dispatched[0].undoName, QStringLiteral("Clear all Scenes"));
    EXPECT_EQ(store_->dispatched[0].function, "resetAndClearAllScenes(scene:)");
}

// ---- Through the application's store, as the menus use it: one undo step takes the whole operation back.

class StoreDefaultsInStore : public store_tests::AppStoreFixture {
protected:
    // The base fixture is set up first. The audio devices are then restarted on the test's virtual
    // clock, and settling it lets their queued start-up work finish before a test makes a store.
    void SetUp() override {
        AppStoreFixture::SetUp();
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        clock.settle();
        // The main display is listed second, so taking the first entry as the main one would fail.
        // The registry installed below holds no cameras.
        screens_->setScreens({screen(5, "Side", -1920), screen(3, "Panel", 0)});
        screens_->setMainDisplayID(3);
        platform::ScreenList::setCurrent(screens_);
        platform::CaptureDeviceRegistry::setCurrent(std::make_shared<FakeCaptureDeviceRegistry>());
    }
    // Undoes the set-up in reverse: the process-wide fakes are removed before the base fixture is
    // torn down.
    void TearDown() override {
        platform::ScreenList::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        AppStoreFixture::TearDown();
    }

    std::shared_ptr<platform::FakeScreenList> screens_ = std::make_shared<platform::FakeScreenList>();
};

TEST_F(StoreDefaultsInStore, EachOperationIsOneUndoStepUnderItsName) {
    const auto store = makeStore(twoScenes());
    // With this on, unnamed actions make no steps of their own, so the one name an operation sets
    // decides how many steps it leaves.
    store->setOnlyNamedActions(true);
    const auto scenes = sceneListSlice(store);
    // The whole state is kept, not just the scenes, so an undo that leaves anything else changed
    // is noticed too.
    const WorldState before = store->state();

    struct Operation {
        QString undoName;
        std::function<void()> run;
    };
    // The third entry builds the first-run set but is expected under "Clear all Scenes", because
    // its name comes from the clear it starts with. The lambdas hold references to locals and must
    // run within this test.
    const std::vector<Operation> operations{
        {QStringLiteral("Add connected Screens"), [&] { StoreDefaults::addAllConnectedScreens(scenes, kCanvas); }},
        {QStringLiteral("Reset to Defaults"), [&] { StoreDefaults::rebuildZorvansDefaultScenes(scenes, kCanvas); }},
        {QStringLiteral("Clear all Scenes"), [&] { StoreDefaults::newUserDefaults(scenes, kCanvas); }},
        {QStringLiteral("Clear all Scenes"), [&] { StoreDefaults::resetAndClearAllScenes(scenes); }},
    };
    for (const Operation& operation : operations) {
        operation.run();
        // Lets work queued on the virtual clock finish before the undo history and the state are
        // looked at.
        clock.settle();
        // Guards the comparison after the undo: an operation that did nothing would otherwise pass
        // it.
        EXPECT_NE(store->state(), before) << operation.undoName.toStdString();
        EXPECT_EQ(store->undoManager()->undoCount(), 1u) << operation.undoName.toStdString();
        EXPECT_EQ(store->undoManager()->undoActionName(), operation.undoName);
        // Stops the test if the undo fails, since the next operation has to start from the
        // original state.
        ASSERT_TRUE(store->undoManager()->undo());
        clock.settle();
        EXPECT_EQ(store->state(), before) << operation.undoName.toStdString();
        // Empties the history so that the next operation's count can again be compared with
        // exactly 1.
        store->undoManager()->removeAllActions();
    }
}

} // namespace
