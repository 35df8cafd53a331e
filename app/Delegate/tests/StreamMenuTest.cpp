// The stream context menu and the size and position actions behind it, driven through the menu's entries: the
// scale each entry gives on the current canvas, where each position entry puts the stream, the moves in the
// drawing order, the undo names, and entries that find nothing to act on.
#include "app/Delegate/StreamContextMenu.h"

#include "app/Delegate/tests/ActionsFixture.h"

#include <QMenu>

#include <cmath>

namespace actions_tests {
namespace {

// Searches depth first and gives the first leaf whose text equals the title exactly, so a doubled
// "&&" has to be spelled out. A submenu's own title is not matched: a submenu is searched, not
// compared.
QAction* findEntry(const QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            // A submenu without the title does not end the search; the loop goes on with the next
            // sibling.
            if (QAction* inner = findEntry(action->menu(), title))
                return inner;
        } else if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

// Every leaf entry's title, depth first.
QStringList leafTitles(const QMenu* menu) {
    QStringList titles;
    for (const QAction* action : menu->actions()) {
        // Submenu titles and separators are left out, so a title listed here is one that choose()
        // can find and trigger.
        if (action->menu())
            titles << leafTitles(action->menu());
        else if (!action->isSeparator())
            titles << action->text();
    }
    return titles;
}

// Tests seed the store with startWith(), trigger an entry with choose(), then read the result back
// from the store's state. The menu is handed neither store nor stream, so the target has to come
// from the application's delegate and the selection at the moment of the trigger.
class StreamMenuTest : public ActionsFixture {
protected:
    // One scene holding `streams` with `selected` selected, on a canvas of `canvas`.
    void startWith(std::vector<StreamRef> streams, std::optional<QUuid> selected, QSizeF canvas = QSizeF(1920, 1080)) {
        Scene scene(QStringLiteral("One"), std::move(streams));
        scene.selectedStreamID = selected;
        SceneList list;
        list.addScene(scene, true);
        WorldState state(list);
        // The scales and positions the tests expect are worked out against this canvas, not
        // against the size of any widget.
        state.renderSettings = VideoRecordingState(QSizeF(0, 0), 30, canvas);
        startStore(state);
    }

    // The assertion leaves this helper only: with a missing title the test is marked failed, but
    // the caller carries on with its checks on an unchanged state.
    void choose(const QString& title) {
        QAction* entry = findEntry(menu.get(), title);
        ASSERT_NE(entry, nullptr) << title.toStdString();
        entry->trigger();
        // Lets work that the entry queued finish, so that the checks which follow read the state
        // after it.
        clock.settle();
    }

    // Index 0 is the one scene startWith() makes. An index past the streams throws instead of
    // reading beyond the end.
    StreamRef streamAt(std::size_t index) const { return store->state().scenes.scenes.at(0).streams.at(index); }
    QStringList streamNames() const {
        QStringList names;
        // The local copy keeps the streams alive for the whole loop, whether state() gives a
        // reference or a temporary.
        const Scene scene = store->state().scenes.scenes.at(0);
        for (const auto& stream : scene.streams)
            names << stream->name();
        return names;
    }

    // Built with the fixture object, before any store is started, and kept while startWith()
    // replaces the store from case to case.
    std::unique_ptr<QMenu> menu{streamContextMenu()};
};

// The first entry carries its "&" doubled: a menu draws "&&" as one "&" and would read a single one as a shortcut.
TEST_F(StreamMenuTest, HoldsTheEntriesInOrderNoneDisabled) {
    // The top level only: a submenu shows up under its own title and a separator as "-", which
    // fixes the grouping as well as the order.
    QStringList top;
    for (const QAction* action : menu->actions())
        top << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(top, (QStringList{"Reset to Default Scale && Position", "Reset Scale...", "Reset Position...", "-",
                                "Move Back", "Move Forward"}));
    EXPECT_EQ(leafTitles(menu.get()),
              (QStringList{"Reset to Default Scale && Position", "Set scale to 100%", "Set scale to 75%",
                           "Set scale to 50%", "Set scale to 33%", "Set scale to 25%", "Top Left", "Top Middle",
                           "Top Right", "Middle Left", "Centered", "Middle Right", "Bottom Left", "Bottom Middle",
                           "Bottom Right", "Move Back", "Move Forward"}));
    // No store has been started here, so entries stay enabled even with nothing to act on;
    // choosing one is then a no-op, as the last test checks.
    for (const QString& title : leafTitles(menu.get()))
        EXPECT_TRUE(findEntry(menu.get(), title)->isEnabled()) << title.toStdString();
}

struct ScaleCase {
    const char* entry;
    QSizeF streamSize;
    QSizeF canvas;
    double scale;
};

// The expected scale is the entry's share times the largest factor at which the whole stream fits
// the canvas. For 1280 x 720 on 1920 x 1080 that factor is 1.5, so 50% gives 0.75. For 640 x 480
// the width would allow 3 but the height only 2.25, and the smaller one counts.
TEST_F(StreamMenuTest, ScaleEntriesFitTheStreamIntoTheirShareOfTheCanvasAndKeepItsPlace) {
    const ScaleCase cases[] = {
        {"Set scale to 50%", {1280, 720}, {1920, 1080}, 0.75},
        // 0.33 as written: not a third.
        {"Set scale to 33%", {1920, 1080}, {1920, 1080}, 0.33},
        {"Set scale to 100%", {1920, 1080}, {1280, 720}, 2.0 / 3.0},
        {"Set scale to 75%", {1280, 720}, {1920, 1080}, 1.125},
        {"Set scale to 25%", {1280, 720}, {1920, 1080}, 0.375},
        {"Set scale to 100%", {640, 480}, {1920, 1080}, 2.25},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " on " + std::to_string(int(c.canvas.width())));
        const auto stream = windowStream(QStringLiteral("a"), c.streamSize);
        // Off centre on purpose: an entry that also reset the position would show up below.
        stream->setOffset(QSizeF(0.1, -0.2));
        startWith({stream}, stream->id(), c.canvas);

        choose(QString::fromUtf8(c.entry));

        // Both axes take the same factor, so the stream keeps its shape. The comparison allows for
        // rounding, since 2/3 has no exact binary form.
        EXPECT_DOUBLE_EQ(streamAt(0)->scale().width(), c.scale);
        EXPECT_DOUBLE_EQ(streamAt(0)->scale().height(), c.scale);
        EXPECT_EQ(streamAt(0)->offset(), QSizeF(0.1, -0.2));
        EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Change Position/Scale"));
        store->undo();
        clock.settle();
        // One undo is enough to return to the scale the stream had before the entry was chosen.
        EXPECT_EQ(streamAt(0)->scale(), QSizeF(1, 1));
    }
}

struct PositionCase {
    const char* entry;
    // The drawn stream's centre on the canvas, in pixels from the top left.
    QPointF centre;
};

// Left is 30 + 640 / 2 = 350 and right 1920 - 30 - 320 = 1570; top is 30 + 360 / 2 = 210 and
// bottom 1080 - 30 - 180 = 870.
TEST_F(StreamMenuTest, PositionEntriesPutTheStreamAgainstTheirEdgeInsideThePaddingAndKeepItsScale) {
    // 1280 x 720 at half scale draws 640 x 360 on 1920 x 1080, 30 in from the edges.
    const PositionCase cases[] = {
        {"Top Left", {350, 210}},     {"Top Middle", {960, 210}},     {"Top Right", {1570, 210}},
        {"Middle Left", {350, 540}},  {"Centered", {960, 540}},       {"Middle Right", {1570, 540}},
        {"Bottom Left", {350, 870}},  {"Bottom Middle", {960, 870}},  {"Bottom Right", {1570, 870}},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto stream = windowStream(QStringLiteral("a"));
        // At half scale the stream is smaller than the canvas both ways, so the nine places differ
        // from one another.
        stream->setScale(QSizeF(0.5, 0.5));
        startWith({stream}, stream->id());

        choose(QString::fromUtf8(c.entry));

        EXPECT_EQ(streamAt(0)->scale(), QSizeF(0.5, 0.5));
        // An offset is a fraction of the canvas counted from its centre: 350 / 1920 - 0.5 is about
        // -0.318, and a centred stream has 0.
        EXPECT_NEAR(streamAt(0)->offset().width(), c.centre.x() / 1920 - 0.5, 1e-9);
        EXPECT_NEAR(streamAt(0)->offset().height(), c.centre.y() / 1080 - 0.5, 1e-9);
        EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Change Position/Scale"));
    }
}

// Scale and offset both start away from their defaults, so the entry has to change both to pass.
TEST_F(StreamMenuTest, TheDefaultEntrySetsScaleAndTheStreamsOwnPosition) {
    const auto stream = windowStream(QStringLiteral("a"));
    stream->setScale(QSizeF(0.2, 0.2));
    stream->setOffset(QSizeF(0.3, 0.3));
    startWith({stream}, stream->id());

    choose(QStringLiteral("Reset to Default Scale && Position"));

    // 1920 / 1280 and 1080 / 720 are both 1.5: the stream fills the canvas, and its own position
    // is the centre.
    EXPECT_EQ(streamAt(0)->scale(), QSizeF(1.5, 1.5));
    EXPECT_NEAR(streamAt(0)->offset().width(), 0, 1e-9);
    EXPECT_NEAR(streamAt(0)->offset().height(), 0, 1e-9);
}

TEST_F(StreamMenuTest, EntriesActOnTheSelectedStreamOfTheSelectedScene) {
    const auto a = windowStream(QStringLiteral("a"));
    const auto b = windowStream(QStringLiteral("b"));
    startWith({a, b}, b->id());
    // The menu of another stream's view.
    QWidget viewOfA;
    // Attaching a menu to a view of a does not make a the target: b is selected, so b is what the
    // entry below changes.
    attachStreamContextMenu(&viewOfA);
    EXPECT_EQ(viewOfA.contextMenuPolicy(), Qt::CustomContextMenu);

    choose(QStringLiteral("Set scale to 25%"));

    EXPECT_EQ(streamAt(0)->scale(), QSizeF(1, 1));
    // A quarter of the full fit of 1.5.
    EXPECT_EQ(streamAt(1)->scale(), QSizeF(0.375, 0.375));
}

struct MoveCase {
    const char* entry;
    int selected; // index of a, b, c
    QStringList order;
    // Empty: nothing changed, no undo step.
    QString undoName;
};

// Forward swaps the stream with the next one in the scene's list and back with the previous one: b
// forward in a, b, c gives a, c, b. At either end there is no neighbour, and the order stays.
TEST_F(StreamMenuTest, MovesStepThroughTheDrawingOrderAndStopAtTheEnds) {
    const MoveCase cases[] = {
        {"Move Forward", 1, {"a", "c", "b"}, "Move Forward"},
        {"Move Back", 1, {"b", "a", "c"}, "Move Back"},
        {"Move Forward", 2, {"a", "b", "c"}, ""},
        {"Move Back", 0, {"a", "b", "c"}, ""},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.selected));
        const std::vector<StreamRef> streams{windowStream("a"), windowStream("b"), windowStream("c")};
        startWith(streams, streams[std::size_t(c.selected)]->id());

        choose(QString::fromUtf8(c.entry));

        EXPECT_EQ(streamNames(), c.order);
        // A move that changes nothing must not leave an undo step that would appear to do nothing.
        EXPECT_EQ(store->undoManager()->canUndo(), !c.undoName.isEmpty());
        if (c.undoName.isEmpty())
            continue;
        EXPECT_EQ(store->undoManager()->undoActionName(), c.undoName);
        store->undo();
        clock.settle();
        EXPECT_EQ(streamNames(), (QStringList{"a", "b", "c"}));
    }
}

TEST_F(StreamMenuTest, EntriesDoNothingWithoutASelectedStreamOrWithoutTheApplicationsDelegate) {
    const auto a = windowStream(QStringLiteral("a"));
    // With two streams a move entry would have a neighbour to swap with, so an unwanted move would
    // change the state.
    const auto b = windowStream(QStringLiteral("b"));
    a->setScale(QSizeF(0.4, 0.4));
    startWith({a, b}, std::nullopt);
    const WorldState before = store->state();
    for (const QString& title : leafTitles(menu.get()))
        choose(title);
    EXPECT_EQ(store->state(), before);
    EXPECT_FALSE(store->undoManager()->canUndo());

    // A stream selected, but the application's delegate is some other object.
    store->dispatch(OveltaVidmixStore::worldAction(store->state().scenes.scenes.at(0),
                                                   SceneActions::Select{a->id()}));
    clock.settle();
    // Taken after the selection has settled, so that the selection itself does not count as a
    // change made by the entries.
    const WorldState selected = store->state();
    QObject other;
    setSharedApplicationDelegate(&other);
    for (const QString& title : leafTitles(menu.get()))
        choose(title);
    // The local object dies with this test, so the shared pointer must let go of it first.
    setSharedApplicationDelegate(nullptr);
    EXPECT_EQ(store->state(), selected);
}

} // namespace
} // namespace actions_tests
