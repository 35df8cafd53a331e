// The offscreen renderer over a stand-in composition and subjects in place of the store's slices, on a virtual
// clock: what the composition is told and when, which scene changes are announced, and at what size and rate the
// output is rendered.
#include "app/Model/Store/Rendering/OffscreenRenderer.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/LayoutMiddleware.h"

#include "MBWVideo2/Model/Store/UndoManagerReduxStore.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "testing/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mbw {
namespace {

using namespace std::chrono_literals;

// Stands in for the video library's tree by recording what it is told, so a test can compare
// names, settings and counts. Nothing is laid out here; a test that needs a different picture
// edits the root layer itself.
class FakeComposition final : public RenderComposition {
public:
    // Keeps the name alone, so an edit of a scene can be told apart here when it changes the name.
    // That is why the edit in the selection test is a rename.
    void syncWithScene(const Scene& scene) override { synced.push_back(scene.name); }
    // Records size and rate but not the view size. The number of entries tells how often the
    // output was prepared, the last entry for what.
    void updateSettings(const VideoRenderSettings& settings) override {
        updates.emplace_back(settings.targetFrameSize(), settings.targetFrameRate());
    }
    void naiveForcedLayout() override { ++layouts; }
    std::shared_ptr<platform::Layer> rootLayer() const override { return root; }

    // Public so that a test can give it a frame and a colour. Left untouched, it makes an output
    // that stands still.
    std::shared_ptr<platform::Layer> root = platform::Layer::make(QStringLiteral("base2"));
    std::vector<QString> synced;
    std::vector<FixedVideoRenderSettings> updates;
    int layouts = 0;
};

// A scene change reduced to names, for comparison and readable failures. An empty `previous` means
// no scene had been selected before.
struct Announced {
    std::optional<QString> previous;
    QString current;
    friend bool operator==(const Announced&, const Announced&) = default;
};

// Found by GoogleTest when an expectation fails, so a mismatch reads as "(none -> A)" or "(A ->
// B)" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Announced& change) {
    return out << "(" << (change.previous ? change.previous->toStdString() : "none") << " -> "
               << change.current.toStdString() << ")";
}

// Holds what the renderer is built from, but not a renderer at the start: each test calls
// makeRenderer() itself, after arranging the selection or settings it wants to be current at
// creation.
class OffscreenRendererTest : public ::testing::Test {
protected:
    // Both the log sink and the event subscription must be in place before a renderer exists. A
    // passthrough subject keeps no past values, so a later subscription would miss the first
    // announcement, and a warning given at creation would not be captured.
    void SetUp() override {
        auto logger = std::make_shared<Logger>("videoLayout");
        logger->setOutputLevel(LogLevel::verbose);
        logger->addDestination(sink_);
        AppLogging::setVideoLayout(logger);
        eventSubscription_ = events_->sink([this](const LifecycleEvent& event) {
            // Other lifecycle events are passed over, so the size of `announced_` counts scene
            // changes alone.
            if (const auto* change = event.as<LifecycleEvent::SceneChanged>()) {
                announced_.push_back(Announced{change->previous ? std::optional(change->previous->name)
                                                                : std::nullopt,
                                               change->current ? change->current->name : QString()});
            }
        });
    }
    // The renderer goes first, while the logger is still set. The logger is installed through a
    // static call and would otherwise stay in place after this test, still writing to its sink.
    void TearDown() override {
        renderer_.reset();
        AppLogging::setVideoLayout(nullptr);
    }

    // Creates the settings subject with its starting value, then the renderer over it. Scenes can
    // be selected before this call, but setSettings() needs it first, since `settings_` is null
    // until here.
    void makeRenderer(VideoRecordingState settings = VideoRecordingState()) {
        settings_ = std::make_shared<platform::CurrentValueSubject<VideoRecordingState>>(settings);
        // A queue driven by the virtual clock instead of a thread: frames are drawn when the test
        // drains it, which makes exact frame counts possible.
        renderQueue_ = clock_.makeQueue("render");
        renderer_ = OffscreenRenderer::create(OffscreenRenderer::Sources{*scenes_, *settings_, events_, renderQueue_},
                                              composition_);
        // The current scene and settings are delivered through the main queue. Without this, a
        // test would look at the composition before it had been told anything.
        clock_.settle();
    }

    // The scene list with `selected` selected (none: nothing selected).
    void select(const std::optional<Scene>& selected) {
        // Works on a copy of the list and publishes it whole, even when the selection is the same
        // as before. The last step of the selection test relies on that to send an equal list.
        SceneList list = scenes_->value();
        list.selectedSceneID = selected ? std::optional(selected->id()) : std::nullopt;
        scenes_->send(list);
        clock_.settle();
    }
    // Swaps in the scene with the same id. The selection is kept by id and so is not moved; an
    // unknown id changes nothing, yet the list is still published.
    void replace(const Scene& scene) {
        SceneList list = scenes_->value();
        for (auto& each : list.scenes)
            if (each.id() == scene.id())
                each = scene;
        scenes_->send(list);
        clock_.settle();
    }
    void setSettings(const VideoRecordingState& state) {
        settings_->send(state);
        clock_.settle();
    }

    // Matches the level exactly, not that level and above, and keeps the order of logging, so
    // tests can look at the last lines.
    std::vector<std::string> logged(spdlog::level::level_enum level) const {
        std::vector<std::string> found;
        for (const auto& line : sink_->lines())
            if (line.level == level)
                found.push_back(line.text);
        return found;
    }

    // Declared first and so destroyed last, after the queue and the renderer that run on it.
    platform::VirtualClock clock_;
    // These two must stay above `scenes_`, whose initialiser copies them into the list.
    Scene a_{QStringLiteral("A"), {}};
    Scene b_{QStringLiteral("B"), {}};
    std::shared_ptr<platform::CurrentValueSubject<SceneList>> scenes_ =
        std::make_shared<platform::CurrentValueSubject<SceneList>>(SceneList({a_, b_}));
    std::shared_ptr<platform::CurrentValueSubject<VideoRecordingState>> settings_;
    std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> events_ =
        std::make_shared<platform::PassthroughSubject<LifecycleEvent>>();
    std::shared_ptr<FakeComposition> composition_ = std::make_shared<FakeComposition>();
    std::shared_ptr<testing_support::CapturingLogSink> sink_ = std::make_shared<testing_support::CapturingLogSink>();
    platform::AnyCancellable eventSubscription_;
    std::vector<Announced> announced_;
    std::shared_ptr<platform::ManualQueue> renderQueue_;
    std::shared_ptr<OffscreenRenderer> renderer_;
};

TEST_F(OffscreenRendererTest, SelectionMovesAreAnnouncedInPairsAndEditsOnlyResynchronise) {
    SceneList withA = scenes_->value();
    withA.setSelectedScene(a_);
    // Sent before the renderer exists, so A reaches it as the current value on subscribing and not
    // as a later change.
    scenes_->send(withA);
    makeRenderer();
    // The current selection arrives on the main queue, after creation.
    EXPECT_EQ(composition_->synced, std::vector<QString>{"A"});
    EXPECT_EQ(announced_, (std::vector<Announced>{{std::nullopt, "A"}}));

    select(b_);
    EXPECT_EQ(announced_.back(), (Announced{"A", "B"}));
    // The copy keeps b_'s id, which makes this an edit of the selected scene and not a move to
    // another.
    Scene renamed = b_;
    renamed.name = QStringLiteral("B renamed");
    replace(renamed);
    EXPECT_EQ(composition_->synced.back(), "B renamed");
    EXPECT_EQ(announced_.size(), 2u) << "an edit of the selected scene announces nothing";

    // Deselecting tells nobody; the same scene again only resynchronises.
    const std::size_t syncs = composition_->synced.size();
    // Three syncs so far: A, B and the rename. With nothing selected there is no scene to bring
    // the tree in line with, so the count stays.
    select(std::nullopt);
    EXPECT_EQ(composition_->synced.size(), syncs);
    EXPECT_EQ(announced_.size(), 2u);
    // The renderer still remembers B from before the deselection, so coming back to the same id is
    // a fourth sync but not a move.
    select(renamed);
    EXPECT_EQ(composition_->synced.size(), syncs + 1);
    EXPECT_EQ(announced_.size(), 2u);

    select(a_);
    // The scene being left is announced with its edited name, not with the "B" it had when the
    // selection moved to it.
    EXPECT_EQ(announced_.back(), (Announced{"B renamed", "A"}));
    EXPECT_EQ(announced_.size(), 3u);
    ASSERT_TRUE(renderer_->lastScene());
    EXPECT_EQ(renderer_->lastScene()->id(), a_.id());

    // Other store changes republish an equal scene: nothing happens.
    setSettings(VideoRecordingState(QSizeF(800, 600), 30, QSizeF(1920, 1080)));
    // A is already selected, so this list equals the last one. The total stays at five syncs, the
    // three counted above plus B again and A.
    select(a_);
    EXPECT_EQ(composition_->synced.back(), "A");
    EXPECT_EQ(composition_->synced.size(), syncs + 2);
}

// What a change of the render settings does: the output is prepared again for a new size or a new rate, never
// for the view size alone.
struct SettingsChange {
    // Becomes part of the test's name, so it must be unique in its table and free of spaces and
    // punctuation.
    const char* name;
    VideoRecordingState next;
    // True when size or rate differs from the 1920 by 1080 at 30 that the test starts with.
    bool preparesAgain;
};

void PrintTo(const SettingsChange& change, std::ostream* out) { *out << change.name; }

class RenderSettingsChangeTest : public OffscreenRendererTest, public ::testing::WithParamInterface<SettingsChange> {};

// Starts each case from the same settings, applies one change, then checks that the composition,
// the periodic renderer and the frames themselves agree on the outcome.
TEST_P(RenderSettingsChangeTest, PreparesTheOutputAgainOnlyForWhatIsRendered) {
    makeRenderer(VideoRecordingState(QSizeF(0, 0), 30, QSizeF(1920, 1080)));
    ASSERT_EQ(composition_->updates.size(), 1u) << "the current settings, once";
    // Counted after creation, so the two lines expected of a new preparation are not mixed up with
    // those logged earlier.
    const std::size_t lines = logged(spdlog::level::info).size();

    const SettingsChange& change = GetParam();
    setSettings(change.next);
    EXPECT_EQ(composition_->updates.size(), change.preparesAgain ? 2u : 1u);
    const FixedVideoRenderSettings expected =
        change.preparesAgain ? FixedVideoRenderSettings(change.next.targetFrameSize(), change.next.targetFrameRate())
                             : FixedVideoRenderSettings(QSizeF(1920, 1080), 30);
    // Size is held in several places: the inner renderer, the periodic renderer's output and the
    // composition's canvas. Checking them all catches a change that reaches one but not the
    // others.
    EXPECT_EQ(renderer_->treeRenderer()->renderer().renderSize(), expected.targetFrameSize());
    EXPECT_EQ(renderer_->treeRenderer()->renderer().frameRate(), expected.targetFrameRate());
    EXPECT_EQ(renderer_->treeRenderer()->outputSize(), expected.targetFrameSize());
    EXPECT_EQ(composition_->updates.back().targetFrameSize(), expected.targetFrameSize());
    EXPECT_EQ(logged(spdlog::level::info).size(), lines + (change.preparesAgain ? 2 : 0));

    // Frames come at the prepared rate and size (counted on the render thread: the preview hears new pictures
    // alone, and this output stands still).
    const std::uint64_t before = renderer_->renderCount();
    // One virtual second gives as many frames as the rate: 60 for "RateOnly", 30 for the other
    // cases.
    clock_.advance(1s);
    EXPECT_EQ(double(renderer_->renderCount() - before), expected.targetFrameRate());
    const platform::VideoFrame frame = renderer_->treeRenderer()->previewFrameTexture();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(QSizeF(frame.width(), frame.height()), expected.targetFrameSize());
    EXPECT_EQ(QSizeF(renderer_->renderingPreview()->lastSampleBuffer().width(),
                     renderer_->renderingPreview()->lastSampleBuffer().height()),
              expected.targetFrameSize());
}

// Each row departs from the starting settings in one value at most. "Nothing" sends an equal
// state, which must not prepare the output again.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderSettingsChangeTest,
    ::testing::Values(SettingsChange{"Size", VideoRecordingState(QSizeF(0, 0), 30, QSizeF(1280, 720)), true},
                      SettingsChange{"RateOnly", VideoRecordingState(QSizeF(0, 0), 60, QSizeF(1920, 1080)), true},
                      SettingsChange{"ViewSizeOnly", VideoRecordingState(QSizeF(1400, 900), 30, QSizeF(1920, 1080)),
                                     false},
                      SettingsChange{"Nothing", VideoRecordingState(QSizeF(0, 0), 30, QSizeF(1920, 1080)), false}),
    [](const ::testing::TestParamInfo<SettingsChange>& info) { return std::string(info.param.name); });

TEST_F(OffscreenRendererTest, TheFrameSizeLineShowsBothSidesWithTheirDecimalPart) {
    makeRenderer();
    setSettings(VideoRecordingState(QSizeF(0, 0), 30, QSizeF(1280, 720)));
    const auto lines = logged(spdlog::level::info);
    // Stops the test when lines are missing; with fewer than two, the unsigned `size() - 2` below
    // would wrap round and index far outside the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Frame size changed to (1280.0, 720.0)");
    EXPECT_EQ(lines.back(), "--- Finished updating renderings/layout for frame size change");
}

// Stored values no output can have render at the defaults, with one warning however often the state is
// published again.
struct Unrenderable {
    const char* name;
    VideoRecordingState stored;
};

void PrintTo(const Unrenderable& stored, std::ostream* out) { *out << stored.name; }

class UnrenderableSettingsTest : public OffscreenRendererTest, public ::testing::WithParamInterface<Unrenderable> {};

// Publishes the stored value twice, the second time with another view size. That makes it a
// different state with the same corrected output, so a warning given per state would be counted
// twice.
TEST_P(UnrenderableSettingsTest, RenderAtTheDefaultsWithOneWarning) {
    makeRenderer(GetParam().stored);
    VideoRecordingState resized = GetParam().stored;
    resized.setViewSize(QSizeF(1000, 700));
    setSettings(resized);

    EXPECT_EQ(renderer_->outputSettings().targetFrameRate(), 30.0);
    EXPECT_EQ(renderer_->outputSettings().targetFrameSize(), QSizeF(1920, 1080));
    EXPECT_EQ(logged(spdlog::level::warn).size(), 1u);
    const std::uint64_t before = renderer_->renderCount();
    clock_.advance(1s);
    EXPECT_EQ(renderer_->renderCount() - before, 30u);
}

// NaN has a row of its own because it is unequal even to itself: comparing stored rates directly
// would see a change at each publication.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnrenderableSettingsTest,
    ::testing::Values(Unrenderable{"NoFramesPerSecond", VideoRecordingState(QSizeF(0, 0), 0, QSizeF(1920, 1080))},
                      Unrenderable{"NotANumber", VideoRecordingState(QSizeF(0, 0), std::nan(""), QSizeF(1920, 1080))},
                      Unrenderable{"Huge", VideoRecordingState(QSizeF(0, 0), 30, QSizeF(100000, 100000))}),
    [](const ::testing::TestParamInfo<Unrenderable>& info) { return std::string(info.param.name); });

// An output at rest publishes its last picture again at every tick on the render thread, where the recording
// takes it; the main thread hears nothing of it. A change drawn reaches the preview at its next tick.
TEST_F(OffscreenRendererTest, AnOutputAtRestWakesNothingOnTheMainThreadAndAChangeReachesThePreview) {
    makeRenderer(VideoRecordingState(QSizeF(320, 180), 30, QSizeF(320, 180)));
    clock_.advance(200ms);
    ASSERT_FALSE(renderer_->renderingPreview()->lastSampleBuffer().isNull()) << "the first picture is shown";
    std::vector<platform::VideoFrame> previewed;
    auto subscription = renderer_->renderingPreview()->lastSampleBufferPublisher().sink(
        [&](const platform::VideoFrame& frame) { previewed.push_back(frame); });
    // Forgets what arrived up to now, so that what is counted below are pictures published during
    // the rest.
    previewed.clear();
    std::size_t onRenderThread = 0;
    auto everyFrame = renderer_->treeRenderer()->previewFrameTexturePublisher().sink(
        [&](const platform::VideoFrame& frame) { onRenderThread += frame.isNull() ? 0 : 1; });
    onRenderThread = 0; // the current frame, heard at once

    // Each tick on its own, the main queue drained and counted apart from the render queue.
    std::size_t mainRuns = 0;
    // Runs both queues in turn until a whole round finds neither with work, because a job on one
    // may queue another on the other. Main queue jobs are added up separately.
    const auto drainCounting = [&] {
        for (bool ran = true; ran;) {
            ran = renderQueue_->drain() > 0;
            const std::size_t onMain = platform::DispatchQueue::drainMain();
            mainRuns += onMain;
            ran = ran || onMain > 0;
        }
    };
    const std::uint64_t before = renderer_->renderCount();
    clock_.scheduler()->advance(1s, drainCounting);
    EXPECT_EQ(mainRuns, 0u);
    EXPECT_TRUE(previewed.empty());
    // 30 ticks in the second, each counted and each heard on the render thread, although the main
    // queue ran nothing.
    EXPECT_EQ(renderer_->renderCount() - before, 30u);
    EXPECT_EQ(onRenderThread, 30u);
    EXPECT_EQ(renderer_->previewDrops(), 0u);

    // A picture of another colour: to the preview once, however many ticks show it again after.
    const auto root = composition_->root;
    // The layer needs a size before its background can show. This one fills the 320 by 180 canvas,
    // so the centre pixel read below must have the colour.
    root->setFrame(QRectF(0, 0, 320, 180));
    root->setBackgroundColor(QColor(255, 0, 0));
    clock_.advance(1s);
    ASSERT_EQ(previewed.size(), 1u);
    EXPECT_EQ(previewed.front().image().pixelColor(160, 90), QColor(255, 0, 0));
    // Compares buffers, not pixels: a reader asking for the latest frame gets the very one that
    // was published.
    EXPECT_EQ(renderer_->renderingPreview()->lastSampleBuffer().buffer(), previewed.front().buffer());

    // And a change back, a new picture again.
    root->setBackgroundColor(QColor(0, 0, 255));
    // About three ticks at 30 a second, enough for the new colour to be drawn and handed over.
    clock_.advance(100ms);
    ASSERT_EQ(previewed.size(), 2u);
    EXPECT_EQ(previewed.back().image().pixelColor(160, 90), QColor(0, 0, 255));
}

// Posts the notifications by hand, with no stream moved and nothing undone, so the layout count
// shows the renderer's reaction to the notification alone.
TEST_F(OffscreenRendererTest, GeometryChangesAndUndoLayTheLayersOutAgain) {
    makeRenderer();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(streamOffsetWasChangedNotification());
    clock_.settle();
    EXPECT_EQ(composition_->layouts, 1);
    center.post(UndoManagerReduxNames::undoNotificationName());
    clock_.settle();
    EXPECT_EQ(composition_->layouts, 2);
    // An unrelated name leaves the count at 2, which shows that the observers listen by name.
    center.post(QStringLiteral("somethingElse"));
    clock_.settle();
    EXPECT_EQ(composition_->layouts, 2);

    // Gone with the renderer.
    renderer_.reset();
    // The fixture still holds the composition, so its count can be read after the renderer is
    // gone. An observer left behind would raise it to 3.
    center.post(streamOffsetWasChangedNotification());
    clock_.settle();
    EXPECT_EQ(composition_->layouts, 2);
}

} // namespace
} // namespace mbw
