/*
 * Checks how an observable model follows a store: which states it takes, when it announces them
 * and what a new subscriber is given. The model tests put a model over a subject that plays the
 * store, subscribe, send states and compare what was heard. Delivery has to happen inside send(),
 * because the results are read straight afterwards with no queue to run. The last test covers the
 * capturer error type.
 */
#include "MBWVideo2/Capture/Core/AVFAssetCapturerErrors.h"
#include "MBWVideo2/Capture/Core/ObservableModel.h"

#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mbw::ObservableModel;
using mbw::ShouldEmitValue;

namespace {

struct Counted {
    int value = 0;
    bool operator==(const Counted&) const = default;
};

TEST(ObservableModelTest, RepeatedStateChangesTheModelOnceAndTellsObserversOnce) {
    platform::CurrentValueSubject<Counted> store(Counted{1});
    ObservableModel<Counted> model(Counted{0}, store);
    EXPECT_EQ(model.state().value, 1) << "the store's current state is taken at once";

    int announcements = 0;
    std::vector<int> seenBeforeChange;
    auto token = model.objectWillChange().sink([&](const auto&) {
        ++announcements;
        seenBeforeChange.push_back(model.state().value);
    });
    // The subscription came after the constructor had taken 1, so that step is not counted. Of 2,
    // 2, 3 the second 2 equals the current state and is dropped, which leaves two announcements.
    store.send(Counted{2});
    store.send(Counted{2});
    store.send(Counted{3});
    EXPECT_EQ(model.state().value, 3);
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(seenBeforeChange, (std::vector<int>{1, 2})) << "observers hear before the state changes";
}

TEST(ObservableModelTest, InitialStateIsNotAnnouncedAndTheFirstStoreStateIsAlwaysTaken) {
    platform::PassthroughSubject<Counted> store;
    ObservableModel<Counted> model(Counted{5}, store);
    int announcements = 0;
    auto token = model.objectWillChange().sink([&](const auto&) { ++announcements; });
    EXPECT_EQ(model.state().value, 5);
    EXPECT_EQ(announcements, 0);
    store.send(Counted{5}); // equal to the initial state, still the first from the store
    EXPECT_EQ(announcements, 1);
}

TEST(ObservableModelTest, PolicyJudgesAgainstTheLastAcceptedState) {
    // Accept a state only when it moved at least 10 from the last accepted one: a creeping store must not
    // slip past the policy one small step at a time.
    platform::PassthroughSubject<Counted> store;
    ObservableModel<Counted> model(
        Counted{}, store,
        ShouldEmitValue<Counted>::when([](const Counted& last, const Counted& next) { return next.value - last.value >= 10; }));
    std::vector<int> accepted;
    auto token = model.statePublisher().sink([&](const Counted& state) { accepted.push_back(state.value); });
    // 0 is taken as the first store state, 6 is refused (6 - 0), 12 passes, 15 is refused (15 -
    // 12) and 22 passes with exactly 10. Measured from the last state sent, no step after 0 would
    // reach 10.
    for (int value : {0, 6, 12, 15, 22})
        store.send(Counted{value});
    EXPECT_EQ(accepted, (std::vector<int>{0, 12, 22}));
    EXPECT_EQ(model.state().value, 22);
}

TEST(ObservableModelTest, StatePropertyPublisherGivesTheCurrentStateThenChanges) {
    platform::CurrentValueSubject<Counted> store(Counted{1});
    ObservableModel<Counted> model(Counted{0}, store);
    std::vector<int> seen;
    // The model already holds the store's 1 here, so the first value heard is 1 and not the
    // initial 0.
    auto token = model.statePropertyPublisher().sink([&](const Counted& state) { seen.push_back(state.value); });
    store.send(Counted{4});
    EXPECT_EQ(seen, (std::vector<int>{1, 4}));
}

TEST(AssetCapturerErrorsTest, NoURLEqualsItselfAndNamesItsCase) {
    using mbw::AVFAssetCapturerErrors;
    const AVFAssetCapturerErrors error(AVFAssetCapturerErrors::NoURL);
    EXPECT_EQ(error, AVFAssetCapturerErrors(AVFAssetCapturerErrors::NoURL));
    EXPECT_EQ(error, AVFAssetCapturerErrors());
    EXPECT_EQ(error.errorCase(), AVFAssetCapturerErrors::Case::NoURL);
    try {
        // Caught through the standard base class, so the case name must come out of the virtual
        // what().
        throw AVFAssetCapturerErrors(AVFAssetCapturerErrors::NoURL);
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "NoURL");
    }
}

} // namespace
