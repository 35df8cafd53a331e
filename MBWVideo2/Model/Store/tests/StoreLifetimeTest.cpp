// What users of the store meet at the edges: owners let go of the store, its slices or its undo manager from inside
// their own callbacks, and undo steps that restore several states at once.

#include "StoreTestSupport.h"

#include "MBWVideo2/Model/Store/UndoableObservableViewModel.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace store_tests;
using platform::UndoManager;

namespace {

using LifetimeTest = StoreFixture;

// A middleware whose follow-up action joins the step of the action it follows, so one undo restores two states.
struct FollowUp final : mbw::Middleware<DocAction, DocAction, Doc> {
    Output output;
    void receiveContext(GetState, Output o) override { output = std::move(o); }
    AfterReducer handle(const DocAction& action, const mbw::ActionSource&) override {
        if (!std::holds_alternative<Add>(action) || std::get<Add>(action).item >= 100)
            return {};
        const int follow = std::get<Add>(action).item + 100;
        return [this, follow] { output(Add{follow}, mbw::ActionSource::here(QStringLiteral("follow"))); };
    }
};

TEST_F(LifetimeTest, OneUndoNotificationForEachUndoOrRedoHoweverManyStatesItRestores) {
    auto follow = std::make_shared<FollowUp>();
    auto twoStates = DocStore::create(manager, std::make_shared<platform::CurrentValueSubject<Doc>>(Doc{}), reduceDoc,
                                      mbw::AnyMiddleware<DocAction, DocAction, Doc>(follow));
    twoStates->dispatch(Add{1}, QStringLiteral("Add"));
    ASSERT_EQ(manager->undoCount(), 1u);
    manager->undo();
    clock.settle();
    EXPECT_EQ(undoNotesHeard, 1) << "after the undo";
    manager->redo();
    clock.settle();
    EXPECT_EQ(undoNotesHeard, 2) << "after the redo";
    // Two undos in one turn are two restoring undos.
    twoStates->dispatch(Add{2}, QStringLiteral("Add"));
    manager->undo();
    manager->undo();
    clock.settle();
    EXPECT_EQ(undoNotesHeard, 4);
}

TEST_F(LifetimeTest, AStoreReleasedByASubscriberDuringItsDispatchFinishesTheDispatch) {
    std::vector<Doc> seen;
    auto letGo = store->statePublisher().sink([&](const Doc& doc) {
        seen.push_back(doc);
        if (doc == items({1}))
            store.reset(); // the last holder: an unnamed change made no step that would hold it
    });
    watch.cancel();
    store->setOnlyNamedActions(true);
    std::weak_ptr<DocStore> weak = store;
    store->dispatch(Add{1});
    EXPECT_EQ(seen, (std::vector<Doc>{items({}), items({1})}));
    EXPECT_TRUE(weak.expired()) << "gone once its dispatch is over";
    EXPECT_EQ(manager->groupingLevel(), 0) << "the dispatch closed its group";
    letGo.cancel();
}

// The store's undo manager is replaced, and the old one let go, from inside a call on that manager.
TEST_F(LifetimeTest, AnUndoManagerReplacedFromInsideItsOwnUndoFinishesTheUndo) {
    using StoreCall = void (*)(DocStore&);
    const std::vector<std::pair<const char*, StoreCall>> calls{
        {"undo", [](DocStore& s) { s.undo(); }},
        {"redo", [](DocStore& s) { s.redo(); }},
    };
    for (const auto& [label, call] : calls) {
        SCOPED_TRACE(label);
        auto own = std::make_shared<UndoManager>();
        auto subject = std::make_shared<platform::CurrentValueSubject<Doc>>(Doc{});
        auto s = DocStore::create(own, subject, reduceDoc);
        s->dispatch(Add{1}, QStringLiteral("Add"));
        if (std::string(label) == "redo")
            own->undo();
        auto replacement = std::make_shared<UndoManager>();
        bool armed = false;
        auto swap = subject->sink([&](const Doc&) {
            if (std::exchange(armed, false))
                s->setUndoManager(replacement);
        });
        std::weak_ptr<UndoManager> weakOwn = own;
        own.reset(); // the store is its only holder now
        armed = true;
        call(*s);
        EXPECT_FALSE(armed) << "the restored state was published";
        EXPECT_TRUE(weakOwn.expired());
        swap.cancel();
        replacement->removeAllActions();
        clock.settle();
    }
}

TEST_F(LifetimeTest, ASliceReleasedByItsOwnObserverStopsCleanly) {
    auto slice = mbw::asUndoableObservableViewModel(store, Doc{}, manager);
    std::vector<Doc> seen;
    auto letGo = slice->statePublisher().sink([&](const Doc& doc) {
        seen.push_back(doc);
        if (doc == items({1}))
            slice.reset();
    });
    std::weak_ptr<mbw::UndoableObservableViewModel<DocAction, Doc>> weak = slice;
    slice->dispatch(Add{1}, QStringLiteral("Add"));
    EXPECT_TRUE(weak.expired());
    store->dispatch(Add{2}, QStringLiteral("Add"));
    EXPECT_EQ(seen, (std::vector<Doc>{items({}), items({1})}));
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Add");
    letGo.cancel();
}

TEST_F(LifetimeTest, UndoAndRedoFromInsideTheUndoNotificationWalkTheSteps) {
    store->dispatch(Add{1}, QStringLiteral("One"));
    store->dispatch(Add{2}, QStringLiteral("Two"));
    int heard = 0;
    auto again = platform::NotificationCenter::defaultCenter().addObserver(
        mbw::UndoManagerReduxNames::undoNotificationName(), nullptr, nullptr, [&](const platform::Notification&) {
            if (++heard == 1)
                store->undo();
        });
    store->undo();
    clock.settle();
    EXPECT_EQ(current(), items({}));
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(manager->redoMenuItemTitle(), "Redo One");
    again.cancel();
}

} // namespace
