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
    // Starts with another domain and code, so the checks below show that createError replaced
    // both.
    MBWError error("", 1, "");
    // Percent signs in an argument are plain text; only those of the format itself are expanded.
    const char* outside = "100% %s";
    EXPECT_TRUE(createError(&error, "Error %s", outside));
    EXPECT_EQ(error.domain(), "MBW");
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(), "Error 100% %s");
    // Without an error object nothing is formatted or collected, yet the answer is still true.
    EXPECT_TRUE(createError(nullptr, nullptr, nullptr, "Error %d", 1));

    const std::runtime_error cause("x");
    QString stack;
    EXPECT_TRUE(createError(&error, &cause, &stack, "caught %d", 2));
    EXPECT_EQ(error.localizedDescription(), "caught 2");
    EXPECT_TRUE(stack.endsWith("\n"));
    EXPECT_EQ(error.userInfo().value(kNSErrorAdditionsUnderlyingExceptionStackTrace), stack);
    EXPECT_EQ(stackTraceText({}), "");
    EXPECT_EQ(stackTraceText({"a", "b"}), "a\nb\n");
}

TEST(StashErrors, TheStackTextIsInTheUserInformationOnlyWhenACauseIsGiven) {
    const std::runtime_error cause("x");
    struct Case {
        const char* name;
        const std::exception* causedBy;
        bool askForStack;
    };
    const Case cases[] = {
        {"cause, stack asked for", &cause, true},
        {"cause only", &cause, false},
        {"no cause", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error object is reused: a stack of an earlier error must not survive into the new one.
        MBWError error("", 1, "");
        // This earlier error has a cause and therefore a stack entry, which the next line asserts;
        // otherwise the check for an empty user information below would prove nothing.
        createError(&error, &cause, nullptr, "earlier");
        ASSERT_TRUE(error.userInfo().contains(kNSErrorAdditionsUnderlyingExceptionStackTrace));
        QString stack;
        createError(&error, c.causedBy, c.askForStack ? &stack : nullptr, "failed %d", 3);
        EXPECT_EQ(error.localizedDescription(), "failed 3");
        EXPECT_EQ(error.domain(), "MBW");
        if (!c.causedBy) {
            EXPECT_TRUE(error.userInfo().isEmpty());
            // The stack was asked for, but without a cause createError returns before writing to
            // it.
            EXPECT_TRUE(stack.isEmpty());
            continue;
        }
        const QString stored = error.userInfo().value(kNSErrorAdditionsUnderlyingExceptionStackTrace);
        EXPECT_FALSE(stored.isEmpty());
        EXPECT_TRUE(stored.endsWith("\n"));
        // The stack text is the only entry: the new error starts empty, and nothing else is added.
        EXPECT_EQ(error.userInfo().size(), 1);
        if (c.askForStack) {
            EXPECT_EQ(stack, stored);
        }
    }
    EXPECT_STREQ(kNSErrorAdditionsUnderlyingExceptionStackTrace, "kNSErrorAdditionsUnderlyingExceptionStackTrace");
}

TEST(MBWSerializer, ImmediateDelayedAndAlreadyOnMain) {
    // Queued work waits until this clock is settled or advanced, so the test decides when each
    // block runs.
    platform::VirtualClock clock;
    std::vector<std::string> ran;
    MBWSerializer::asyncDelayedOnMainAfter(0, [&] { ran.push_back("zero"); });
    MBWSerializer::asyncDelayedOnMainAfter(-1, [&] { ran.push_back("negative"); });
    MBWSerializer::asyncDelayedOnMainAfter(0.5f, [&] { ran.push_back("half"); });
    // An empty block is dropped before it reaches the queue, so settling below finds nothing to
    // call for it.
    MBWSerializer::asyncOnMain({});
    MBWSerializer::dispatchOnMainIfRequired([&] { ran.push_back("inline"); });
    // Submitted last but run first: the test is on the main thread, so this block skips the queue
    // while the others wait.
    EXPECT_EQ(ran, (std::vector<std::string>{"inline"}));
    clock.settle();
    EXPECT_EQ(ran, (std::vector<std::string>{"inline", "zero", "negative"}));
    // Brings the clock to the half-second block's due time; settling alone had left it waiting.
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(ran.back(), "half");

    // From another thread the block must be queued, not run in place. Joining first shows that:
    // the thread has finished, and "half" is still the last entry until the clock settles.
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
        // The number is captured by value, so each block keeps its own; a reference to the loop
        // variable would outlive it.
        debouncer->debounce([&, i] { ran.push_back(i); });
        clock.advance(std::chrono::milliseconds(10));
    }
    // The loop leaves the clock at 50 ms, so this step reaches 539 ms, one short of the due time.
    clock.advance(std::chrono::milliseconds(489)); // the fifth call was at 40 ms: due at 540 ms
    EXPECT_TRUE(ran.empty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ran, (std::vector<int>{5}));
    // Without a queue argument the debouncer falls back to the main queue.
    EXPECT_EQ(Debouncer::debouncerWithName("main", 1)->queue(), platform::DispatchQueue::main());
}
