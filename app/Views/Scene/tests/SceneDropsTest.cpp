// What dropped files become: inputs of a scene, each its own undo step, or one new scene of them all; the delegates
// that drive a list's drop flag; the outline that flag shows.
#include "ScenesFixture.h"

#include "app/Views/Scene/ListDropOutline.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QListView>

namespace scene_tests {
namespace {

using SceneDrops = ScenesFixture;

using DropTable = ScenesFixture;

TEST_F(DropTable, FilesDroppedIntoASceneBecomeItsInputsEachItsOwnUndoStep) {
    struct Case {
        const char* files;
        QStringList added; // the new inputs, in order
    };
    const Case cases[] = {
        {"M", {QStringLiteral("clip.mov")}},
        {"P", {QStringLiteral("slides.pdf")}},
        {"I", {QStringLiteral("still.png")}},
        {"T", {}},
        {"F", {}},
        {"W", {}},
        {"MTPFIW", {QStringLiteral("clip.mov"), QStringLiteral("slides.pdf"), QStringLiteral("still.png")}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.files);
        make(scenesNamed({QStringLiteral("One"), QStringLiteral("Two")}));
        // Into the scene dropped on, not the selected one.
        const Scene before = sceneNamed(QStringLiteral("Two"));
        // Read after make(), so the count holds only what was there before the drop and each row
        // measures its own steps.
        const std::size_t steps = undoCount();

        DropHandlers::shared().dropIntoScene(filesFor(row.files), sceneSlice(scenes, before));
        settle();

        const Scene after = sceneNamed(QStringLiteral("Two"));
        QStringList added = namesOf(after.streams);
        // The scene starts with one input of its own, which stays in front because new ones are
        // appended. Taking it off leaves just the dropped ones to compare with the row.
        added.removeFirst();
        EXPECT_EQ(added, row.added);
        // Steps follow the inputs made, not the items dropped: "MTPFIW" drops six items and adds
        // three steps.
        EXPECT_EQ(undoCount(), steps + row.added.size());
        EXPECT_EQ(selectedName(), QStringLiteral("One"));
        if (row.added.isEmpty()) {
            // Compares the whole scene, so a drop that adds nothing may not touch its selection
            // either.
            EXPECT_EQ(after, before);
            continue;
        }
        // The last one added is the selected input; each step takes one input back, and puts it again.
        EXPECT_EQ(after.selectedStreamID, after.streams.back()->id());
        EXPECT_EQ(undoName(), QStringLiteral("New Stream"));
        // Counts from 1 because the size is checked after each undo. With one earlier input and
        // three added, the sizes read 3, 2 and 1.
        for (qsizetype undone = 1; undone <= row.added.size(); ++undone) {
            undo();
            EXPECT_EQ(sceneNamed(QStringLiteral("Two")).streams.size(), before.streams.size() + row.added.size() - undone);
        }
        EXPECT_EQ(sceneNamed(QStringLiteral("Two")), before);
        for (qsizetype redone = 0; redone < row.added.size(); ++redone)
            redo();
        EXPECT_EQ(namesOf(sceneNamed(QStringLiteral("Two")).streams), namesOf(after.streams));
    }
}

// The name counts the files received, not the inputs made, so "MFP" gives a scene for 3 items with
// two inputs. A scene is made even when no input comes of the drop, as the rows "TF" and "W" show.
TEST_F(DropTable, FilesDroppedAsANewSceneMakeOneSceneCountingEveryFileReceived) {
    struct Case {
        const char* files;
        QString name;
        QStringList inputs;
    };
    const Case cases[] = {
        {"I", QStringLiteral("Scene for 1 item(s)"), {QStringLiteral("still.png")}},
        {"M", QStringLiteral("Scene for 1 item(s)"), {QStringLiteral("clip.mov")}},
        // The folder counts, though it makes no input.
        {"MFP", QStringLiteral("Scene for 3 item(s)"), {QStringLiteral("clip.mov"), QStringLiteral("slides.pdf")}},
        {"TF", QStringLiteral("Scene for 2 item(s)"), {}},
        // A web address is not a file received.
        {"WI", QStringLiteral("Scene for 1 item(s)"), {QStringLiteral("still.png")}},
        {"W", QStringLiteral("Scene for 0 item(s)"), {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.files);
        make(scenesNamed({QStringLiteral("One"), QStringLiteral("Two")}));
        const SceneList before = list();
        const std::size_t steps = undoCount();

        DropHandlers::shared().dropAsNewScene(filesFor(row.files));
        settle();

        // The new scene goes to the end of the list and leaves the order of the others alone,
        // which is why back() finds it below.
        EXPECT_EQ(namesOf(list()), (QStringList{QStringLiteral("One"), QStringLiteral("Two"), row.name}));
        const Scene made = list().scenes.back();
        EXPECT_EQ(namesOf(made.streams), row.inputs);
        EXPECT_EQ(selectedName(), row.name);
        // One step covers the scene together with its inputs, so a single undo must bring back the
        // whole earlier list.
        EXPECT_EQ(undoCount(), steps + 1);
        EXPECT_EQ(undoName(), QStringLiteral("New Scene"));
        undo();
        EXPECT_EQ(list(), before);
        redo();
        EXPECT_EQ(namesOf(list()).back(), row.name);
        // Redo has to select the new scene again, not just put it back in the list.
        EXPECT_EQ(selectedName(), row.name);
    }
}

TEST_F(SceneDrops, InputsAreOfTheKindTheirFileIs) {
    make(scenesNamed({QStringLiteral("One")}));
    DropHandlers::shared().dropAsNewScene({movie, pdf, picture});
    settle();
    const Scene made = list().scenes.back();
    // An ASSERT, because the three lines below index into the vector and must not run on a shorter
    // one.
    ASSERT_EQ(made.streams.size(), 3u);
    EXPECT_NE(std::dynamic_pointer_cast<AVFURLAssetStream>(made.streams[0]), nullptr);
    // A PDF becomes the same kind of input as a picture; only the movie gets a stream of its own
    // kind.
    EXPECT_NE(std::dynamic_pointer_cast<StaticImageStream>(made.streams[1]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<StaticImageStream>(made.streams[2]), nullptr);
}

TEST_F(SceneDrops, ADropIntoASceneThatIsGoneChangesNothing) {
    make(scenesNamed({QStringLiteral("One"), QStringLiteral("Two")}));
    // The slice is taken while the scene still exists and is used after its removal, as happens
    // when a drop lands late.
    const auto two = sceneSlice(scenes, sceneNamed(QStringLiteral("Two")));
    store->dispatch(WorldActions::Scenes{SceneListActions::Remove{sceneNamed(QStringLiteral("Two"))}},
                    QStringLiteral("Remove Delete Scene"));
    settle();
    // State and undo count are read after the removal, so the step of the removal itself is not
    // mistaken for an effect of the drop.
    const WorldState before = store->state();
    const std::size_t steps = undoCount();
    DropHandlers::shared().dropIntoScene({movie}, two);
    settle();
    EXPECT_EQ(store->state(), before);
    EXPECT_EQ(undoCount(), steps);
}

// ---- The delegates of the lists

// A list with a drop delegate, as the editors wire one.
template <typename Delegate>
class DroppingList final : public QListView {
public:
    // Members are initialised in the order of their declaration: outline, active, delegate. The
    // setter handed to `make` writes to the first two, so they must stay declared ahead of the
    // delegate, or a setter called during construction would reach members not yet set up.
    explicit DroppingList(const std::function<Delegate(ListDropDelegate::ActiveSetter)>& make)
        : outline(new ListDropOutline(this)), delegate(make([this](bool on) {
              active = on;
              outline->setActive(on);
          })) {
        // Qt offers drags only to widgets that accept drops, and the viewport, where the tests
        // send their events, follows this flag of the list.
        setAcceptDrops(true);
    }

    ListDropOutline* outline;
    bool active = false;
    Delegate delegate;

protected:
    // None of the four handlers calls QListView's own, so whether an event is accepted is the
    // delegate's answer alone and not that of the list's model.
    void dragEnterEvent(QDragEnterEvent* event) override { delegate.dropEntered(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { delegate.dropUpdated(event); }
    void dragLeaveEvent(QDragLeaveEvent*) override { delegate.dropExited(); }
    void dropEvent(QDropEvent* event) override { delegate.drop(event); }
};

TEST_F(SceneDrops, AListLightsWhileFilesHoverAndHandsTheirDropOver) {
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QList<QUrl> handed; // empty: refused
    };
    // The scheme is that of a local file, but the URL names a host, so the delegates must refuse
    // it: looking at the scheme alone would not be enough.
    const QUrl otherHost(QStringLiteral("file://fileserver/tmp/clip.mov"));
    make(scenesNamed({QStringLiteral("One")}));
    const Case cases[] = {
        {"files", {movie, text}, {movie, text}},
        {"a web address", {web}, {}},
        {"a file of another host", {otherHost}, {}},
        {"a web address and a file", {web, picture}, {picture}},
    };
    // With the recording handlers a drop ends up in lastDrops(), where the checks below read it.
    DropHandlers::shared() = DropHandlers::recording();
    // Hovers, leaves, comes back and drops; `intoScene` tells which handler should get the files.
    const auto exercise = [this](const Case& row, QListView& target, const ListDropOutline& outline,
                                 const bool& active, bool intoScene) {
        // The record is shared by both lists and by all rows. Without clearing it, the check for
        // exactly one drop would also count earlier ones.
        DropHandlers::lastDrops().clear();
        target.resize(200, 300);
        target.show();
        // Qt's drag events keep a bare pointer to the mime data, so `data` has to live until the
        // last event has been sent.
        const auto data = urlData(row.urls);
        const bool takes = !row.handed.isEmpty();

        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(target.viewport(), &enter);
        EXPECT_EQ(enter.isAccepted(), takes);
        EXPECT_EQ(active, takes);
        // A second of virtual time is longer than the fade, so the opacity has reached its end
        // value when it is read.
        advance(1s);
        EXPECT_EQ(outline.outlineOpacity(), takes ? 1.0 : 0.0);
        if (!takes)
            return;
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target.viewport(), &leave);
        EXPECT_FALSE(active);
        advance(1s);
        EXPECT_EQ(outline.outlineOpacity(), 0.0);

        // Qt sends moves and drops to the widget that took the last enter. After the leave there
        // is no such widget, so the drag has to enter again first.
        QCoreApplication::sendEvent(target.viewport(), &enter);
        QDragMoveEvent move(QPoint(60, 60), Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(target.viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(60, 60), Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(target.viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        // Qt sends no leave after a drop: the drop ends the hover.
        EXPECT_FALSE(active);
        ASSERT_EQ(DropHandlers::lastDrops().size(), 1u);
        // For the mixed drop this is the picture alone: the web address is filtered out before the
        // handler is called.
        EXPECT_EQ(DropHandlers::lastDrops().back().files, row.handed);
        // A drop into a scene records that scene, and a drop as a new scene records none, so
        // whether the weak pointer can be locked tells which handler ran.
        EXPECT_EQ(DropHandlers::lastDrops().back().scene.lock() != nullptr, intoScene);
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // Held here for the whole round, so that the weak pointer in the record can still be
        // locked when `exercise` looks at it.
        const auto scene = sceneSlice(scenes, list().scenes.front());
        DroppingList<DropIntoSceneDelegate> intoScene(
            [&scene](ListDropDelegate::ActiveSetter active) { return DropIntoSceneDelegate(std::move(active), scene); });
        exercise(row, intoScene, *intoScene.outline, intoScene.active, true);
        DroppingList<DropAsNewSceneDelegate> asNewScene(
            [](ListDropDelegate::ActiveSetter active) { return DropAsNewSceneDelegate(false, std::move(active)); });
        exercise(row, asNewScene, *asNewScene.outline, asNewScene.active, false);
    }
}

TEST_F(SceneDrops, ANewSceneTargetOutOfViewLightsOnlyOnEntering) {
    // Starts lit, so that the first validation can be seen to switch the flag off even though it
    // accepts the files.
    bool active = true;
    DropAsNewSceneDelegate delegate(false, [&active](bool on) { active = on; });
    const auto files = urlData({picture});
    EXPECT_TRUE(delegate.validateDrop(files.get()));
    EXPECT_FALSE(active);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, files.get(), Qt::LeftButton, {});
    delegate.dropEntered(&enter);
    EXPECT_TRUE(active);

    // Shares the flag, which is still on from the enter above. Validating files in view must leave
    // it on, and validating a web address must switch it off.
    DropAsNewSceneDelegate inView(true, [&active](bool on) { active = on; });
    EXPECT_TRUE(inView.validateDrop(files.get()));
    EXPECT_TRUE(active);
    const auto web = urlData({QUrl(QStringLiteral("https://example.org/"))});
    EXPECT_FALSE(inView.validateDrop(web.get()));
    EXPECT_FALSE(active);
}

TEST_F(SceneDrops, TheOutlineCoversItsListAndFadesInAndOut) {
    QListView list;
    list.resize(180, 240);
    list.show();
    auto* outline = new ListDropOutline(&list);
    EXPECT_EQ(outline->geometry(), list.rect());
    // Resized after the outline was made: it has to follow its list, not just copy the size it
    // started with.
    list.resize(220, 400);
    EXPECT_EQ(outline->geometry(), list.rect());
    // The outline lies over the whole list, so without this attribute it would catch the clicks
    // meant for the rows.
    EXPECT_TRUE(outline->testAttribute(Qt::WA_TransparentForMouseEvents));

    outline->setActive(true);
    // Short of the full fade, so the opacity must lie strictly between its ends. The full kFade
    // added next then runs past the end, and the opacity has to stop at exactly 1.
    advance(100ms);
    const double partway = outline->outlineOpacity();
    EXPECT_GT(partway, 0.0);
    EXPECT_LT(partway, 1.0);
    clock.advance(ListDropOutline::kFade);
    EXPECT_EQ(outline->outlineOpacity(), 1.0);
    outline->setActive(false);
    clock.advance(ListDropOutline::kFade);
    EXPECT_EQ(outline->outlineOpacity(), 0.0);
}

} // namespace
} // namespace scene_tests
