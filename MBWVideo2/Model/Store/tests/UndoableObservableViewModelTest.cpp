/*
 * Checks view models that show a store, or a slice of it, as a state of their own and pass actions
 * back to it. A state travels from the store through an optional projection and an emit rule to
 * the slice, which keeps it and republishes it. An action goes the other way: its name is set on
 * the slice's undo manager, while the store registers the step on its own. The two meet only when
 * both use the same manager, so some tests give the slice a separate one to look at each half
 * alone.
 */
#include "StoreTestSupport.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Store/UndoableObservableViewModel.h"

#include "testing/CapturingLogSink.h"

#include <optional>
#include <string>

using namespace store_tests;
using mbw::ShouldEmitValue;
using platform::UndoManager;

namespace {

using Items = std::vector<int>;

// The items part of the document, with Add as its only action.
std::shared_ptr<mbw::StoreType<Add, Items>> itemsOf(const std::shared_ptr<DocStore>& store) {
    // The first function turns an Add into the store's action, the second cuts the items out of
    // its state. A Rename can't be sent through this slice, and one made on the store leaves its
    // items equal.
    return mbw::projection<Add, Items>(
        store, [](const Add& add) { return DocAction{add}; }, [](const Doc& doc) { return doc.items; });
}

class ViewModelTest : public StoreFixture {};

} // namespace

TEST_F(ViewModelTest, ASliceHoldsTheStoreStateAtOnceAndRepublishesOnlyItsChanges) {
    store->dispatch(Add{1});
    // The slice is given an empty initial state although the store already holds {1}. Creating it
    // replaces the one with the other, before any new change arrives.
    auto slice = mbw::asUndoableObservableViewModel(itemsOf(store), Items{}, manager);
    EXPECT_EQ(slice->state(), (Items{1})) << "readable as soon as it is made";

    std::vector<Items> seen;
    int willChange = 0;
    auto states = slice->statePublisher().sink([&](const Items& items) { seen.push_back(items); });
    // Unlike the state publisher this one sends nothing on subscribing, so the count starts at 0
    // and rises by one for each republished change.
    auto announcements = slice->objectWillChange().sink([&](const platform::Unit&) { ++willChange; });
    store->dispatch(Rename{QStringLiteral("not in the slice")});
    EXPECT_EQ(seen, (std::vector<Items>{{1}})) << "a change outside the slice is not republished";
    EXPECT_EQ(willChange, 0);

    slice->dispatch(Add{2}, QStringLiteral("Add Item"));
    EXPECT_EQ(slice->state(), (Items{1, 2})) << "updated before the dispatch returned";
    EXPECT_EQ(seen, (std::vector<Items>{{1}, {1, 2}}));
    EXPECT_EQ(willChange, 1);
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Add Item");

    store->undo();
    EXPECT_EQ(slice->state(), (Items{1}));
}

TEST_F(ViewModelTest, TheEmitRuleDecidesWhatTheSliceRepublishes) {
    auto always = mbw::asUndoableObservableViewModel(itemsOf(store), Items{}, manager, ShouldEmitValue<Items>::always());
    // {7} can't come from the store here, so any store state that got past the rule would show.
    auto never = mbw::asUndoableObservableViewModel(itemsOf(store), Items{7}, manager, ShouldEmitValue<Items>::never());
    int alwaysHeard = 0;
    auto token = always->statePublisher().sink([&](const Items&) { ++alwaysHeard; });
    store->dispatch(Rename{QStringLiteral("t")});
    EXPECT_EQ(alwaysHeard, 2) << "the current state, then the same items again";
    store->dispatch(Add{1});
    EXPECT_EQ(never->state(), (Items{7})) << "never leaves the initial state";
}

TEST_F(ViewModelTest, ASliceOnItsOwnUndoManagerNamesThereWhileTheStoreRegistersOnItsOwn) {
    auto own = std::make_shared<UndoManager>();
    auto slice = mbw::asUndoableObservableViewModel(itemsOf(store), Items{}, own);
    // Name and step part ways here: the name waits on `own`, which gets no step, and the step goes
    // to `manager`, which gets no name.
    slice->dispatch(Add{1}, QStringLiteral("Add Item"));
    EXPECT_EQ(own->undoActionName(), "Add Item") << "the name waits on the slice's manager";
    EXPECT_FALSE(own->canUndo());
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo") << "the store's step carries no name";

    // From here on a change without a name on `manager` makes no step, so the count stays at the 1
    // left by the first dispatch.
    store->setOnlyNamedActions(true);
    slice->dispatch(Add{2}, QStringLiteral("Add Item"));
    EXPECT_EQ(manager->undoCount(), 1u) << "unnamed on the store's manager: no step";

    // With one manager for both sides the name and the step meet again.
    slice->setUndoManager(manager);
    slice->dispatch(Add{3}, QStringLiteral("Add Third"));
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Add Third");
    // `own` still holds the name from Add{2}, since no step on that manager took it; settling ends
    // the turn and clears it.
    clock.settle();
    EXPECT_EQ(own->undoActionName(), "") << "a waiting name is gone once the turn is over";
}

TEST_F(ViewModelTest, ANamedDispatchThatChangesNothingStillNamesAndRegistersNothing) {
    store->setOnlyNamedActions(true);
    auto own = std::make_shared<UndoManager>();
    // A slice of the whole document, because the items slice has no Rename. Its separate manager
    // lets the waiting name be read apart from the store's steps.
    auto slice = mbw::asUndoableObservableViewModel(store, Doc{}, own);
    slice->dispatch(Rename{QString()}, QStringLiteral("Rename"));
    EXPECT_EQ(own->undoActionName(), "Rename");
    EXPECT_FALSE(manager->canUndo());
}

TEST_F(ViewModelTest, FactoriesAndTheirNames) {
    // `make` is a closure, so each slice is created inside the loop and released after its own
    // checks.
    struct Case {
        std::string label;
        std::function<std::shared_ptr<mbw::UndoableObservableViewModel<DocAction, Doc>>()> make;
        std::optional<QString> name;
    };
    const std::vector<Case> cases{
        {"no name", [&] { return mbw::asUndoableObservableViewModel(store, Doc{}, manager); }, std::nullopt},
        {"no name, with a rule",
         [&] { return mbw::asUndoableObservableViewModel(store, Doc{}, manager, ShouldEmitValue<Doc>::always()); },
         std::nullopt},
        {"named none",
         [&] {
             // An explicit nullopt has to give the same result as the overloads without a name.
             return mbw::asUndoableObservableViewModel(store, std::nullopt, Doc{}, manager,
                                                       ShouldEmitValue<Doc>::whenDifferent());
         },
         std::nullopt},
        {"named",
         [&] {
             return mbw::asUndoableObservableViewModel(store, QStringLiteral("Scenes"), Doc{}, manager,
                                                       ShouldEmitValue<Doc>::whenDifferent());
         },
         QStringLiteral("Scenes")},
        {"the store's own", [&] { return store->asUndoableObservableViewModel(Doc{}); }, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto slice = c.make();
        EXPECT_EQ(slice->name(), c.name) << c.label;
        EXPECT_EQ(slice->undoManager(), manager) << c.label;
    }
}

TEST_F(ViewModelTest, ASliceOfASliceReachesTheStore) {
    auto outer = store->asUndoableObservableViewModel(Doc{});
    auto inner = mbw::asUndoableObservableViewModel(outer, Doc{}, manager);
    // The action passes from inner through outer to the store, and the new state comes back the
    // same way before dispatch() returns. Both slices use the store's manager, so the name set by
    // the inner one is there when the step is registered.
    inner->dispatch(Add{5}, QStringLiteral("Add Five"));
    EXPECT_EQ(inner->state(), items({5}));
    EXPECT_EQ(outer->state(), items({5}));
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Add Five");
    // This change is an unnamed step on top of "Add Five", which is why the title falls back to
    // plain "Undo".
    inner->dispatch(Add{6});
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo") << "a plain dispatch names nothing";
}

TEST_F(ViewModelTest, ReleasingASliceWritesOneByeLine) {
    auto sink = std::make_shared<testing_support::CapturingLogSink>();
    auto logger = std::make_shared<mbw::Logger>("state");
    logger->addDestination(sink);
    mbw::V2Logging::setState(logger);
    {
        // The block ends the slice's life while the logger is still set; otherwise its last line
        // would be missed.
        auto slice = mbw::asUndoableObservableViewModel(store, QStringLiteral("Scenes"), Doc{}, manager,
                                                        ShouldEmitValue<Doc>::whenDifferent());
        slice->dispatch(Add{1}, QStringLiteral("Add"));
    }
    mbw::V2Logging::setState(nullptr);
    const auto lines = sink->lines();
    // Stops the test on failure, because the checks below index the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::debug);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins this way. The address after 0x differs from run to run and is left out.
    EXPECT_EQ(lines[0].text.rfind("Bye bye UndoableObservableViewModel: UndoableObservableViewModel(0x", 0), 0u)
        << lines[0].text;
    EXPECT_NE(lines[0].text.find("name: \"Scenes\""), std::string::npos) << lines[0].text;
}

TEST_F(ViewModelTest, AReleasedSliceHearsNothingMore) {
    auto slice = mbw::asUndoableObservableViewModel(itemsOf(store), Items{}, manager);
    std::weak_ptr<mbw::UndoableObservableViewModel<Add, Items>> weak = slice;
    // This is the only owner, so the slice ends here although it was subscribed to the store. The
    // dispatch below shows that the store still works with that subscriber gone.
    slice.reset();
    EXPECT_TRUE(weak.expired()) << "the store holds no slice";
    store->dispatch(Add{1});
    EXPECT_EQ(current(), items({1}));
}
