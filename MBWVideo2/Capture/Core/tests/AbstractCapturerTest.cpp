/*
 * Checks what capturers inherit from their base classes, through small subclasses that add next to
 * nothing. Values go from the subject to the publishers taken from it on the sending thread, so
 * tests read them right after a send. Debug lines instead pass through the main queue, so a test
 * drains it before reading them. capturerBeingDestroyed() ends both the publishers and the stored
 * subscriptions.
 */
#include "MBWVideo2/Capture/Core/AbstractPublishableCapturer.h"
#include "MBWVideo2/Capture/Core/StreamDebugger.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

using mbw::AbstractCapturer;
using mbw::SimpleStreamDebugger;
using platform::DispatchQueue;

namespace {

// Overrides nothing, so the tests see the base class's defaults.
class PlainCapturer final : public AbstractCapturer {};

// Lists no capability, so publisherForStream() is a new virtual here and not an override.
class IntCapturer final : public mbw::AbstractPublishableCapturer<int> {
public:
    void produce(int value) { bufferSubject().send(value); }
};

// Here publisherForStream() overrides the one of the image capability, which makes it reachable
// through that interface.
class ImageCapturer final
    : public mbw::AbstractPublishableCapturer<platform::VideoFrame, mbw::AVFCGImagePublishableCapturer> {};

// Records what one subscriber receives.
struct Recorder {
    std::vector<int> values;
    int completions = 0;
    // The callbacks hold a raw `this`, so the recorder has to outlive the returned token; the
    // tests declare their tokens after it. Dropping the token ends the subscription.
    platform::AnyCancellable subscribe(const platform::Publisher<int>& publisher) {
        return publisher.sink([this](int value) { values.push_back(value); }, [this] { ++completions; });
    }
};

class AbstractCapturerTest : public ::testing::Test {
protected:
    // The main queue is shared by the whole process, so debug updates left by one test would
    // otherwise run inside another.
    void SetUp() override { DispatchQueue::drainMain(); }
    void TearDown() override { DispatchQueue::drainMain(); }
};

TEST_F(AbstractCapturerTest, NewCapturerWritesToADefaultSimpleDebugger) {
    PlainCapturer capturer;
    const auto simple = std::dynamic_pointer_cast<SimpleStreamDebugger>(capturer.debugging());
    ASSERT_NE(simple, nullptr);
    EXPECT_EQ(simple->contextName(), "Not Set");
    EXPECT_TRUE(simple->lines().empty());
    EXPECT_TRUE(capturer.subscriptions().isEmpty());
}

TEST_F(AbstractCapturerTest, ReplacingTheDebuggerCarriesOverLinesAndRedirectsLaterOnes) {
    PlainCapturer capturer;
    const auto first = std::dynamic_pointer_cast<SimpleStreamDebugger>(capturer.debugging());
    capturer.debugging()->setDebugLine("Resolving", "before");
    // Without this drain the line would still be queued, and the replacement would have nothing to
    // carry over.
    DispatchQueue::drainMain();

    const auto second = SimpleStreamDebugger::create();
    capturer.setDebugging(second);
    EXPECT_EQ(capturer.debugging(), second);
    // No drain is needed here: the lines are taken over on the calling thread, inside
    // setDebugging().
    EXPECT_EQ(second->line("Resolving"), QString("Resolving: before"));

    capturer.debugging()->setDebugLine("Highlighter", "after");
    DispatchQueue::drainMain();
    EXPECT_EQ(second->line("Highlighter"), QString("Highlighter: after"));
    // The line went to the new debugger alone; the old one keeps just what it had.
    EXPECT_EQ(first->line("Highlighter"), std::nullopt);

    // Null does not take the debugger away: the current one stays, so debugging() can still be
    // dereferenced.
    capturer.setDebugging(nullptr);
    EXPECT_EQ(capturer.debugging(), second);
}

TEST_F(AbstractCapturerTest, DebuggerReplacedWhileTheCapturerWritesFromItsQueue) {
    PlainCapturer capturer;
    std::atomic<bool> stop{false};
    // Bounded: each line is main-queue work, drained once the writer is done.
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 2000 && !stop; ++i)
            capturer.debugging()->setDebugLine("Resolving", QString::number(i));
    });
    std::shared_ptr<SimpleStreamDebugger> last;
    for (int i = 0; i < 100; ++i) {
        // Each pass swaps the debugger while the writer may be fetching it. A line can land in one
        // already replaced, so the test makes no claim about the numbered lines.
        last = SimpleStreamDebugger::create();
        capturer.setDebugging(last);
    }
    stop = true;
    // The writer must have finished before the drain, or it could queue a number after "final" and
    // overwrite it.
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    DispatchQueue::drainMain();
    capturer.debugging()->setDebugLine("Resolving", "final");
    DispatchQueue::drainMain();
    EXPECT_EQ(capturer.debugging(), last);
    EXPECT_EQ(last->line("Resolving"), QString("Resolving: final"));
}

TEST_F(AbstractCapturerTest, DestroyedCancelsStoredSubscriptions) {
    PlainCapturer capturer;
    platform::PassthroughSubject<int> source;
    int calls = 0;
    // The capturer holds the only token of this subscription, so whether it lives on is up to the
    // capturer.
    capturer.subscriptions().insert(source.sink([&](int) { ++calls; }));
    source.send(1);
    capturer.capturerBeingDestroyed();
    source.send(2);
    // The 1 was counted before the end, the 2 came after it.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(capturer.subscriptions().isEmpty());
}

TEST_F(AbstractCapturerTest, ReusedByDefaultChangesNothing) {
    PlainCapturer capturer;
    platform::PassthroughSubject<int> source;
    int calls = 0;
    capturer.subscriptions().insert(source.sink([&](int) { ++calls; }));
    const auto debugger = capturer.debugging();
    // The subscription stays too: the value sent next is still counted.
    capturer.capturerBeingReused(nullptr);
    source.send(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capturer.debugging(), debugger);
}

TEST_F(AbstractCapturerTest, TwoPublishersOfOneCapturerSeeTheSameValues) {
    IntCapturer capturer;
    capturer.produce(0); // nobody listens: lost
    Recorder a, b;
    auto tokenA = a.subscribe(capturer.publisherForStream());
    capturer.produce(1);
    // Joins after the 1 was sent and gets no replay, so b sees only the 2 while a sees both.
    auto tokenB = b.subscribe(capturer.publisherForStream());
    capturer.produce(2);
    EXPECT_EQ(a.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(b.values, (std::vector<int>{2}));
}

TEST_F(AbstractCapturerTest, DestroyedFinishesEveryPublisherAndLaterSubscribersCompleteAtOnce) {
    IntCapturer capturer;
    Recorder a, b, late;
    auto tokenA = a.subscribe(capturer.publisherForStream());
    auto tokenB = b.subscribe(capturer.publisherForStream());
    platform::PassthroughSubject<int> source;
    int sourceCalls = 0;
    capturer.subscriptions().insert(source.sink([&](int) { ++sourceCalls; }));

    capturer.capturerBeingDestroyed();
    // Exactly one completion each, although both publishers are views on the same subject.
    EXPECT_EQ(a.completions, 1);
    EXPECT_EQ(b.completions, 1);
    EXPECT_TRUE(capturer.subscriptions().isEmpty());

    // Two separate stops are tested: the capturer's own subject ignores sends after completing,
    // and the outside source has lost its subscriber.
    capturer.produce(3);
    source.send(3);
    EXPECT_TRUE(a.values.empty());
    EXPECT_TRUE(b.values.empty());
    EXPECT_EQ(sourceCalls, 0);

    // Still usable as a value: a new publisher, completing at once.
    auto tokenLate = late.subscribe(capturer.publisherForStream());
    // The completion arrives during subscribe() itself, so there is nothing to wait for.
    EXPECT_EQ(late.completions, 1);
    EXPECT_NE(capturer.debugging(), nullptr);
}

TEST_F(AbstractCapturerTest, ImagePublisherAnswersTheImageCapability) {
    auto capturer = std::make_shared<ImageCapturer>();
    // The capability is looked up from the base pointer, as code that does not know the concrete
    // class has to.
    std::shared_ptr<AbstractCapturer> base = capturer;
    const auto images = std::dynamic_pointer_cast<mbw::AVFCGImagePublishableCapturer>(base);
    ASSERT_NE(images, nullptr);
    // Only the listed capability is found, not its sibling.
    EXPECT_EQ(std::dynamic_pointer_cast<mbw::AVFSampleBufferPublishableCapturer>(base), nullptr);
    int frames = 0, completions = 0;
    auto token = images->publisherForStream().sink([&](const platform::VideoFrame&) { ++frames; },
                                                    [&] { ++completions; });
    // An empty frame will do, as frames are only counted.
    capturer->bufferSubject().send(platform::VideoFrame());
    base->capturerBeingDestroyed();
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(completions, 1);
}

} // namespace
