/*
 * Runs scripted operations against a store and compares its state, the states it published, the
 * undo notifications, and the undo manager's titles and counts. Most of the undo rules sit in a
 * table whose rows share one test body: a row's closures run in order on the fixture's store, the
 * clock settles, and everything is compared at once. The later tests cover what a row can't
 * express, such as the turn a notification comes on, lifetime, middleware, other threads and log
 * lines. Steps hold the store they belong to, so a test that leaves steps for a second store or on
 * a second manager clears them before it ends.
 */
#include "StoreTestSupport.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include "testing/CapturingLogSink.h"

#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace store_tests;
using platform::UndoManager;

namespace {

using StoreOp = std::function<void(DocStore&)>;

// The closure keeps the item and gets its store only when it is run, so the rows can be built
// before any fixture has made a store.
StoreOp add(int item) {
    return [item](DocStore& s) { s.dispatch(Add{item}); };
}
StoreOp add(int item, QString name) {
    return [item, name](DocStore& s) { s.dispatch(Add{item}, name); };
}
// A named action whose reducer changes nothing.
StoreOp unchanged(QString name) {
    return [name](DocStore& s) { s.dispatch(Rename{QString()}, name); };
}
// Goes through the store rather than the manager, so the rows cover the store's own entry point as
// well.
StoreOp undo() {
    return [](DocStore& s) { s.undo(); };
}
StoreOp redo() {
    return [](DocStore& s) { s.redo(); };
}
// Several actions as one change, under a name when one is given.
StoreOp batch(std::vector<DocAction> actions, QString name = {}) {
    return [actions = std::move(actions), name](DocStore& s) {
        // Without a name nothing is set at all, so an unnamed batch leaves no waiting name behind.
        if (!name.isEmpty())
            s.setActionName(name);
        s.dispatchAll(actions, mbw::ActionSource::here());
    };
}
// The dispatch carries no name itself. A step titled with this name therefore proves that the
// waiting name was taken up by the next change.
StoreOp nameThenPlainDispatch(QString name, int item) {
    return [name, item](DocStore& s) {
        s.setActionName(name);
        s.dispatch(Add{item});
    };
}

// One row of the table: `ops` run on a fresh store, and the fields after it are what must hold
// once the clock has settled. The rows fill the fields by position, so a new field has to be added
// to every row in the same place.
struct UndoCase {
    std::string label;
    bool onlyNamedActions;
    std::vector<StoreOp> ops;
    std::vector<int> state;
    // The states sent after the initial one, in order, with those restored by undo and redo
    // included. A change that leaves the state equal adds no entry.
    std::vector<std::vector<int>> published;
    // One for each undo or redo that restored a state: undo, redo, undo gives 3, while undo and
    // redo at launch give 0.
    int undoNotifications;
    // A plain "Undo" stands both for an empty stack and for a top step without a name; undoCount
    // tells the two apart.
    QString undoTitle;
    QString redoTitle;
    std::size_t undoCount;
    std::size_t redoCount;
};

// GoogleTest finds this function by argument-dependent lookup and prints the label in failure
// messages instead of the raw bytes of the struct. It has to stay in the namespace of UndoCase for
// that.
void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.label; }

class StoreUndoTableTest : public StoreFixture, public ::testing::WithParamInterface<UndoCase> {};

constexpr bool kAll = false;
constexpr bool kNamedOnly = true;

// The worked sequence: A named gives S1 {1}, B unnamed gives S2 {1,2}, C named gives S3 {1,2,3}.
const std::vector<StoreOp> kABC{add(1, "A"), add(2), add(3, "C")};
// Appends to a copy, so the shared A, B, C prefix stays the same for each row that builds on it.
std::vector<StoreOp> abcThen(std::vector<StoreOp> more) {
    auto ops = kABC;
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
}

} // namespace

TEST_P(StoreUndoTableTest, StatePublicationsNotificationsAndSteps) {
    const UndoCase& c = GetParam();
    // Set before the first operation, because the mode decides for each change whether it becomes
    // a step.
    store->setOnlyNamedActions(c.onlyNamedActions);
    for (const auto& op : c.ops)
        op(*store);
    // Undo notifications come on a later turn, so their count is right only after this. The clock
    // settles once, after the last operation, which means a row's operations all run within one
    // turn.
    clock.settle();
    EXPECT_EQ(current(), items(c.state));
    std::vector<Doc> expectedPublished;
    for (const auto& p : c.published)
        expectedPublished.push_back(items(p));
    EXPECT_EQ(published, expectedPublished);
    EXPECT_EQ(undoNotesHeard, c.undoNotifications);
    EXPECT_EQ(manager->undoMenuItemTitle(), c.undoTitle);
    EXPECT_EQ(manager->redoMenuItemTitle(), c.redoTitle);
    EXPECT_EQ(manager->undoCount(), c.undoCount);
    EXPECT_EQ(manager->redoCount(), c.redoCount);
}

// In the named-only rows A registers a step back to {}, B registers none, and C registers a step
// back to {1,2}. The first undo gives {1,2}; the second gives {}, since no step leads to {1}. A
// redo returns to the state its undo left, so the first redo goes from {} straight to {1,2} and
// the second to {1,2,3}. Test names use the index because GoogleTest accepts only letters, digits
// and underscores there, and the labels contain spaces and colons.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreUndoTableTest,
    ::testing::Values(
        UndoCase{"launch offers no undo", kAll, {}, {}, {}, 0, "Undo", "Redo", 0, 0},
        UndoCase{"undo at launch does nothing", kAll, {undo(), redo()}, {}, {}, 0, "Undo", "Redo", 0, 0},
        UndoCase{"named dispatch", kAll, {add(1, "Add Item")}, {1}, {{1}}, 0, "Undo Add Item", "Redo", 1, 0},
        UndoCase{"unnamed dispatch is a step of its own", kAll, {add(1, "A"), add(2)}, {1, 2}, {{1}, {1, 2}}, 0,
                 "Undo", "Redo", 2, 0},
        UndoCase{"undo restores the state before", kAll, {add(1, "Add Item"), undo()}, {}, {{1}, {}}, 1, "Undo",
                 "Redo Add Item", 0, 1},
        UndoCase{"redo after undo", kAll, {add(1, "Add Item"), undo(), redo()}, {1}, {{1}, {}, {1}}, 2,
                 "Undo Add Item", "Redo", 1, 0},
        UndoCase{"undo, redo, undo", kAll, {add(1, "Add Item"), undo(), redo(), undo()}, {}, {{1}, {}, {1}, {}}, 3,
                 "Undo", "Redo Add Item", 0, 1},
        UndoCase{"a change after undo drops the redo", kAll, {add(1, "A"), undo(), add(2, "B")}, {2},
                 {{1}, {}, {2}}, 1, "Undo B", "Redo", 1, 0},
        UndoCase{"no change: nothing published, no step", kAll, {add(1, "A"), unchanged("Nothing")}, {1}, {{1}}, 0,
                 "Undo A", "Redo", 1, 0},
        UndoCase{"only named: an unnamed change is no step", kNamedOnly, {add(1)}, {1}, {{1}}, 0, "Undo", "Redo", 0,
                 0},
        UndoCase{"only named: a name set before a plain dispatch names it", kNamedOnly,
                 {nameThenPlainDispatch("Add Item", 1)}, {1}, {{1}}, 0, "Undo Add Item", "Redo", 1, 0},
        UndoCase{"only named: the name of an unchanged state names no later change", kNamedOnly,
                 {unchanged("Ghost"), add(1)}, {1}, {{1}}, 0, "Undo", "Redo", 0, 0},
        UndoCase{"only named: A, B unnamed, C", kNamedOnly, kABC, {1, 2, 3}, {{1}, {1, 2}, {1, 2, 3}}, 0, "Undo C",
                 "Redo", 2, 0},
        UndoCase{"only named: undo C returns to after B", kNamedOnly, abcThen({undo()}), {1, 2},
                 {{1}, {1, 2}, {1, 2, 3}, {1, 2}}, 1, "Undo A", "Redo C", 1, 1},
        UndoCase{"only named: undo again takes B with A", kNamedOnly, abcThen({undo(), undo()}), {},
                 {{1}, {1, 2}, {1, 2, 3}, {1, 2}, {}}, 2, "Undo", "Redo A", 0, 2},
        UndoCase{"only named: redo brings A and B together", kNamedOnly, abcThen({undo(), undo(), redo()}), {1, 2},
                 {{1}, {1, 2}, {1, 2, 3}, {1, 2}, {}, {1, 2}}, 3, "Undo A", "Redo C", 1, 1},
        UndoCase{"only named: redo again gives C", kNamedOnly, abcThen({undo(), undo(), redo(), redo()}),
                 {1, 2, 3}, {{1}, {1, 2}, {1, 2, 3}, {1, 2}, {}, {1, 2}, {1, 2, 3}}, 4, "Undo C", "Redo", 2, 0},
        UndoCase{"a batch is one state and one step", kAll, {batch({Add{1}, Add{2}, RemoveLast{}, Add{3}}, "Fill")},
                 {1, 3}, {{1, 3}}, 0, "Undo Fill", "Redo", 1, 0},
        UndoCase{"a batch is undone whole", kAll, {add(7, "A"), batch({Add{1}, Add{2}}, "Fill"), undo()}, {7},
                 {{7}, {7, 1, 2}, {7}}, 1, "Undo A", "Redo Fill", 1, 1},
        UndoCase{"only named: an unnamed batch joins the named change before it", kNamedOnly,
                 {add(7, "A"), batch({Add{1}, Add{2}}), undo()}, {}, {{7}, {7, 1, 2}, {}}, 1, "Undo", "Redo A", 0,
                 1},
        UndoCase{"a batch that ends where it began publishes nothing", kAll,
                 {add(7, "A"), batch({Add{1}, RemoveLast{}}, "Nothing")}, {7}, {{7}}, 0, "Undo A", "Redo", 1, 0},
        UndoCase{"an empty batch changes nothing", kAll, {add(7, "A"), batch({})}, {7}, {{7}}, 0, "Undo A", "Redo",
                 1, 0}),
    [](const ::testing::TestParamInfo<UndoCase>& info) { return "case" + std::to_string(info.index); });

using StoreTest = StoreFixture;

// States and notifications go into one list, so their order can be checked: the state arrives
// inside undo(), the notification only when the clock settles.
TEST_F(StoreTest, TheUndoNotificationComesOnALaterTurnAfterEverySubscriberHasTheState) {
    std::vector<std::string> events;
    auto late = store->statePublisher().sink(
        [&](const Doc& doc) { events.push_back("state " + doc.description().toStdString()); });
    auto note = platform::NotificationCenter::defaultCenter().addObserver(
        mbw::UndoManagerReduxNames::undoNotificationName(), nullptr, nullptr, [&](const platform::Notification& n) {
            // The notification carries neither a sender nor a payload, so a listener has to read
            // the state from the store.
            EXPECT_EQ(n.sender, nullptr);
            EXPECT_TRUE(n.userInfo.isEmpty());
            EXPECT_EQ(current(), items({})) << "the restored state is current when the notification comes";
            events.push_back("undo");
        });
    store->dispatch(Add{1}, QStringLiteral("Add"));
    // Subscribing delivered the initial state and the dispatch a second one. Both are dropped, so
    // that only the events of the undo are compared.
    events.clear();
    store->undo();
    EXPECT_EQ(events, (std::vector<std::string>{"state Doc(; )"})) << "no notification inside the undo";
    clock.settle();
    EXPECT_EQ(events, (std::vector<std::string>{"state Doc(; )", "undo"}));
}

TEST_F(StoreTest, StoreOperationsActOnItsUndoManager) {
    store->setOnlyNamedActions(true);
    // The name shows on the manager before any step exists, and the plain dispatch that follows
    // becomes a step under it.
    store->setActionName(QStringLiteral("Add"));
    EXPECT_EQ(manager->undoActionName(), "Add");
    store->dispatch(Add{1});
    store->dispatch(Add{2}, QStringLiteral("Add More"));
    store->undo();
    EXPECT_EQ(manager->redoActionName(), "Add More");
    store->redo();
    EXPECT_EQ(manager->undoActionName(), "Add More");
    // Clears undo and redo steps but leaves the state alone: {1,2} stays current.
    store->removeAllActions();
    EXPECT_FALSE(manager->canUndo());
    EXPECT_FALSE(manager->canRedo());
    EXPECT_EQ(current(), items({1, 2}));
}

// A step stays on the manager that was set when its change was made, while both managers act on
// the same store. Undoing on the replacement takes {1,2} back to {1} and leaves "First" on the old
// manager.
TEST_F(StoreTest, ANewUndoManagerTakesLaterStepsAndTheOldOneKeepsItsOwn) {
    store->dispatch(Add{1}, QStringLiteral("First"));
    auto replacement = std::make_shared<UndoManager>();
    store->setUndoManager(replacement);
    store->dispatch(Add{2}, QStringLiteral("Second"));
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo First");
    EXPECT_EQ(manager->undoCount(), 1u);
    EXPECT_EQ(replacement->undoMenuItemTitle(), "Undo Second");
    EXPECT_EQ(replacement->undoCount(), 1u);
    replacement->undo();
    EXPECT_EQ(current(), items({1}));
    // The undo left a redo step that holds the store, so it is cleared before the test ends.
    replacement->removeAllActions();
}

TEST_F(StoreTest, UndoStepsKeepTheStoreAliveUntilTheyGo) {
    store->dispatch(Add{1}, QStringLiteral("Add"));
    std::weak_ptr<DocStore> weak = store;
    // The subscription and the fixture's pointer are given up first, so that what still holds the
    // store is the undo step.
    watch.cancel();
    store.reset();
    ASSERT_FALSE(weak.expired());
    // Called on the manager, since no store pointer is left to call. The undo trades its step for
    // a redo step, which takes over the ownership.
    manager->undo();
    ASSERT_FALSE(weak.expired()) << "the redo step holds it now";
    manager->removeAllActions();
    EXPECT_TRUE(weak.expired());
}

TEST_F(StoreTest, AStateAfterTheStoreIsGoneIsIgnored) {
    auto subject = std::make_shared<platform::CurrentValueSubject<Doc>>(Doc{});
    auto other = DocStore::create(manager, subject, reduceDoc);
    // No step was registered, so nothing keeps this store alive, while the test still holds the
    // subject and can send into it.
    other.reset();
    subject->send(items({9}));
    EXPECT_FALSE(manager->canUndo());
}

// Add{1} runs in this order: handle() sees {}, the reducer gives {1}, the returned closure runs
// and sends Add{101}, which passes through handle() in its turn. All of it happens before
// dispatch() returns, so no settling is needed before the checks.
TEST_F(StoreTest, MiddlewareSeesTheActionFirstAndItsFollowUpJoinsTheSameStep) {
    // Answers each Add below 100 with an Add of 100 more, and records the state it sees before and
    // after the reducer.
    struct Echo final : mbw::Middleware<DocAction, DocAction, Doc> {
        GetState getState;
        Output output;
        std::vector<std::string> seen;
        // Has to be called before the first action arrives, since handle() and its closure use
        // both functions.
        void receiveContext(GetState g, Output o) override {
            getState = std::move(g);
            output = std::move(o);
        }
        AfterReducer handle(const DocAction& action, const mbw::ActionSource& source) override {
            // The comparison prints as "1" when the source has a line number, so the expected text
            // doesn't change when lines of this test move.
            seen.push_back("before " + getState().description().toStdString() + " from line " +
                           std::to_string(source.line > 0));
            // This bound ends the chain: 1 is answered with 101, and 101 gets no answer. Without
            // it each follow-up would bring another.
            if (!std::holds_alternative<Add>(action) || std::get<Add>(action).item >= 100)
                return {};
            const int follow = std::get<Add>(action).item + 100;
            // Runs after handle() has returned, so the number is copied into the closure. The
            // captured `this` stays valid because the test holds the middleware.
            return [this, follow] {
                seen.push_back("after " + getState().description().toStdString());
                output(Add{follow}, mbw::ActionSource::here(QStringLiteral("echo")));
            };
        }
    };
    auto echo = std::make_shared<Echo>();
    auto echoed = DocStore::create(manager, std::make_shared<platform::CurrentValueSubject<Doc>>(Doc{}), reduceDoc,
                                   mbw::AnyMiddleware<DocAction, DocAction, Doc>(echo));
    std::vector<Doc> states;
    auto token = echoed->statePublisher().sink([&](const Doc& doc) { states.push_back(doc); });
    echoed->dispatch(Add{1}, QStringLiteral("Add"));
    EXPECT_EQ(echo->seen, (std::vector<std::string>{"before Doc(; ) from line 1", "after Doc(1; )",
                                                    "before Doc(1; ) from line 1"}));
    EXPECT_EQ(states, (std::vector<Doc>{items({}), items({1}), items({1, 101})}));
    EXPECT_EQ(manager->undoCount(), 1u) << "the action and its follow-up are one step";
    // One undo takes back both items, from {1,101} to {}, without stopping at {1}.
    manager->undo();
    EXPECT_EQ(states.back(), items({}));
    manager->removeAllActions();
}

// A batch: the middleware sees every action of it before the reducer, each from the state before the batch, and its
// work after the reducer runs once the batch's one state is out; follow-ups come after, as in a single dispatch.
TEST_F(StoreTest, MiddlewareSeesEachActionOfABatchAndActsOnceItsOneStateIsOut) {
    struct Watch final : mbw::Middleware<DocAction, DocAction, Doc> {
        GetState getState;
        Output output;
        std::vector<std::string> seen;
        void receiveContext(GetState g, Output o) override {
            getState = std::move(g);
            output = std::move(o);
        }
        AfterReducer handle(const DocAction& action, const mbw::ActionSource&) override {
            if (!std::holds_alternative<Add>(action))
                return {};
            const int item = std::get<Add>(action).item;
            seen.push_back("before " + std::to_string(item) + " " + getState().description().toStdString());
            // The follow-ups 101 and 102 are recorded but get no answer, which ends the chain.
            if (item >= 100)
                return {};
            return [this, item] {
                seen.push_back("after " + std::to_string(item) + " " + getState().description().toStdString());
                output(Add{item + 100}, mbw::ActionSource::here());
            };
        }
    };
    auto watch = std::make_shared<Watch>();
    auto watched = DocStore::create(manager, std::make_shared<platform::CurrentValueSubject<Doc>>(Doc{}), reduceDoc,
                                    mbw::AnyMiddleware<DocAction, DocAction, Doc>(watch));
    std::vector<Doc> states;
    auto token = watched->statePublisher().sink([&](const Doc& doc) { states.push_back(doc); });
    watched->setActionName(QStringLiteral("Both"));
    // Both handle() calls see {}, then the batch publishes {1,2} once. The two closures run one
    // after the other on that state, and their follow-ups wait until both are done: 101 is handled
    // on {1,2} and 102 on {1,2,101}.
    watched->dispatchAll({Add{1}, Add{2}}, mbw::ActionSource::here());
    EXPECT_EQ(watch->seen, (std::vector<std::string>{"before 1 Doc(; )", "before 2 Doc(; )", "after 1 Doc(1,2; )",
                                                     "after 2 Doc(1,2; )", "before 101 Doc(1,2; )",
                                                     "before 102 Doc(1,2,101; )"}));
    EXPECT_EQ(states, (std::vector<Doc>{items({}), items({1, 2}), items({1, 2, 101}), items({1, 2, 101, 102})}));
    EXPECT_EQ(manager->undoCount(), 1u) << "the batch and its follow-ups are one step";
    manager->removeAllActions();
}

// From another thread a batch is queued to the main thread with the name that thread set, and stays one change.
TEST_F(StoreTest, ABatchFromAnotherThreadIsOneChangeOnTheMainThreadUnderThatThreadsName) {
    // Joined at once, so both calls have returned before the first check. If `published` is still
    // empty then, the batch is waiting in the main queue.
    std::thread([this] {
        store->setActionName(QStringLiteral("Fill"));
        store->dispatchAll({Add{1}, Add{2}, Add{3}}, mbw::ActionSource::here());
    }).join();
    EXPECT_TRUE(published.empty()) << "applied off the main thread";
    clock.settle();
    EXPECT_EQ(published, (std::vector<Doc>{items({1, 2, 3})}));
    EXPECT_EQ(manager->undoMenuItemTitle(), QStringLiteral("Undo Fill"));
}

TEST_F(StoreTest, ADispatchFromASubscriberRunsAfterTheCurrentStateReachedEveryone) {
    std::vector<std::vector<int>> firstSaw;
    std::vector<std::vector<int>> secondSaw;
    auto first = store->statePublisher().sink([&](const Doc& doc) {
        firstSaw.push_back(doc.items);
        // The condition makes the nested dispatch happen once, on {1}. Were it applied on the
        // spot, the second subscriber would get {1,2} before {1}; instead it waits until both have
        // {1}.
        if (doc.items == std::vector<int>{1})
            store->dispatch(Add{2});
    });
    auto second = store->statePublisher().sink([&](const Doc& doc) { secondSaw.push_back(doc.items); });
    store->dispatch(Add{1}, QStringLiteral("Add"));
    const std::vector<std::vector<int>> expected{{}, {1}, {1, 2}};
    EXPECT_EQ(firstSaw, expected);
    EXPECT_EQ(secondSaw, expected);
    EXPECT_EQ(current(), items({1, 2}));
}

TEST_F(StoreTest, UndoLinesOnTheUndoChannel) {
    auto sink = std::make_shared<testing_support::CapturingLogSink>();
    auto logger = std::make_shared<mbw::Logger>("undo");
    logger->addDestination(sink); // a bare logger: no switch, no console, level debug
    mbw::V2Logging::setUndo(logger);

    store->dispatch(Add{1}, QStringLiteral("Add"));
    store->undo();

    // The undo logger is shared by the whole process, so it is taken out again before the checks
    // and later tests don't write into this sink.
    mbw::V2Logging::setUndo(nullptr);
    std::vector<std::string> lines;
    for (const auto& line : sink->lines())
        lines.push_back(std::string(spdlog::level::to_string_view(line.level).data()) + " " + line.text);
    // The first two lines come from the dispatch. The undo first announces the state it goes back
    // to, then writes the same pair of lines as a dispatch does.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "info Current Undo action name: Add",
                         "debug Setting state to: Doc(1; )",
                         "debug Performing undo to set state to Doc(; )",
                         "info Current Undo action name: Add",
                         "debug Setting state to: Doc(; )",
                     }));
}
