// Errors, the main-queue helpers and the debouncer of the audio layers.
#include "MBWStash/Shims/Debouncer/Debouncer.h"
#include "MBWStash/Shims/Errors/StashErrors.h"
#include "MBWStash/Shims/Serializer/MBWSerializer.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace mbw;
using namespace mbw::stash;

TEST(StashErrors, AFormatFillsTheDescriptionAndAMissingErrorMakesNothing) {
    MBWError error("", 1, "");
    const char* outside = "100% %s";
    EXPECT_TRUE(createError(&error, "Error %s", outside));
    EXPECT_EQ(error.domain(), "MBW");
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(), "Error 100% %s");
    EXPECT_TRUE(createError(nullptr, nullptr, nullptr, "Error %d", 1));

    const std::runtime_error cause("x");
    QString stack;
    EXPECT_TRUE(createError(&error, &cause, &stack, "caught %d", 2));
    EXPECT_EQ(error.localizedDescription(), "caught 2");
    EXPECT_TRUE(stack.endsWith("\n"));
    EXPECT_EQ(stackTraceText({}), "");
    EXPECT_EQ(stackTraceText({"a", "b"}), "a\nb\n");
}

TEST(MBWSerializer, ImmediateDelayedAndAlreadyOnMain) {
    platform::VirtualClock clock;
    std::vector<std::string> ran;
    MBWSerializer::asyncDelayedOnMainAfter(0, [&] { ran.push_back("zero"); });
    MBWSerializer::asyncDelayedOnMainAfter(-1, [&] { ran.push_back("negative"); });
    MBWSerializer::asyncDelayedOnMainAfter(0.5f, [&] { ran.push_back("half"); });
    MBWSerializer::asyncOnMain({});
    MBWSerializer::dispatchOnMainIfRequired([&] { ran.push_back("inline"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"inline"}));
    clock.settle();
    EXPECT_EQ(ran, (std::vector<std::string>{"inline", "zero", "negative"}));
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(ran.back(), "half");

    std::thread other([&] { MBWSerializer::dispatchOnMainIfRequired([&] { ran.push_back("hopped"); }); });
    other.join();
    EXPECT_EQ(ran.back(), "half");
    clock.settle();
    EXPECT_EQ(ran.back(), "hopped");
}

TEST(Debouncer, OnlyTheLastOfABurstRunsAfterTheDelayOnItsQueue) {
    platform::VirtualClock clock;
    auto queue = clock.makeQueue("debounced");
    auto debouncer = Debouncer::debouncerWithName("levels", 0.5, queue);
    EXPECT_EQ(debouncer->name(), "levels");
    std::vector<int> ran;
    for (int i = 1; i <= 5; ++i) {
        debouncer->debounce([&, i] { ran.push_back(i); });
        clock.advance(std::chrono::milliseconds(10));
    }
    clock.advance(std::chrono::milliseconds(489)); // the fifth call was at 40 ms: due at 540 ms
    EXPECT_TRUE(ran.empty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ran, (std::vector<int>{5}));
    EXPECT_EQ(Debouncer::debouncerWithName("main", 1)->queue(), platform::DispatchQueue::main());
}
