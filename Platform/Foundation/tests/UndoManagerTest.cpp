/*
 * Exercises the undo manager through small scripted user actions and checks the value, menu titles
 * and step counts that result. A World bundles a virtual clock, a notification center, a manager
 * and one counter; ops are closures run against it in sequence, and setValue feeds the manager the
 * inverse of a change. The parameterized table covers plain stacks, naming and grouping, while the
 * separate tests below it cover state seen from inside handlers, refusals, target lifetime,
 * limits, exceptions and notifications. Order matters in the scripts: a name set before a change
 * waits for the next step, and a group has to be closed before undo will run.
 */
#include "Platform/Foundation/UndoManager.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using platform::NotificationCenter;
using platform::UndoManager;

namespace {

// A value whose setter registers its own inverse, the way undoable setters do: undoing a change registers the
// redo, and redoing registers the undo again.
struct Counter {
    int value = 0;
};

// The inverse is this same function called with the old value, which is what makes undo and redo
// symmetrical. With the counter at 0, setValue(1) registers "set 0"; undo then runs setValue(0),
// which reads old as 1 and registers "set 1" for redo.
void setValue(UndoManager& manager, const std::shared_ptr<Counter>& counter, int value) {
    const int old = counter->value;
    // The old value is read before the assignment below and captured by value. The closure also
    // holds the counter's shared_ptr, so a stored step keeps the counter alive, while the manager
    // is held by reference and must outlive its steps.
    manager.registerUndo<Counter>(counter, [&manager, counter, old](Counter&) { setValue(manager, counter, old); });
    counter->value = value;
}

// Member order matters: the manager is built from center, so center must be declared before it,
// and destruction then runs in reverse, manager first.
struct World {
    platform::VirtualClock clock; // drains the main queue: the end of a turn
    NotificationCenter center;
    UndoManager manager{center};
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

using Op = std::function<void(World&)>;

// Registers with no group around it; the table expects such a lone registration to become a step
// by itself.
Op set(int value) {
    return [value](World& w) { setValue(w.manager, w.counter, value); };
}
// What a named user action does: a name, then one grouped change.
Op named(QString name, int value) {
    // The name is set before the group opens, so it is still waiting when the group begins and is
    // taken by the step that the group makes.
    return [name, value](World& w) {
        w.manager.setActionName(name);
        w.manager.beginUndoGrouping();
        setValue(w.manager, w.counter, value);
        w.manager.endUndoGrouping();
    };
}
// A named action whose change turned out to be none.
Op namedNoChange(QString name) {
    // Opens and closes a group without registering anything. No step results, and the name must be
    // used up rather than wait for the next change.
    return [name](World& w) {
        w.manager.setActionName(name);
        w.manager.beginUndoGrouping();
        w.manager.endUndoGrouping();
    };
}
// Leaves the name waiting, so the following op in a case decides what becomes of it.
Op nameOnly(QString name) {
    return [name](World& w) { w.manager.setActionName(name); };
}
// Makes one registration per value inside a single group. For {1, 2, 3} the inverses restore 0, 1
// and 2; undo runs them last first, so the counter goes 2, 1, 0. An empty list gives an empty
// group.
Op grouped(std::vector<int> values) {
    return [values](World& w) {
        w.manager.beginUndoGrouping();
        for (const int v : values)
            setValue(w.manager, w.counter, v);
        w.manager.endUndoGrouping();
    };
}
Op undo() {
    return [](World& w) { w.manager.undo(); };
}
Op redo() {
    return [](World& w) { w.manager.redo(); };
}
// Settling the clock ends the turn, which is the point at which a waiting name is dropped.
Op turnEnds() {
    return [](World& w) { w.clock.settle(); };
}

// One script and the state expected after its last op. The titles are full menu texts, so a bare
// "Undo" or "Redo" means either an empty stack or an unnamed step; the counts tell the two apart.
struct StackCase {
    std::string label;
    std::vector<Op> ops;
    int value;
    QString undoTitle;
    QString redoTitle;
    std::size_t undoCount;
    std::size_t redoCount;
};

// GoogleTest finds this by argument-dependent lookup and prints the label when a case fails,
// instead of the bytes of the struct.
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.label; }

class UndoManagerStackTest : public ::testing::TestWithParam<StackCase> {};

} // namespace

TEST_P(UndoManagerStackTest, ValueTitlesAndCounts) {
    const StackCase& c = GetParam();
    // A fresh world for each case, starting at value 0 with no steps, so the cases do not depend
    // on their order.
    World w;
    for (const auto& op : c.ops)
        op(w);
    EXPECT_EQ(w.counter->value, c.value);
    EXPECT_EQ(w.manager.undoMenuItemTitle(), c.undoTitle);
    EXPECT_EQ(w.manager.redoMenuItemTitle(), c.redoTitle);
    EXPECT_EQ(w.manager.undoCount(), c.undoCount);
    EXPECT_EQ(w.manager.redoCount(), c.redoCount);
    // The two flags must agree with the counts, so they need no columns in the table.
    EXPECT_EQ(w.manager.canUndo(), c.undoCount > 0);
    EXPECT_EQ(w.manager.canRedo(), c.redoCount > 0);
    // Releases the closures, and the counter references in them, while the whole world still
    // exists.
    w.manager.removeAllActions();
}

// Example of reading a row: A sets 1, B sets 2, one undo. The counter is back at 1, A is on top of
// the undo stack and B on top of the redo stack, one step on each. Tests are called case0, case1
// and so on, because GoogleTest names may not contain the spaces found in the labels.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndoManagerStackTest,
    ::testing::Values(
        StackCase{"nothing", {}, 0, "Undo", "Redo", 0, 0},
        StackCase{"undo with nothing to undo", {undo(), redo()}, 0, "Undo", "Redo", 0, 0},
        StackCase{"named change", {named("Move Item", 1)}, 1, "Undo Move Item", "Redo", 1, 0},
        StackCase{"undo gives a redo step of the same name", {named("Move Item", 1), undo()}, 0, "Undo",
                  "Redo Move Item", 0, 1},
        StackCase{"redo gives the undo step back", {named("Move Item", 1), undo(), redo()}, 1, "Undo Move Item",
                  "Redo", 1, 0},
        StackCase{"steps undo last first",
                  {named("A", 1), named("B", 2), undo()}, 1, "Undo A", "Redo B", 1, 1},
        StackCase{"undo twice, redo once", {named("A", 1), named("B", 2), undo(), undo(), redo()}, 1, "Undo A",
                  "Redo B", 1, 1},
        StackCase{"a new change empties the redo stack", {named("A", 1), undo(), named("B", 5)}, 5, "Undo B",
                  "Redo", 1, 0},
        StackCase{"unnamed change", {set(1)}, 1, "Undo", "Redo", 1, 0},
        StackCase{"a name set just before a lone registration names it", {nameOnly("Nudge"), set(1)}, 1,
                  "Undo Nudge", "Redo", 1, 0},
        StackCase{"an empty name is no name", {nameOnly(""), set(1)}, 1, "Undo", "Redo", 1, 0},
        StackCase{"the name of an action that changed nothing names no later step",
                  {named("A", 1), namedNoChange("Ghost"), grouped({2})}, 2, "Undo", "Redo", 2, 0},
        StackCase{"a name left over when the turn ends names no later step",
                  {nameOnly("Ghost"), turnEnds(), grouped({3})}, 3, "Undo", "Redo", 1, 0},
        StackCase{"a later name replaces a waiting one", {nameOnly("First"), nameOnly("Second"), grouped({1})}, 1,
                  "Undo Second", "Redo", 1, 0},
        StackCase{"a name set inside the group names it", {[](World& w) {
                                                               w.manager.beginUndoGrouping();
                                                               setValue(w.manager, w.counter, 4);
                                                               // The change is already registered here, but the
                                                               // group is still open, so the name applies to the
                                                               // whole step.
                                                               w.manager.setActionName("Late");
                                                               w.manager.endUndoGrouping();
                                                           }},
                  4, "Undo Late", "Redo", 1, 0},
        StackCase{"a group is one step, undone as a whole", {grouped({1, 2, 3}), undo()}, 0, "Undo", "Redo", 0, 1},
        StackCase{"a group is redone as a whole", {grouped({1, 2, 3}), undo(), redo()}, 3, "Undo", "Redo", 1, 0},
        StackCase{"nested groups make one step", {[](World& w) {
                                                      w.manager.setActionName("Outer");
                                                      w.manager.beginUndoGrouping();
                                                      setValue(w.manager, w.counter, 1);
                                                      w.manager.beginUndoGrouping();
                                                      setValue(w.manager, w.counter, 2);
                                                      // Closing the inner group must not finish a step:
                                                      // both changes belong to the outer group, which also
                                                      // carries the name.
                                                      w.manager.endUndoGrouping();
                                                      w.manager.endUndoGrouping();
                                                  }},
                  2, "Undo Outer", "Redo", 1, 0},
        StackCase{"an empty group makes no step", {grouped({})}, 0, "Undo", "Redo", 0, 0}),
    [](const ::testing::TestParamInfo<StackCase>& info) { return "case" + std::to_string(info.index); });

TEST(UndoManagerTest, ReportedNameWhileRecordingUndoingAndRedoing) {
    World w;
    std::vector<QString> seenInHandler;
    EXPECT_EQ(w.manager.undoActionName(), "");
    w.manager.setActionName("Move Item");
    EXPECT_EQ(w.manager.undoActionName(), "Move Item") << "a waiting name is the one being recorded";
    w.manager.beginUndoGrouping();
    EXPECT_EQ(w.manager.undoActionName(), "Move Item");
    // The handler registers itself again, so undo creates the redo and redo the next undo. It is a
    // named std::function because it refers to itself, and it captures by reference, so it has to
    // stay in scope while steps may run.
    const std::function<void(Counter&)> handler = [&](Counter&) {
        seenInHandler.push_back(w.manager.undoActionName());
        EXPECT_TRUE(w.manager.isUndoing() || w.manager.isRedoing());
        w.manager.registerUndo<Counter>(w.counter, handler);
    };
    w.manager.registerUndo<Counter>(w.counter, handler);
    w.manager.endUndoGrouping();
    EXPECT_EQ(w.manager.undoActionName(), "Move Item") << "outside recording: the step Undo would undo";
    EXPECT_TRUE(w.manager.undo());
    EXPECT_EQ(w.manager.redoActionName(), "Move Item");
    EXPECT_TRUE(w.manager.redo());
    // One entry from the undo and one from the redo: in both directions the handler sees the name
    // of the step being run.
    EXPECT_EQ(seenInHandler, (std::vector<QString>{"Move Item", "Move Item"}));
    EXPECT_FALSE(w.manager.isUndoing());
    EXPECT_FALSE(w.manager.isRedoing());
    w.manager.removeAllActions();
}

TEST(UndoManagerTest, UndoIsRefusedWhileAGroupIsOpenAndFromInsideAnUndo) {
    World w;
    named("A", 1)(w);
    w.manager.beginUndoGrouping();
    // The open group refuses the undo although step A is on the stack, and the value stays 1.
    EXPECT_FALSE(w.manager.undo());
    w.manager.endUndoGrouping();
    EXPECT_EQ(w.counter->value, 1);

    // Starts as true so that the false expected below can only come from the nested call.
    bool nestedResult = true;
    w.manager.registerUndo<Counter>(w.counter, [&](Counter&) { nestedResult = w.manager.undo(); });
    EXPECT_TRUE(w.manager.undo());
    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(w.counter->value, 1) << "the nested undo must not have run the step below";
    w.manager.removeAllActions();
}

TEST(UndoManagerTest, AnUnbalancedEndDoesNothing) {
    World w;
    // The level has to stay at 0 instead of going negative, or the next group would not close at
    // the outermost level and step A would not appear.
    w.manager.endUndoGrouping();
    EXPECT_EQ(w.manager.groupingLevel(), 0);
    named("A", 1)(w);
    EXPECT_EQ(w.manager.undoMenuItemTitle(), "Undo A");
    w.manager.removeAllActions();
}

TEST(UndoManagerTest, StepsHoldTheirTargetsUntilRemoved) {
    World w;
    auto other = std::make_shared<Counter>();
    // The weak pointers watch the two counters without keeping them alive.
    std::weak_ptr<Counter> weakCounter = w.counter;
    std::weak_ptr<Counter> weakOther = other;
    named("A", 1)(w);
    setValue(w.manager, other, 7);
    named("B", 2)(w);
    w.manager.undo(); // B on the redo stack
    // From here on, stored steps are what keeps the counters alive: A and the other counter's step
    // on the undo stack, B on the redo stack.
    w.counter.reset();
    other.reset();
    EXPECT_FALSE(weakCounter.expired());
    EXPECT_FALSE(weakOther.expired());

    // The temporary from lock() lives until the end of this statement, so the target is valid
    // during the call and its last reference is gone by the next line.
    w.manager.removeAllActions(weakCounter.lock().get());
    EXPECT_TRUE(weakCounter.expired()) << "the counter's registrations are gone from both stacks";
    EXPECT_EQ(w.manager.undoCount(), 1u) << "the step of the other target stays";
    EXPECT_EQ(w.manager.redoCount(), 0u);

    w.manager.removeAllActions();
    EXPECT_TRUE(weakOther.expired());
    EXPECT_FALSE(w.manager.canUndo());
}

TEST(UndoManagerTest, RemovingAllActionsDropsAWaitingName) {
    World w;
    w.manager.setActionName("Ghost");
    w.manager.removeAllActions();
    // An unnamed group, which would have shown "Undo Ghost" had the name survived.
    grouped({1})(w);
    EXPECT_EQ(w.manager.undoMenuItemTitle(), "Undo");
    w.manager.removeAllActions();
}

TEST(UndoManagerTest, LevelsOfUndoDropTheOldestSteps) {
    World w;
    for (int i = 1; i <= 5; ++i)
        named(QString::number(i), i)(w);
    // The limit also applies to steps already present: of 1 to 5, steps 3, 4 and 5 remain. Adding
    // 6 pushes out 3.
    w.manager.setLevelsOfUndo(3);
    EXPECT_EQ(w.manager.undoCount(), 3u);
    named("6", 6)(w);
    EXPECT_EQ(w.manager.undoCount(), 3u);
    // Undo returns false once the stack is empty. The remaining steps 6, 5 and 4 restore 5, 4 and
    // 3 in turn.
    while (w.manager.undo()) {
    }
    EXPECT_EQ(w.counter->value, 3) << "steps 1 to 3 were dropped, the oldest first";
    w.manager.removeAllActions();
}

TEST(UndoManagerTest, AThrowingActionLeavesTheManagerUsable) {
    World w;
    named("A", 1)(w);
    w.manager.beginUndoGrouping();
    // Registered first, so it runs last on undo: the counter has already gone from 2 back to 1
    // when this throws.
    w.manager.registerUndo<Counter>(w.counter, [](Counter&) { throw std::runtime_error("broken"); });
    setValue(w.manager, w.counter, 2); // runs first on undo and registers its redo
    w.manager.endUndoGrouping();
    // The failed step does not stay on the undo stack; the next undo below reaches step A.
    EXPECT_THROW(w.manager.undo(), std::runtime_error);
    EXPECT_FALSE(w.manager.isUndoing());
    EXPECT_EQ(w.counter->value, 1);
    EXPECT_EQ(w.manager.redoCount(), 1u) << "what ran before the throw can be redone";
    EXPECT_TRUE(w.manager.undo()) << "step A is still there";
    EXPECT_EQ(w.counter->value, 0);
    w.manager.removeAllActions();
}

TEST(UndoManagerTest, NotificationsNameTheChangeAndTheManager) {
    World w;
    std::vector<QString> heard;
    // Declared after the world and the list, so the observer tokens are destroyed before what the
    // observers refer to.
    std::vector<platform::AnyCancellable> tokens;
    for (const QString& name : {UndoManager::didCloseUndoGroupNotification(), UndoManager::didUndoChangeNotification(),
                                UndoManager::didRedoChangeNotification(),
                                UndoManager::didRemoveAllActionsNotification()}) {
        // Observing with the manager as sender also checks that the notifications carry it, not
        // just the right name.
        tokens.push_back(w.center.addObserver(name, &w.manager, nullptr, [&](const platform::Notification& n) {
            heard.push_back(n.name);
        }));
    }
    named("A", 1)(w);
    // The empty group must post nothing: the list below has a single close notification, the one
    // from A. Undo and redo add no close notification either.
    namedNoChange("B")(w);
    w.manager.undo();
    w.manager.redo();
    w.manager.removeAllActions();
    EXPECT_EQ(heard, (std::vector<QString>{UndoManager::didCloseUndoGroupNotification(),
                                           UndoManager::didUndoChangeNotification(),
                                           UndoManager::didRedoChangeNotification(),
                                           UndoManager::didRemoveAllActionsNotification()}));
}
