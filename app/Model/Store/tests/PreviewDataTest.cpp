/*
 * Checks the store that `mockStore` builds for previews: which scenes it lists and selects, that
 * five seconds of clock time leave no file behind, how its picture search ends, and which folder a
 * mock movie is read from. The fixture puts fake audio, screen and capture devices in place before
 * a test makes a store, so the results do not depend on the machine. Time moves by hand: a test
 * settles or advances the clock and then looks at the store. Clean-up lets go of the store before
 * the fake screens and capture devices.
 */
#include "app/Model/Store/PreviewData.h"

#include "app/Model/Store/WorldDocument.h"
#include "app/Model/Store/tests/AppStoreFixture.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Foundation/StandardFolders.h"
#include "Platform/WindowServer/FakeScreenList.h"

#include "testing/FolderContents.h"

#include <QFileInfo>

#include <chrono>
#include <optional>

using namespace mbw;
using namespace std::chrono_literals;

namespace {

class PreviewDataTest : public store_tests::AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        // A new state names the default-output proxy: scripted audio, no audio server.
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        // The audio device was given a queue of this clock, so whatever it has queued is finished
        // here, before a store is made.
        clock.settle();
        // One main display, to match the single "Main Screen" entry at the head of the expected
        // lists. Its name "Panel" appears in none of them.
        platform::Screen main;
        main.displayID = 3;
        main.displayName = QStringLiteral("Panel");
        main.frame = QRectF(0, 0, 1920, 1080);
        screens_->setScreens({main});
        screens_->setMainDisplayID(3);
        platform::ScreenList::setCurrent(screens_);
        platform::CaptureDeviceRegistry::setCurrent(std::make_shared<platform::FakeCaptureDeviceRegistry>());
    }
    void TearDown() override {
        // The folder tests call only the static `mockScene` and never make a store, so the pointer
        // can be null here.
        if (store_)
            store_->undoManager()->removeAllActions();
        store_.reset();
        platform::ScreenList::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        AppStoreFixture::TearDown();
    }

    QStringList sceneNames() const {
        QStringList names;
        for (const Scene& scene : store_->state().scenes.scenes)
            names << scene.name;
        return names;
    }
    // Without a selection this is the name of a default Scene, so a test fails on a comparison and
    // not on an empty optional.
    QString selectedName() const { return store_->state().selectedScene().value_or(Scene()).name; }

    std::shared_ptr<platform::FakeScreenList> screens_ = std::make_shared<platform::FakeScreenList>();
    std::shared_ptr<OveltaVidmixStore> store_;
};

TEST_F(PreviewDataTest, APreviewStoreHoldsTheScreensThenTheTwoMockScenes) {
    for (const bool select : {true, false}) {
        store_ = mockStore(select);
        EXPECT_EQ(sceneNames(), (QStringList{"Main Screen", "Sunny!", "What does it mean"}));
        EXPECT_EQ(selectedName(), select ? QStringLiteral("Sunny!") : QStringLiteral("Main Screen")) << select;
        // The next pass assigns another store and TearDown sees only the last one, so each store's
        // undo stack is emptied here.
        store_->undoManager()->removeAllActions();
    }
}

TEST_F(PreviewDataTest, APreviewStoreSavesNothing) {
    store_ = mockStore(true);
    // Gives a delayed save the time to come due; checked at once, the test could pass merely
    // because nothing had run yet.
    clock.advance(5s);
    EXPECT_FALSE(QFileInfo::exists(WorldDocument::path()));
    EXPECT_EQ(testing_support::everythingUnder(qEnvironmentVariable("XDG_DATA_HOME")), QStringList());
}

TEST_F(PreviewDataTest, ThePictureFinderKeepsTheSunnySliceUntilItStopsAfterOneGathering) {
    store_ = mockStore(true);
    const auto finder = store_->finder();
    ASSERT_TRUE(finder);
    // This pointer of the test's own keeps the slice alive after the finder drops it; the second
    // search below needs it.
    const auto sunny = finder->scene();
    ASSERT_TRUE(sunny);
    EXPECT_EQ(sunny->state().name, QStringLiteral("Sunny!"));
    EXPECT_TRUE(finder->query()->isStarted());
    EXPECT_EQ(finder->query()->predicate, QStringLiteral("FSName ==[c] 'MockPreview.png'"));
    // Started is checked before this step and stopped after it, since settling the clock lets the
    // search run to its end.
    clock.settle();
    EXPECT_TRUE(finder->query()->isStopped());
    EXPECT_FALSE(finder->scene()) << "the slice holds the store that holds the finder";
    EXPECT_EQ(sceneNames().size(), 3) << "the search changes no scene";

    // Another search replaces the finder.
    store_->findMockPicture(sunny);
    // `finder` still holds the first object, so a new one cannot be given the same address.
    EXPECT_NE(store_->finder(), finder);
}

// `setting` tells a key never written (`nullopt`) from one written with an empty string; both lead
// to the default folder.
struct FolderCase {
    const char* name;
    std::optional<QString> setting; // none: the key is not set
    QString expectedUnderHome;      // with the home folder in front; empty: `absolute`
    QString absolute;
};

class TestAssetFolder : public PreviewDataTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(TestAssetFolder, MockScenesTakeTheirMovieFromTheSetFolder) {
    const FolderCase& c = GetParam();
    if (c.setting)
        defaults->setValue(QString::fromLatin1(kPreviewTestAssetFolder), *c.setting);
    // For "~/Assets" this is the home folder followed by "/Assets/Sun Unicorns.mov": the tilde is
    // replaced and the missing slash added.
    const QString expected = c.absolute.isEmpty() ? platform::StandardFolders::home() + c.expectedUnderHome
                                                  : c.absolute;

    const Scene scene = OveltaVidmixStore::mockScene(QStringLiteral("Sunny!"), QStringLiteral("Sun Unicorns.mov"));

    ASSERT_EQ(scene.streams.size(), 1u);
    const auto movie = std::dynamic_pointer_cast<AVFURLAssetStream>(scene.streams[0]);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->name(), QStringLiteral("Sun Unicorns.mov"));
    ASSERT_TRUE(movie->url());
    EXPECT_EQ(movie->url()->toLocalFile(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestAssetFolder,
    ::testing::Values(FolderCase{"Default", std::nullopt, "/Documents/Vidmix/Sun Unicorns.mov", {}},
                      FolderCase{"Empty", QString(), "/Documents/Vidmix/Sun Unicorns.mov", {}},
                      FolderCase{"TildeWithoutSlash", "~/Assets", "/Assets/Sun Unicorns.mov", {}},
                      FolderCase{"Absolute", "/srv/assets/", {}, "/srv/assets/Sun Unicorns.mov"},
                      // A tilde inside a name is only a letter.
                      FolderCase{"TildeNotLeading", "/srv/~x/", {}, "/srv/~x/Sun Unicorns.mov"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
