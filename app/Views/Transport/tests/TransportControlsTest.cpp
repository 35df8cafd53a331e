// The transport bar over a real store: which buttons each kind of input gets and whether they work, clicks that
// reach the stream as named transport actions, the movie slider through odd play positions, and the page slider.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Views/Transport/TransportControls.h"
#include "app/Views/Helpers/tests/AppearanceFixture.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/Slices.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include "testing/ChannelLogCapture.h"

#include <QLabel>
#include <QSlider>
#include <QUuid>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace store_tests {
namespace {

using platform::MediaTime;

// At 600 ticks a second the times used here are whole ticks (2.5 s is 1500, -2 s is -1200), so the
// tests can compare the resulting fractions exactly.
MediaTime seconds(double value) { return MediaTime::makeWithSeconds(value, 600); }

// Each test gets one selected scene holding five kinds of input, none of them selected, and a bar
// built on that scene. Tests change the streams' observable state directly, in place of a real
// player or document, and read the bar straight afterwards.
class TransportControlsTest : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        // A movie and a document of their own: their playback and page states are kept per file for the process.
        const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // SetUp writes no file at these paths; what the tests need from the media, such as a
        // duration or a page count, is set by hand on the observable state.
        movie = std::make_shared<AVFURLAssetStream>(QStringLiteral("Movie"),
                                                    QUrl::fromLocalFile(folder.filePath(unique + ".mov")));
        document = std::make_shared<StaticImageStream>(QUrl::fromLocalFile(folder.filePath(unique + ".pdf")));
        picture = std::make_shared<StaticImageStream>(QUrl::fromLocalFile(folder.filePath(unique + ".png")));
        microphone = std::make_shared<AVFAudioCaptureDeviceStream>(QStringLiteral("Microphone"));
        window = windowStream(QStringLiteral("Window"));
        // Ten seconds makes the fractions easy to follow: a playhead at 4 s is 0.4 of the movie.
        video()->duration.set(seconds(10));

        Scene scene = sceneOf(QStringLiteral("Show"), {window, movie, document, picture, microphone});
        // Cleared before the scene enters the list, so the bar starts without an input whatever
        // sceneOf selects.
        scene.selectedStreamID.reset();
        SceneList list;
        list.addScene(scene, true);
        store = makeStore(WorldState(list));
        store->setOnlyNamedActions(true);
        scenes = sceneListSlice(store);
        sceneID = scene.id();
        // Comes last, because the bar needs a slice of a scene that is already in the store.
        bar = std::make_unique<TransportView>(sceneSlice(scenes, scene));
    }

    void TearDown() override {
        // The fixture's members outlive TearDown, so the bar is dropped by hand; otherwise it
        // would still be there while the base class tears down.
        bar.reset();
        AppStoreFixture::TearDown();
    }

    // Selects through the store, as a change from outside the bar. A null stream becomes nullopt,
    // which clears the selection. The slice is made from whichever scene is selected in the list,
    // here the one from SetUp.
    void select(const StreamRef& stream) {
        sceneSlice(scenes, scenes->state().selectedScene())
            ->dispatch(SceneActions::Select{stream ? std::optional<QUuid>(stream->id()) : std::nullopt});
    }
    // The cast is unchecked and holds only because SetUp puts an AVFURLAssetStream into movie. The
    // state belongs to the stream, so setting a value here is what the bar sees as the movie's own
    // report.
    std::shared_ptr<ObservableSeekableVideo> video() const {
        return std::static_pointer_cast<AVFURLAssetStream>(movie)->observableState();
    }
    std::shared_ptr<ObservablePageable> pages() const {
        return std::static_pointer_cast<StaticImageStream>(document)->observableState();
    }
    QStringList labels() const {
        QStringList shown;
        for (const TransportButton* button : bar->buttons())
            shown << button->part().label;
        return shown;
    }
    // Same order as labels(), so the two lists can be read side by side.
    std::vector<bool> enabled() const {
        std::vector<bool> flags;
        for (const TransportButton* button : bar->buttons())
            flags.push_back(button->isEnabled());
        return flags;
    }
    // Gives null when the label is not showing. A movie has either Play or Pause, so look the
    // button up after the change that brings its label, and check the result before use.
    TransportButton* button(const QString& label) const {
        for (TransportButton* shown : bar->buttons())
            if (shown->part().label == label)
                return shown;
        return nullptr;
    }

    StreamRef movie, document, picture, microphone, window;
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    QUuid sceneID;
    std::unique_ptr<TransportView> bar;
};

// One bar goes through all the cases in turn, so each also checks that nothing of the previous
// input's buttons or slider is left behind.
TEST_F(TransportControlsTest, TheSelectedInputDecidesTheButtonsAndTheSlider) {
    using Kind = TransportView::SliderKind;
    struct Case {
        const char* what;
        // A pointer to the fixture's member, so that null can stand for no selection.
        StreamRef* stream;
        QStringList buttons;
        std::vector<bool> enabled;
        Kind slider;
        bool sliderEnabled;
    };
    // These three labels also appear when there is no input at all; then only the enabled flags
    // tell the cases apart.
    const QStringList paging{"Previous", "Pause", "Next"};
    const std::vector<Case> cases{
        {"nothing selected", nullptr, paging, {false, false, false}, Kind::fixed, false},
        // Beginning and end alone give nothing to press.
        {"a window", &window, paging, {false, false, false}, Kind::fixed, false},
        {"a movie", &movie, {"Restart", "Play"}, {true, true}, Kind::video, true},
        // The middle pause of a document never works.
        {"a document", &document, paging, {true, false, true}, Kind::page, true},
        // No transport, but pages all the same: the slider works.
        {"a picture", &picture, paging, {false, false, false}, Kind::page, true},
        // Play and pause offered, yet neither a movie nor pages.
        {"a microphone", &microphone, paging, {true, false, true}, Kind::fixed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.stream ? *c.stream : nullptr);
        EXPECT_EQ(labels(), c.buttons);
        EXPECT_EQ(enabled(), c.enabled);
        EXPECT_EQ(bar->sliderKind(), c.slider);
        EXPECT_EQ(bar->slider()->isEnabled(), c.sliderEnabled);
    }
    select(nullptr);
    // The text is emptied, not left at the last input's position. For the document below it counts
    // from one: page index 0 of 1 page reads "1/1".
    EXPECT_EQ(bar->positionText()->text(), QString());
    select(document);
    EXPECT_EQ(bar->positionText()->text(), QStringLiteral("1/1"));
}

// Passes the scene's actions on to the store, noting each with the undo name waiting at that moment.
class DispatchProbe final : public StoreType<SceneActions, Scene> {
public:
    struct Sent {
        SceneActions action;
        QString undoName;
    };
    explicit DispatchProbe(std::shared_ptr<SceneSlice> scene) : scene_(std::move(scene)) {}
    // Hands on the wrapped scene's own publisher, so a slice built on the probe follows the real
    // state.
    platform::Publisher<Scene> statePublisher() const override { return scene_->statePublisher(); }
    void dispatch(const SceneActions& action, const ActionSource& source) override {
        // Noted before forwarding: once the scene has handled the action, the undo name may be a
        // different one.
        sent.push_back({action, scene_->undoManager()->undoActionName()});
        scene_->dispatch(action, source);
    }
    std::vector<Sent> sent;

private:
    std::shared_ptr<SceneSlice> scene_;
};

// The cases depend on their order: Pause is there only because the case before started the movie,
// and Previous goes back from page 1, which Next reached.
TEST_F(TransportControlsTest, EveryEnabledClickReachesTheStreamAsANamedTransportAction) {
    const auto real = sceneSlice(scenes, scenes->state().selectedScene());
    const auto probe = std::make_shared<DispatchProbe>(real);
    // Only dispatching is diverted: the bar's new slice sends to the probe but keeps the real
    // state and undo manager. select() makes a slice of its own, so selections do not pass through
    // the probe.
    bar->setScene(std::make_shared<SceneSlice>(real->state(), probe, real->undoManager(),
                                               ShouldEmitValue<Scene>::whenDifferent()));
    // Gives Next somewhere to go: from page index 0 to 1, and Previous back to 0.
    pages()->numberOfPages.set(3);
    struct Case {
        const char* what;
        StreamRef* stream;
        QString button;
        TransportAction sent;
        // Asked after the click, and reads the stream's state, not the bar's, to show that the
        // action got all the way there.
        std::function<bool()> reached;
    };
    const std::vector<Case> cases{
        {"play a movie", &movie, "Play", TransportAction::play, [&] { return video()->isPlaying.get(); }},
        {"pause it", &movie, "Pause", TransportAction::pause, [&] { return !video()->isPlaying.get(); }},
        {"restart it", &movie, "Restart", TransportAction::beginning,
         [&] { return video()->nextSeekPosition.get() == MediaTime::zero(); }},
        {"next page", &document, "Next", TransportAction::next, [&] { return pages()->currentPageNumber.get() == 1; }},
        {"previous page", &document, "Previous", TransportAction::previous,
         [&] { return pages()->currentPageNumber.get() == 0; }},
        // The microphone ignores it, but the click still goes through the store.
        {"next on a microphone", &microphone, "Next", TransportAction::next, [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select(*c.stream);
        TransportButton* pressed = button(c.button);
        ASSERT_NE(pressed, nullptr);
        // Leaves only what this click sends, so the count below means exactly one action for each
        // click.
        probe->sent.clear();
        pressed->click();
        EXPECT_TRUE(c.reached());
        ASSERT_EQ(probe->sent.size(), 1u);
        const auto streamAction = probe->sent.front().action.stream();
        // Has to stop the test here, since the lines below dereference the optional.
        ASSERT_TRUE(streamAction);
        EXPECT_EQ(streamAction->stream->id(), (*c.stream)->id());
        ASSERT_TRUE(streamAction->action.transportAction());
        EXPECT_EQ(streamAction->action.transportAction()->action, c.sent);
        EXPECT_EQ(probe->sent.front().undoName, QStringLiteral("Undo"));
        EXPECT_EQ(bar->lastAction(), c.sent);
    }
}

// The label follows the state the movie publishes, so playback started or stopped elsewhere shows
// in the bar too.
TEST_F(TransportControlsTest, ThePlayButtonTurnsIntoPauseOnlyWhenTheMoviePlays) {
    select(movie);
    ASSERT_EQ(labels(), (QStringList{"Restart", "Play"}));
    video()->isPlaying.set(true); // the movie says so, not the click
    EXPECT_EQ(labels(), (QStringList{"Restart", "Pause"}));
    EXPECT_TRUE(bar->isPlaying());
    video()->isPlaying.set(false);
    EXPECT_EQ(labels(), (QStringList{"Restart", "Play"}));
}

// The position is playhead divided by duration. A result that is not finite is dropped and the
// previous one stays, so the cases must run in this order: the 0.25 of the first is what the next
// two keep.
TEST_F(TransportControlsTest, PositionsThatAreNoNumberOrInfiniteKeepTheLastFinitePosition) {
    // Set up before the movie is selected, so that a line logged on selection would be counted as
    // well.
    testing_support::ChannelLogCapture log{{{&AppLogging::ui, &AppLogging::setUi}}};
    select(movie);
    struct Case {
        const char* what;
        MediaTime duration;
        MediaTime playhead;
        double kept;
        int sliderSteps;
        // A running total over the cases, not a count for each: only 0 / 0 adds a line, while 3 /
        // 0 is dropped silently and the total stays 1.
        int nanLines;
    };
    constexpr int full = TransportView::kSliderSteps;
    const std::vector<Case> cases{
        {"a quarter", seconds(10), seconds(2.5), 0.25, full / 4, 0},
        // Both zero: 0 / 0.
        {"not a number", MediaTime::zero(), MediaTime::zero(), 0.25, full / 4, 1},
        // A duration of zero under a running playhead: 3 / 0.
        {"infinite", MediaTime::zero(), seconds(3), 0.25, full / 4, 1},
        {"half", seconds(10), seconds(5), 0.5, full / 2, 1},
        // Past either end: kept as it is, the thumb pinned to the end.
        {"past the end", seconds(10), seconds(15), 1.5, full, 1},
        {"before the start", seconds(10), seconds(-2), -0.2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set one after the other, so the bar may see a mixed pair in between. In the second case
        // that is 2.5 / 0, which is infinite and logs nothing; the 0 / 0 that follows gives the
        // one line.
        video()->duration.set(c.duration);
        video()->playheadPosition.set(c.playhead);
        EXPECT_EQ(bar->normalizedPlayheadPosition(), c.kept);
        // The slider is clamped where the position is not: 15 s of 10 s is 1.5 with the thumb at
        // full, and -2 s is -0.2 with the thumb at 0.
        EXPECT_EQ(bar->slider()->value(), c.sliderSteps);
        EXPECT_EQ(log.count("nil - Why do we have NAN?"), c.nanLines);
    }
    for (const auto& line : log.lines()) {
        if (line.text == "nil - Why do we have NAN?") {
            EXPECT_EQ(line.level, spdlog::level::critical);
        }
    }
}

TEST_F(TransportControlsTest, TheMovieSliderSeeksOnlyToAnotherPositionAndEndsSeekingAtBothEndsOfADrag) {
    select(movie);
    video()->playheadPosition.set(seconds(4));
    ASSERT_EQ(bar->normalizedPlayheadPosition(), 0.4);

    // Without this check for an unchanged position, the bar's own updates of the slider could come
    // back as seeks.
    bar->moveSlider(0.4); // where it is already
    EXPECT_FALSE(video()->isSeeking.get());
    // A time that is not numeric means no seek has been asked for yet.
    EXPECT_FALSE(video()->nextSeekPosition.get().isNumeric());

    // In Qt setSliderDown emits sliderPressed and sliderReleased, so it stands for the mouse going
    // down and up.
    bar->slider()->setSliderDown(true);
    bar->moveSlider(0.75);
    EXPECT_TRUE(video()->isSeeking.get());
    // 0.75 of the 10 s duration.
    EXPECT_EQ(video()->nextSeekPosition.get().seconds(), 7.5);
    // The thumb waits for the published position.
    EXPECT_EQ(bar->normalizedPlayheadPosition(), 0.4);
    bar->slider()->setSliderDown(false);
    EXPECT_FALSE(video()->isSeeking.get());
}

// The slider counts in pages, from 0 to the number of pages, and the whole part of its value is
// the page index.
TEST_F(TransportControlsTest, ThePageSliderTruncatesToAPageWithinTheDocument) {
    pages()->numberOfPages.set(3);
    select(document);
    EXPECT_EQ(bar->slider()->maximum(), 3 * TransportView::kPageSliderSteps);
    int writes = 0;
    auto watch = pages()->currentPageNumber.publisher().sink([&](std::int64_t) { ++writes; });
    // Subscribing may deliver the current page at once, which is not a write.
    writes = 0;
    struct Case {
        double moved;
        std::int64_t page;
        int writes;
    };
    // Each case starts from the page the one before left, which is why 2.2 after 2.7 writes
    // nothing. At 3.0 the whole part would be index 3, one past the last page, so it is held at 2.
    const std::vector<Case> cases{
        {2.7, 2, 1},
        {2.2, 2, 0}, // the same page: nothing is written
        {0.5, 0, 1},
        {1.0, 1, 1},
        {3.0, 2, 1}, // the end of the range is the last page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved);
        writes = 0;
        bar->moveSlider(c.moved);
        EXPECT_EQ(pages()->currentPageNumber.get(), c.page);
        EXPECT_EQ(bar->currentPage(), c.page);
        EXPECT_EQ(writes, c.writes);
    }

    // A page changed elsewhere moves the slider.
    button(QStringLiteral("Previous"))->click();
    // The last case left page 2, so Previous gives 1, and the slider goes to the whole page number
    // with no fraction.
    EXPECT_EQ(bar->currentPage(), 1);
    EXPECT_EQ(bar->sliderValue(), 1.0);
}

TEST_F(TransportControlsTest, AnotherSceneIsServedOnceGiven) {
    select(movie);
    // A scene without inputs gives the same row as no selection, so any sign of the earlier movie
    // would stand out.
    Scene other = sceneOf(QStringLiteral("Other"), {});
    scenes->dispatch(SceneListActions::Add{other, false});
    bar->setScene(sceneSlice(scenes, other));
    EXPECT_EQ(labels(), (QStringList{"Previous", "Pause", "Next"}));
    EXPECT_EQ(bar->sliderKind(), TransportView::SliderKind::fixed);
    // The earlier movie no longer moves the bar.
    video()->isPlaying.set(true);
    // If the bar still followed the first scene's movie, this would read "Restart", "Pause".
    EXPECT_EQ(labels(), (QStringList{"Previous", "Pause", "Next"}));
}

// A fixture of its own, since a single button needs the application's palette but no store.
class TransportButtonLook : public view_tests::ApplicationAppearance {};

TEST_F(TransportButtonLook, TheIconTakesTheAppearancesGreyAndThePartsLabelIsTheTooltip) {
    struct Case {
        bool dark;
        int grey;
    };
    for (const Case& c : std::vector<Case>{{true, 160}, {false, 120}}) {
        SCOPED_TRACE(c.dark);
        QApplication::setPalette(c.dark ? view_tests::kDark : view_tests::kLight);
        // Declared before the button, so it outlives the handler that writes to it; it stays empty
        // unless the click gets through.
        std::optional<TransportAction> clicked;
        TransportButton button(std::make_shared<ObservableConstants>(),
                               TransportPart(QStringLiteral("Restart"), QStringLiteral("Icon/Transport/Beginning"),
                                             TransportAction::beginning),
                               [&](TransportAction action) { clicked = action; });
        EXPECT_EQ(button.iconColor(), QColor(c.grey, c.grey, c.grey));
        // Checks the drawn icon as well as the colour the button reports.
        EXPECT_EQ(view_tests::solidColour(button.icon(), 24), QColor(c.grey, c.grey, c.grey));
        EXPECT_EQ(button.toolTip(), QStringLiteral("Restart"));
        EXPECT_EQ(button.size(), QSize(24, 24));
        button.click();
        EXPECT_EQ(clicked, TransportAction::beginning);
    }
}

} // namespace
} // namespace store_tests
