// The application's usage reports, read back from the analytics client's queue: the navigation table, the start
// report, scene features and the end of a recording; nothing at all without consent or without a tracking id.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/AnalyticsEvents.h"

#include "MBWShared2/Analytics/GAMeasurement.h"
#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include <QUrlQuery>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace store_tests {
namespace {

// One hit as the client queued it: a screen view, or an event.
struct Hit {
    // Which fields are filled depends on the type: a screen view has only `screen`, an event has
    // the other four. The rest stay empty, and since equality compares all six, a hit that carries
    // a parameter it should not have fails the check.
    QString type;
    QString screen;
    QString category;
    QString action;
    QString label;
    QString value;
    bool operator==(const Hit&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Hit.
// Screen and category are joined without a separator because an expected hit fills only one of
// them: an event reads as "event feature_ui/presentation//1", a screen view as "screenview
// workspace///".
void PrintTo(const Hit& hit, std::ostream* os) {
    *os << (hit.type + ' ' + hit.screen + hit.category + '/' + hit.action + '/' + hit.label + '/' + hit.value)
               .toStdString();
}

Hit screen(const char* name) { return Hit{QStringLiteral("screenview"), QString::fromLatin1(name), {}, {}, {}, {}}; }
// The value is kept as decimal text, the form it has in the queued query. An expected 0 is
// therefore "0", which differs from the empty text of a hit with no value at all.
Hit event(const char* category, const char* action, const char* label, qint64 value) {
    return Hit{QStringLiteral("event"), {}, QString::fromLatin1(category), QString::fromLatin1(action),
               QString::fromLatin1(label), QString::number(value)};
}

class AnalyticsTest : public AppStoreFixture {
protected:
    // The base class comes first because it creates `defaults`, which is written to below. No
    // consent value is stored here, so tests that don't call setConsent() run with the setting
    // absent, and the reports they expect show that this counts as consent.
    void SetUp() override {
        AppStoreFixture::SetUp();
        // The queue is static and outlives a test, so hits left by an earlier one would otherwise
        // turn up in the first call of hits().
        GAMeasurement::reset();
        // Nothing leaves the machine: the batch timer never fires on the virtual clock, and the collector would be
        // a closed local port.
        defaults->setValue(QString::fromLatin1(GAMeasurement::kBatchURLKey), QStringLiteral("http://127.0.0.1:9/batch"));
        client = std::make_unique<GoogleAnalyticsNew>(false, QStringLiteral("UA-12345678-9"));
    }
    // Reverse order of SetUp: the client goes while the clock and the temporary user defaults are
    // still in place, since the base class removes the standard defaults at its end.
    void TearDown() override {
        client.reset();
        GAMeasurement::reset();
        AppStoreFixture::TearDown();
    }

    void setConsent(bool allowed) {
        defaults->setValue(QString::fromLatin1(GoogleAnalyticsNew::kAllowStatisticsCollection), allowed);
    }

    // The hits queued since the last call. The queue is emptied each time, so no batch fills up and goes out.
    std::vector<Hit> hits() {
        std::vector<Hit> found;
        for (const QString& hit : GAMeasurement::queuedHits()) {
            const QUrlQuery query(hit);
            // A parameter the hit lacks gives an empty string, matching the fields that screen()
            // and event() leave empty. Full decoding undoes percent escapes, so a label such as
            // "window(WindowStream)" compares as plain text.
            const auto item = [&](const char* name) {
                return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
            };
            // Aggregate initialization goes by position: the order must follow the declaration of
            // Hit, and as every field is a QString the compiler would not notice a swap.
            found.push_back(Hit{item("t"), item("cd"), item("ec"), item("ea"), item("el"), item("ev")});
        }
        // The default values are read before the reset and put back after it, so that emptying the
        // queue in the middle of a test does not change what later hits are built from.
        const auto base = GAMeasurement::defaultValues();
        GAMeasurement::reset();
        GAMeasurement::setDefaultValues(base);
        return found;
    }

    std::unique_ptr<GoogleAnalyticsNew> client;
};

// One store runs through all cases, so each action meets the state left by those before it. The
// hits are read right after dispatch, without settling the clock, so a report has to be queued
// before dispatch returns.
TEST_F(AnalyticsTest, NavigationActionsReportScreensAndPanels) {
    auto store = makeStore(twoScenes());
    hits(); // the start report
    struct Case {
        WorldActions action;
        std::vector<Hit> expected;
    };
    // Showing a panel expects its screen and then an event with value 1; hiding it expects just
    // the event with value 0. An empty list is a check too: that action must queue nothing.
    const std::vector<Case> cases{
        {sceneListAction(SceneListActions::ShowSceneOnDesk{one}), {screen("sceneEditor")}},
        {sceneListAction(SceneListActions::ShowDesk{}), {screen("workspace")}},
        {WorldActions::Ui{UIActions::SetPresentationShowing{true}},
         {screen("presentation"), event("feature_ui", "presentation", "", 1)}},
        {WorldActions::Ui{UIActions::SetPresentationShowing{false}}, {event("feature_ui", "presentation", "", 0)}},
        {WorldActions::Ui{UIActions::SetSceneListShowing{true}},
         {screen("sceneList"), event("feature_ui", "sceneList", "", 1)}},
        {WorldActions::Ui{UIActions::SetSceneListShowing{false}}, {event("feature_ui", "sceneList", "", 0)}},
        {WorldActions::Ui{UIActions::SetPropertiesShowing{true}},
         {screen("properties"), event("feature_ui", "properties", "", 1)}},
        {WorldActions::Ui{UIActions::SetPropertiesShowing{false}}, {event("feature_ui", "properties", "", 0)}},
        {WorldActions::Ui{UIActions::ToggleDebugMode{}}, {}},
        {WorldActions::Ui{UIActions::SetRecordingSettingsShowing{false}}, {}},
        {sceneListAction(SceneListActions::Select{two.id()}), {}},
        {sceneListAction(SceneListActions::DeselectAll{}), {}},
        {WorldActions::Render{VideoRecordingActions::SetTargetFrameRate{25}}, {}},
        {WorldActions::Recording{AudioRecordingActions(RecordAppAudio{true})}, {}},
    };
    for (const auto& c : cases) {
        store->dispatch(c.action);
        EXPECT_EQ(hits(), c.expected) << c.action.description().toStdString();
    }
}

TEST_F(AnalyticsTest, TheStartReportTellsWhichPanelsShowAndWhereTheUserIsOnce) {
    WorldState state = twoScenes();
    state.ui.presentationShowing = true;
    state.ui.scenesListShowing = false;
    state.ui.propertiesShowing = true;
    state.ui.recordPropertiesShowing = false;
    state.ui.debugMode = true;
    state.scenes.showSelectedOnDesk = true;
    makeStore(state);
    EXPECT_EQ(hits(), (std::vector<Hit>{screen("presentation"), event("feature_ui", "presentation", "", 1),
                                        event("feature_ui", "sceneList", "", 0), screen("properties"),
                                        event("feature_ui", "properties", "", 1), screen("sceneEditor")}));
    clock.settle();
    EXPECT_TRUE(hits().empty()) << "once";

    // makeStore() takes the state by value, so this change does not reach the first store, which
    // the fixture keeps alive. Where the user is comes last in the report, hence the look at the
    // final hit alone.
    state.scenes.showSelectedOnDesk = false;
    makeStore(state);
    const auto second = hits();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), screen("workspace"));
}

TEST_F(AnalyticsTest, WithoutConsentNothingIsSentAtStartOrLater) {
    // Set before the store is made, so that the start report is covered as well.
    setConsent(false);
    auto store = makeStore(twoScenes());
    for (const bool showing : {true, false}) {
        store->dispatch(WorldActions::Ui{UIActions::SetPresentationShowing{showing}});
        store->dispatch(WorldActions::Ui{UIActions::SetSceneListShowing{showing}});
        store->dispatch(WorldActions::Ui{UIActions::SetPropertiesShowing{showing}});
    }
    store->dispatch(sceneListAction(SceneListActions::ShowSceneOnDesk{one}));
    store->dispatch(sceneListAction(SceneListActions::ShowDesk{}));
    trackSceneFeatures(one);
    trackSelectedSceneFeatures(store->state(), true, true);
    trackRecordingFinished(30);
    clock.settle();
    EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty());

    // The client and the store stay the same; just the setting changes. The two hits are
    // "finished" and "durationInSeconds".
    setConsent(true);
    trackRecordingFinished(30);
    EXPECT_EQ(hits().size(), 2u) << "consent is read at each report";
}

TEST_F(AnalyticsTest, WithoutATrackingIdNothingIsQueued) {
    // Replaced before the store is made, so the start report goes through this client. The
    // assignment destroys the old client after the new one has been constructed.
    client = std::make_unique<GoogleAnalyticsNew>(false, QString());
    auto store = makeStore(twoScenes());
    store->dispatch(WorldActions::Ui{UIActions::SetPresentationShowing{true}});
    trackSceneFeatures(one);
    trackRecordingFinished(3);
    EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty());
}

// The microphone counts among the 4 streams but names no feature. Two windows give two equal hits
// of value 1, not one hit of value 2.
TEST_F(AnalyticsTest, SceneFeaturesCountTheInputsAndNameEachKindThatHasAFeature) {
    const auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("Camera"));
    const auto microphone = std::make_shared<AVFAudioCaptureDeviceStream>(QStringLiteral("Microphone"));
    const Scene scene = sceneOf(QStringLiteral("Show"), {camera, microphone, windowStream(QStringLiteral("Editor 1")),
                                                         windowStream(QStringLiteral("Editor 2"))});
    trackSceneFeatures(scene);
    EXPECT_EQ(hits(), (std::vector<Hit>{event("feature_features", "scene_num_streams", "", 4),
                                        event("feature_features", "stream_feature", "camera", 1),
                                        event("feature_features", "stream_feature", "window(WindowStream)", 1),
                                        event("feature_features", "stream_feature", "window(WindowStream)", 1)}));
}

// Needs no fixture: the name is asked of the stream directly, with no store, client or queue
// involved. The loop dereferences each stream, so a row must not hold a null one; the empty stream
// is a real object.
TEST(StreamProvidesFeature, NamesEachKindOfInput) {
    struct Case {
        StreamRef stream;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("c")), QStringLiteral("camera")},
        {std::make_shared<WindowStream>(QStringLiteral("w")), QStringLiteral("window(WindowStream)")},
        {std::make_shared<AppStream>(QStringLiteral("a")), QStringLiteral("window(AppStream)")},
        {std::make_shared<URLStream>(QStringLiteral("u")), QStringLiteral("window(URLStream)")},
        {std::make_shared<StaticImageStream>(QStringLiteral("i")), QStringLiteral("image")},
        {std::make_shared<AVFURLAssetStream>(QStringLiteral("m")), QStringLiteral("avfasset")},
        {std::make_shared<AVFScreenStream>(QStringLiteral("s")), QStringLiteral("screen")},
        {std::make_shared<AVFAudioCaptureDeviceStream>(QStringLiteral("mic")), std::nullopt},
        {BaseStreamImpl::empty(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamProvidesFeature::featureName(*c.stream), c.expected) << c.stream->name().toStdString();
}

TEST_F(AnalyticsTest, SelectedSceneFeaturesOnlyWhilePresentingOrRecording) {
    const WorldState state = twoScenes();
    trackSelectedSceneFeatures(state, false, false);
    EXPECT_TRUE(hits().empty());
    // Both flags are set, so the missing selection is the one thing left that can hold the report
    // back.
    trackSelectedSceneFeatures(WorldState(), true, true);
    EXPECT_TRUE(hits().empty()) << "no scene selected";
    trackSelectedSceneFeatures(state, true, false);
    EXPECT_EQ(hits().size(), 3u) << "the count and a window for each of a and b";
    trackSelectedSceneFeatures(state, false, true);
    const auto recorded = hits();
    // Stops the test before the index below would read past the end of an empty vector.
    ASSERT_FALSE(recorded.empty());
    // The 2 are streams a and b of the selected scene "One"; stream c of "Two" is not counted.
    EXPECT_EQ(recorded[0], event("feature_features", "scene_num_streams", "", 2));
}

TEST_F(AnalyticsTest, AFinishedRecordingReportsItsLengthInWholeSeconds) {
    struct Case {
        double seconds;
        qint64 reported;
    };
    // Fractions are cut off, not rounded: 12.7 gives 12. Converting NaN or infinity straight to an
    // integer is undefined in C++, so the last two rows pin the results chosen for them: 0 and the
    // largest qint64.
    const std::vector<Case> cases{
        {12.7, 12},
        {0.4, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases) {
        // Each call queues two hits in this order: "finished", whose value is 0 whatever the
        // length, then the duration.
        trackRecordingFinished(c.seconds);
        EXPECT_EQ(hits(), (std::vector<Hit>{event("feature_recording", "finished", "", 0),
                                            event("feature_recording", "durationInSeconds", "", c.reported)}))
            << c.seconds;
    }
}

} // namespace
} // namespace store_tests
