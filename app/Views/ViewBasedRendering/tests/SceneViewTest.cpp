// The desk of one scene on the offscreen platform: which stream views it holds and in what order, the placeholder,
// Delete and Backspace, a click on the canvas, Esc, files dragged over it, and the live layers of its streams (a
// camera whose device goes and comes, a capturer the factory drops and makes again).
#include "DeskFixture.h"

#include "app/Views/Helpers/DropDelegates.h"
#include "app/Views/ViewBasedRendering/StreamView.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"

#include "testing/SolidFrames.h"

#include <QDragEnterEvent>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QScopeGuard>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

namespace desk_tests {
namespace {

// Drives a SceneView with store actions and with synthetic key, mouse and drag events, then
// compares the desk with what the store holds. An action changes the store, settling the virtual
// clock lets the desk follow, and only then are ids, stacking and layers read. Tests of keys and
// clicks also count undo steps, since some of these edits must leave none. The live-layer tests
// push solid frames through the factory's capturers and read the colour back from each view's
// layer. The record of drops is shared by the whole process, so the tests that read it clear it
// before and after.
StreamRef audioInput(const QString& name) { return std::make_shared<AVFAudioCaptureDeviceStream>(name); }

// Collects visible simple text items from the bottom of the stack up. Hidden ones are skipped, so
// a placeholder that exists but is not shown counts as absent.
std::vector<QString> placeholderTexts(SceneView& view) {
    std::vector<QString> texts;
    // The call is qualified because SceneView has a scene() of its own, which returns the scene
    // slice and hides the one of QGraphicsView.
    for (QGraphicsItem* item : view.QGraphicsView::scene()->items(Qt::AscendingOrder))
        if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item); text && text->isVisible())
            texts.push_back(text->text());
    return texts;
}

// Reads each id through the view's own slice, not from the scene's input list, so a comparison
// with the list can reveal a view bound to the wrong stream.
std::vector<QUuid> idsOnDesk(SceneView& view) {
    std::vector<QUuid> ids;
    for (StreamView* stream : view.streamViews())
        ids.push_back(stream->stream()->state()->id());
    return ids;
}

std::vector<QUuid> idsIn(const Scene& scene) {
    std::vector<QUuid> ids;
    for (const auto& stream : scene.streams)
        ids.push_back(stream->id());
    return ids;
}

// QUuid writes lower-case hex digits in braces, while the log line for a deletion has upper-case
// ones without them.
QString upper(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

class SceneViewTest : public DeskFixture {
protected:
    void SetUp() override {
        DeskFixture::SetUp();
        useStore(twoScenes());
    }

    // Settles the clock after the action, so the desk has caught up with the store when this
    // returns.
    void dispatch(const WorldActions& action) {
        store->dispatch(action);
        clock.settle();
    }
    // The scene is read afresh at each call, so the action is addressed to the scene as the store
    // holds it now, not to a copy from before an earlier edit.
    void dispatchToOne(const SceneActions& action) {
        dispatch(WorldActions::Scenes{SceneListActions::SceneAction{selectedScene(), action}});
    }

    // The event is sent straight to the viewport, so these key tests do not depend on which widget
    // has the focus.
    void press(Qt::Key key) {
        QTest::keyClick(desk->viewport(), key);
        clock.settle();
    }
    void click(QPoint at) {
        QTest::mouseClick(desk->viewport(), Qt::LeftButton, {}, at);
        clock.settle();
    }

    // Lines from both channels land in one list in the order they were written, which lets a test
    // compare the whole list at once.
    testing_support::ChannelLogCapture log{
        {{&AppLogging::ui, &AppLogging::setUi}, {&AppLogging::deleteKey, &AppLogging::setDeleteKey}}};
};

// ---- What the desk shows

TEST_F(SceneViewTest, ThePlaceholderStandsInForAnEmptySceneOnly) {
    // Compared as a list, so the order of the two lines counts as well as their words.
    const std::vector<QString> placeholder{QStringLiteral("No Inputs in the Scene"),
                                           QStringLiteral("Use the dropdown in the Scene Manager to add inputs")};
    struct Case {
        const char* what;
        std::function<std::optional<Scene>()> scene; // none: the slice holds the empty placeholder scene
        std::vector<QString> texts;
        std::size_t streamViews;
    };
    // The audio row separates two conditions: a scene with a microphone has no picture to show,
    // yet it is not empty, so neither a stream view nor the placeholder appears.
    const std::vector<Case> cases{
        {"no inputs", [] { return Scene(QStringLiteral("Empty"), {}); }, placeholder, 0},
        {"the empty placeholder scene", [] { return std::nullopt; }, placeholder, 0},
        {"audio inputs only", [] { return Scene(QStringLiteral("Audio"), {audioInput(QStringLiteral("mic"))}); },
         {}, 0},
        {"two pictures around a microphone",
         [] {
             return Scene(QStringLiteral("Mixed"), {store_tests::windowStream(QStringLiteral("a")),
                                                    audioInput(QStringLiteral("mic")),
                                                    store_tests::windowStream(QStringLiteral("b"))});
         },
         {}, 2},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const std::optional<Scene> scene = row.scene();
        // A scene has to be in the store before a slice can follow it. Scenes of earlier rows stay
        // there, but each view looks only at the slice made for its own row.
        if (scene)
            dispatch(WorldActions::Scenes{SceneListActions::Add{*scene}});
        SceneView view(sceneSlice(scenes, scene), settings, LayerContexts::forWorkspace(), factory, editorData);
        view.resize(400, 300);
        EXPECT_EQ(placeholderTexts(view), row.texts);
        EXPECT_EQ(view.streamViews().size(), row.streamViews);
    }
}

TEST_F(SceneViewTest, StreamViewsFollowTheInputListAndKeepTheirViews) {
    openDesk();
    ASSERT_EQ(idsOnDesk(*desk), (std::vector<QUuid>{a->id(), b->id()}));
    // Kept to compare addresses: an update that rebuilt the views would show the right ids but
    // fail the pointer checks below.
    const std::vector<StreamView*> before = desk->streamViews();

    // A third input lies in front of the others.
    const StreamRef third = store_tests::windowStream(QStringLiteral("third"));
    dispatchToOne(SceneActions::AddStream{third, false});
    ASSERT_EQ(idsOnDesk(*desk), (std::vector<QUuid>{a->id(), b->id(), third->id()}));
    const auto views = desk->streamViews();
    EXPECT_LT(views[0]->zValue(), views[1]->zValue());
    EXPECT_LT(views[1]->zValue(), views[2]->zValue());
    EXPECT_EQ(views[0], before[0]);
    EXPECT_EQ(views[1], before[1]);

    // The first goes; the others keep their views, and the order of the list is the order of the stack.
    dispatchToOne(SceneActions::RemoveStream{a->id()});
    // From here views[0] belongs to a removed input and must not be dereferenced. Only views[1]
    // and views[2] are still compared.
    ASSERT_EQ(idsOnDesk(*desk), (std::vector<QUuid>{b->id(), third->id()}));
    EXPECT_EQ(desk->streamViews()[0], views[1]);
    EXPECT_EQ(desk->streamViews()[1], views[2]);
    // With true the input moves one place towards the end of the list, which is the front: {b,
    // third} becomes {third, b}.
    dispatchToOne(SceneActions::MoveStreamByOne{b->id(), true});
    ASSERT_EQ(idsOnDesk(*desk), (std::vector<QUuid>{third->id(), b->id()}));
    EXPECT_LT(desk->streamViews()[0]->zValue(), desk->streamViews()[1]->zValue());
    EXPECT_EQ(desk->streamViews()[1], views[1]);
}

// ---- Delete, a click on the canvas, Esc

TEST_F(SceneViewTest, DeleteAndBackspaceRemoveTheSelectedInputAsOneStep) {
    // The second key runs on the store that the first round left after its undo, so it also needs
    // that undo to have restored both inputs.
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        SCOPED_TRACE(key);
        dispatchToOne(SceneActions::Select{a->id()});
        openDesk();
        // Cleared after the desk is open and the input selected, so that only lines caused by the
        // key are compared. The undo count is taken at the same point.
        log.clear();
        const std::size_t steps = undoSteps();

        press(key);
        EXPECT_EQ(idsOnDesk(*desk), (std::vector<QUuid>{b->id()}));
        EXPECT_EQ(idsIn(selectedScene()), (std::vector<QUuid>{b->id()}));
        // Exactly one more step: a removal that recorded its parts separately would need several
        // undos to reverse.
        EXPECT_EQ(undoSteps(), steps + 1);
        EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Remove input"));
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"SceneView: delete: (storyboard?)",
                                                          ("Delete: [" + upper(a->id()) + "]").toStdString()}));

        // Undo brings the input back, in its place.
        store->undoManager()->undo();
        clock.settle();
        // The list is compared in order, so an input restored at the end, {b, a}, would fail.
        EXPECT_EQ(idsOnDesk(*desk), (std::vector<QUuid>{a->id(), b->id()}));
    }
}

TEST_F(SceneViewTest, DeleteWithNothingToRemoveOnlyLogs) {
    // The two rows stop at different depths. With a scene but no input, the deletion gets as far
    // as logging an empty list of ids; with no scene, only the first line is written.
    struct Case {
        const char* what;
        std::function<WorldActions(const Scene& selected)> before;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"no input selected",
         [](const Scene& selected) {
             return WorldActions::Scenes{SceneListActions::SceneAction{selected, SceneActions::DeselectAll{}}};
         },
         {"SceneView: delete: (storyboard?)", "Delete: []"}},
        {"no scene selected", [](const Scene&) { return WorldActions::Scenes{SceneListActions::DeselectAll{}}; },
         {"SceneView: delete: (storyboard?)"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // A new store for each row, because the action in `before` takes away the selection that
        // the next row starts from.
        useStore(twoScenes());
        openDesk();
        dispatch(row.before(selectedScene()));
        log.clear();
        // Taken after the preparing action, so the comparison covers the effect of the key alone.
        // The whole state is compared, not only the inputs.
        const WorldState state = store->state();
        const std::size_t steps = undoSteps();
        press(Qt::Key_Delete);
        EXPECT_EQ(store->state(), state);
        EXPECT_EQ(undoSteps(), steps);
        EXPECT_EQ(log.texts(), row.lines);
    }
}

TEST_F(SceneViewTest, AClickOnTheCanvasClearsTheSelectionWithoutAnUndoStep) {
    openDesk();
    // Without a selection at the start, the checks for a cleared one would pass without proving
    // anything.
    ASSERT_EQ(selectedScene().selectedStreamID, a->id());
    const std::size_t steps = undoSteps();

    // Pressed, moved and let go elsewhere: not a click.
    QTest::mousePress(desk->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(desk->viewport(), QPoint(60, 40));
    QTest::mouseRelease(desk->viewport(), Qt::LeftButton, {}, QPoint(60, 40));
    clock.settle();
    EXPECT_EQ(selectedScene().selectedStreamID, a->id());

    // Press and release at the same bare point make a click. The undo count from the top of the
    // test still holds, because selection changes are not recorded as steps.
    click(QPoint(5, 5));
    EXPECT_EQ(selectedScene().selectedStreamID, std::nullopt);
    EXPECT_EQ(undoSteps(), steps);

    // A click on a picture is the stream's: the one in front is selected, and the canvas does not undo that.
    click(QPoint(320, 180));
    EXPECT_EQ(selectedScene().selectedStreamID, b->id());
    EXPECT_EQ(undoSteps(), steps);
}

TEST_F(SceneViewTest, AClickOnTheDeskTakesTheKeyboardFromAFieldBeingEdited) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    // The desk has two owners here, the fixture's pointer and the parent window. The guard below
    // runs before the window is destroyed, also when an ASSERT returns early, so the desk is
    // deleted once.
    desk = std::make_unique<SceneView>(sceneSlice(scenes, scenes->state().selectedScene()), settings,
                                       LayerContexts::forWorkspace(), factory, editorData, &window);
    // The desk goes before the window that would otherwise delete it.
    const auto deskFirst = qScopeGuard([&] { desk.reset(); });
    desk->setGeometry(0, 40, 640, 360);
    window.resize(640, 400);
    window.show();
    // A widget reports hasFocus() only while its window is the active one, so the window is
    // activated before the field asks for the focus.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    // On a picture as on the bare canvas: the desk has the keyboard, so Delete reaches it next.
    for (const QPoint at : {QPoint(320, 180), QPoint(5, 5)}) {
        // The field takes the focus back before each click. Otherwise the second point would pass
        // merely because the desk still had the focus from the first.
        field->setFocus();
        click(at);
        EXPECT_TRUE(desk->hasFocus());
    }
    // The last click was on the bare canvas and cleared the selection, so there must be a new one
    // for Delete to act on.
    dispatchToOne(SceneActions::Select{a->id()});
    // Sent to whichever widget has the focus, not to the viewport as press() does, so the removal
    // shows that the keyboard really reached the desk.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    clock.settle();
    EXPECT_EQ(idsIn(selectedScene()), (std::vector<QUuid>{b->id()}));
}

TEST_F(SceneViewTest, EscLeavesTheDeskAndKeepsTheSceneSelected) {
    // Puts the scene on the desk in the store too, so that Esc has a flag to turn off.
    dispatch(WorldActions::Scenes{SceneListActions::ShowSceneOnDesk{one}});
    openDesk();
    const std::size_t steps = undoSteps();
    press(Qt::Key_Escape);
    EXPECT_FALSE(store->state().scenes.showSelectedOnDesk);
    // Leaving the desk is not deselecting: the flag changes while the selected id stays, and
    // neither is an undo step.
    EXPECT_EQ(store->state().scenes.selectedSceneID, one.id());
    EXPECT_EQ(undoSteps(), steps);
}

TEST_F(SceneViewTest, AnEmptySceneAnswersNoKeyClickOrDrop) {
    const Scene empty(QStringLiteral("Empty"), {});
    dispatch(WorldActions::Scenes{SceneListActions::Add{empty}});
    dispatch(WorldActions::Scenes{SceneListActions::ShowSceneOnDesk{empty}});
    openDesk();
    // One snapshot serves all three keys and the click: any change by one of them would show in
    // the comparison after the last.
    const WorldState state = store->state();
    log.clear();
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Delete, Qt::Key_Backspace})
        press(key);
    click(QPoint(5, 5));
    EXPECT_EQ(store->state(), state);
    EXPECT_TRUE(log.texts().empty());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mov"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, {});
    QCoreApplication::sendEvent(desk->viewport(), &enter);
    // Qt creates drop events as ignored, so this stays false unless a handler accepts the event.
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(desk->dropActive());
}

// ---- Files dragged over the desk

TEST_F(SceneViewTest, LocalFilesDroppedOnTheCanvasGoToTheScenesDropHandler) {
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mov"));
    const QUrl picture = QUrl::fromLocalFile(QStringLiteral("/tmp/picture.png"));
    const QUrl page(QStringLiteral("https://example.com/page.pdf"));
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QString text;
        QList<QUrl> dropped; // empty: refused
    };
    // Only local file URLs count. A path given as plain text is refused, and a mixed drag is
    // accepted but cut down to its local part: {page, clip} hands over {clip}.
    const std::vector<Case> cases{
        {"two local files", {clip, picture}, {}, {clip, picture}},
        {"a web address", {page}, {}, {}},
        {"text", {}, QStringLiteral("/tmp/clip.mov"), {}},
        {"a local file and a web address", {page, clip}, {}, {clip}},
    };
    openDesk();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // Emptied for each row, so that the size of 1 checked below can only come from this row's
        // drop.
        DropHandlers::lastDrops().clear();
        QMimeData data;
        // Urls and text are set only when the row has them, so the mime data offers no format that
        // the row does not mean to test.
        if (!row.urls.isEmpty())
            data.setUrls(row.urls);
        if (!row.text.isEmpty())
            data.setText(row.text);

        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(desk->viewport(), &enter);
        EXPECT_EQ(enter.isAccepted(), !row.dropped.isEmpty());
        EXPECT_EQ(desk->dropActive(), !row.dropped.isEmpty());
        if (row.dropped.isEmpty())
            continue;

        // Every stream view is outlined while the files hover; leaving takes the outlines away.
        clock.advance(1s);
        for (StreamView* view : desk->streamViews())
            EXPECT_EQ(view->dropOutlineOpacity(), 1.0);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(desk->viewport(), &leave);
        EXPECT_FALSE(desk->dropActive());
        clock.advance(1s);
        for (StreamView* view : desk->streamViews())
            EXPECT_EQ(view->dropOutlineOpacity(), 0.0);

        // Coming back and dropping hands the local files over.
        QCoreApplication::sendEvent(desk->viewport(), &enter);
        EXPECT_TRUE(desk->dropActive());
        QDropEvent drop(QPointF(120, 110), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(desk->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_FALSE(desk->dropActive());
        ASSERT_EQ(DropHandlers::lastDrops().size(), 1u);
        EXPECT_EQ(DropHandlers::lastDrops()[0].files, row.dropped);
        // The record holds the slice weakly, so it has to be locked for the comparison. It must be
        // the desk's own slice, not an equal one.
        EXPECT_EQ(DropHandlers::lastDrops()[0].scene.lock(), desk->scene());
    }
    DropHandlers::lastDrops().clear();
}

TEST_F(SceneViewTest, ARecordedDropKeepsNoSceneSliceAlive) {
    // The recording handlers are the program's until the scene editors install theirs; their record lives to the
    // end of the process, past main()'s teardown of the store.
    openDesk();
    DropHandlers::lastDrops().clear();
    // A weak pointer, so that the test itself does not keep the slice alive.
    const std::weak_ptr<SceneSlice> slice = desk->scene();
    DropHandlers::shared().dropIntoScene({QUrl::fromLocalFile(QStringLiteral("/tmp/picture.png"))}, desk->scene());
    // The desk, the shared stream states and queued work all go first, so that a slice still alive
    // afterwards points to the record.
    desk.reset();
    TransientStateHolder::shared().streamStates.clear();
    clock.settle();
    // The record must still be there when the slice is checked: clearing it earlier would free the
    // slice either way and prove nothing.
    ASSERT_EQ(DropHandlers::lastDrops().size(), 1u);
    EXPECT_TRUE(slice.expired());
    DropHandlers::lastDrops().clear();
}

// ---- Live layers

class LiveLayers : public SceneViewTest {
protected:
    // The picture the stream view at `index` shows, read from its layer.
    static QColor latestColour(ViewWithLayerWrapper* wrapper) {
        // A layer of another kind or one without a frame gives an invalid colour, which equals
        // none of the expected ones, so the comparison fails instead of crashing. One pixel is
        // enough because the frames are solid.
        const auto fed = std::dynamic_pointer_cast<platform::LatestFrameLayer>(wrapper->layer());
        if (!fed || fed->latestFrame().isNull())
            return {};
        return fed->latestFrame().image().pixelColor(0, 0);
    }
};

TEST_F(LiveLayers, EachStreamViewShowsItsOwnCapturersFrames) {
    openDesk();
    // Two different colours, so that frames delivered to the wrong view would show.
    factory->capturerOf(a)->send(testing_support::solidFrame(Qt::red, 16, 9));
    factory->capturerOf(b)->send(testing_support::solidFrame(Qt::green, 16, 9));
    EXPECT_EQ(latestColour(wrapperOf(0)), QColor(Qt::red));
    EXPECT_EQ(latestColour(wrapperOf(1)), QColor(Qt::green));
    // The capturers write their debug lines where the streams' debug overlays read them.
    EXPECT_EQ(factory->capturerOf(a)->debugging(), desk->streamViews()[0]->viewState()->debugger);
}

TEST_F(LiveLayers, ACapturerTheFactoryDropsIsFollowedByItsNextOne) {
    openDesk();
    // Holding the first layer keeps its address in use, so the later comparison cannot be fooled
    // by a new layer placed at the same address.
    const auto firstLayer = wrapperOf(0)->layer();
    factory->capturerOf(a)->send(testing_support::solidFrame(Qt::red, 16, 9));

    factory->drop(a->id());
    clock.settle();
    // The desk asked for the stream's capturer again and shows its frames in a new layer.
    ASSERT_NE(factory->capturerOf(a), nullptr);
    factory->capturerOf(a)->send(testing_support::solidFrame(Qt::blue, 16, 9));
    EXPECT_NE(wrapperOf(0)->layer(), firstLayer);
    EXPECT_EQ(latestColour(wrapperOf(0)), QColor(Qt::blue));
    // The other stream keeps its layer.
    EXPECT_NE(wrapperOf(1)->layer(), nullptr);
}

TEST_F(LiveLayers, FramesFromCaptureThreadsMeetPaintsReplacedLayersAndAClosingDesk) {
    openDesk();
    // The capturers publish on threads of their own, as the program's do, for the whole test.
    const std::vector<std::shared_ptr<FrameCapturer>> capturers{factory->capturerOf(a), factory->capturerOf(b)};
    std::vector<std::jthread> capture;
    for (const auto& capturer : capturers) {
        ASSERT_NE(capturer, nullptr);
        // Each thread holds its own reference and sends without pause until asked to stop,
        // alternating green for even n and red for odd n.
        capture.emplace_back([capturer](std::stop_token stop) {
            for (int n = 0; !stop.stop_requested(); ++n)
                capturer->send(testing_support::solidFrame(n % 2 ? Qt::red : Qt::green, 16, 9));
        });
    }
    // There are no checks on the pictures: the test passes by getting through all rounds and the
    // shutdown. The waits are virtual, 80 ms a round, while the threads run in real time.
    for (int round = 0; round < 20; ++round) {
        shot();
        clock.advance(40ms);
        // The view of `a` goes, with its wrapper and layer, and comes back with new ones.
        dispatchToOne(SceneActions::RemoveStream{a->id()});
        shot();
        dispatchToOne(SceneActions::AddStream{a, false});
        shot();
        clock.advance(40ms);
    }
    // The desk closes while frames are still arriving, which is the case under test. Clearing the
    // vector comes last, as destroying a std::jthread requests its stop and joins it.
    desk.reset();
    clock.settle();
    capture.clear();
}

TEST_F(LiveLayers, ACameraWhoseDeviceGoesAndComesGetsANewLayerEachTime) {
    const auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("Cam"));
    // Added last, so the camera is the third input: index 2 on the desk and streams.back() in the
    // scene.
    dispatchToOne(SceneActions::AddStream{camera, false});
    openDesk();
    log.clear();
    auto layer = wrapperOf(2)->layer();
    ASSERT_NE(layer, nullptr);

    struct Step {
        const char* what;
        StreamActions action;
        StreamRef stream; // none: the camera
        // The running total expected after this step, not the number of refreshes the step causes.
        std::int64_t kicks;
    };
    // Only a change of connection raises the total, giving 1, 1, 2, 2, 2. Moving the camera or
    // renaming another input must not cost it its layer.
    const std::vector<Step> steps{
        {"unplugged", StreamActions::SetConnected{false}, nullptr, 1},
        {"moved while unplugged", StreamActions::AddToOffset{QSizeF(0.1, 0)}, nullptr, 1},
        {"plugged in again", StreamActions::SetConnected{true}, nullptr, 2},
        {"moved", StreamActions::AddToOffset{QSizeF(0, 0.1)}, nullptr, 2},
        {"another input renamed", StreamActions::ChangeName{QStringLiteral("renamed")}, a, 2},
    };
    std::int64_t kicks = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Looked up again for each step, so the action carries the stream as the store holds it
        // after the previous steps.
        const StreamRef target = step.stream ? selectedScene().stream(step.stream) : selectedScene().streams.back();
        dispatchToOne(SceneActions::Stream{target, step.action});
        EXPECT_EQ(desk->kickSwiftUIInTeeth(), step.kicks);
        EXPECT_EQ(log.count("AV Capture State changed; refresh UI"), step.kicks);
        // A refresh brings a new layer; anything else keeps the one shown.
        EXPECT_EQ(wrapperOf(2)->layer() != layer, step.kicks != kicks);
        layer = wrapperOf(2)->layer();
        kicks = step.kicks;
    }
}

} // namespace
} // namespace desk_tests
