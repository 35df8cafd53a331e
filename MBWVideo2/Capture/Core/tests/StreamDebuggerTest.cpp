/*
 * Checks a debugger that keeps the latest text per context and the time of its last update.
 * setDebugLine() only queues its change on the main queue, so the tests call it, run the queue by
 * hand with drainMain() and then look at the result. takeStateFrom() and setContextName() are
 * checked as immediate changes, with no drain in between. Where times matter, a stepping clock
 * replaces the real one.
 */
#include "MBWVideo2/Capture/Core/StreamDebugger.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <chrono>

using mbw::SimpleStreamDebugger;
using platform::DispatchQueue;

namespace {

// A clock that moves one second on every reading, so each update's time differs from the last.
struct SteppingClock {
    // Shared with the closures that clock() returns, so debuggers given the same clock draw from
    // one sequence (1 s, 2 s, 3 s) and never read equal times.
    std::shared_ptr<int> readings = std::make_shared<int>(0);
    SimpleStreamDebugger::Clock clock() const {
        return [readings = readings] {
            return SimpleStreamDebugger::TimePoint(std::chrono::seconds(++*readings));
        };
    }
};

// Another kind of debugger with no lines to offer, used as a source that takeStateFrom() must
// ignore.
class OtherDebugger final : public mbw::StreamDebugger {
public:
    void setDebugLine(const QString&, const QString&) override {}
    void takeStateFrom(const StreamDebugger&) override {}
};

class StreamDebuggerTest : public ::testing::Test {
protected:
    // The main queue belongs to the whole process. Draining it before and after keeps an update
    // left by one test from running inside the next.
    void SetUp() override { DispatchQueue::drainMain(); }
    void TearDown() override { DispatchQueue::drainMain(); }
};

TEST_F(StreamDebuggerTest, NewDebuggerHasNoLinesAndTheDefaultName) {
    const auto debugger = SimpleStreamDebugger::create();
    EXPECT_TRUE(debugger->lines().empty());
    EXPECT_EQ(debugger->line("Resolving"), std::nullopt);
    EXPECT_EQ(debugger->line(""), std::nullopt);
    EXPECT_EQ(debugger->contextName(), "Not Set");
}

TEST_F(StreamDebuggerTest, LineIsStoredOnlyWhenTheMainQueueRunsAndMovesLastUpdatedInTheSameUpdate) {
    SteppingClock clock;
    const auto debugger = SimpleStreamDebugger::create(clock.clock());
    const auto created = debugger->lastUpdated();
    std::vector<std::pair<SimpleStreamDebugger::Lines, SimpleStreamDebugger::TimePoint>> seen;
    // Reads the debugger from inside the announcement, so each entry shows the state just before
    // that change.
    auto token = debugger->objectWillChange().sink([&](const auto&) {
        seen.emplace_back(debugger->lines(), debugger->lastUpdated());
    });

    debugger->setDebugLine("Resolving", "window 42");
    EXPECT_EQ(debugger->line("Resolving"), std::nullopt) << "stored before the main queue ran";
    EXPECT_EQ(debugger->lastUpdated(), created);

    DispatchQueue::drainMain();
    EXPECT_EQ(debugger->line("Resolving"), QString("Resolving: window 42"));
    EXPECT_GT(debugger->lastUpdated(), created);
    // Two announcements: the lines, then the time; the lines were in place before the time moved.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].first.empty());
    EXPECT_EQ(seen[1].first.at("Resolving"), "window 42");
    EXPECT_EQ(seen[1].second, created);
}

TEST_F(StreamDebuggerTest, LatestLinePerContextWins) {
    const auto debugger = SimpleStreamDebugger::create();
    debugger->setDebugLine("Highlighter", "first");
    debugger->setDebugLine("Highlighter", "second");
    debugger->setDebugLine("", "empty context");
    DispatchQueue::drainMain();
    // The stored text is bare; line() puts the context and a colon in front. An empty context is a
    // key like the others, hence ": empty context" and two entries in all.
    EXPECT_EQ(debugger->line("Highlighter"), QString("Highlighter: second"));
    EXPECT_EQ(debugger->line(""), QString(": empty context"));
    EXPECT_EQ(debugger->lines().size(), 2u);
}

TEST_F(StreamDebuggerTest, PendingUpdateKeepsTheDebuggerAlive) {
    auto debugger = SimpleStreamDebugger::create();
    std::weak_ptr<SimpleStreamDebugger> weak = debugger;
    std::optional<QString> seen;
    // Watches through the publisher because the test gives up its own pointer before the update
    // runs. Line sets without "c" are passed over.
    auto token = debugger->linesPublisher().sink([&](const SimpleStreamDebugger::Lines& lines) {
        if (const auto found = lines.find("c"); found != lines.end())
            seen = found->second;
    });
    debugger->setDebugLine("c", "late");
    debugger.reset();
    // With the test's pointer gone, the queued update is what still owns the debugger; once it has
    // run, the debugger is released.
    EXPECT_FALSE(weak.expired());
    DispatchQueue::drainMain();
    EXPECT_EQ(seen, QString("late"));
    EXPECT_TRUE(weak.expired());
}

TEST_F(StreamDebuggerTest, TakeStateFromCopiesLinesOfASimpleDebuggerOnly) {
    SteppingClock clock;
    const auto source = SimpleStreamDebugger::create(clock.clock());
    source->setDebugLine("Resolving", "from source");
    const auto target = SimpleStreamDebugger::create(clock.clock());
    target->setDebugLine("Own", "dropped by the takeover");
    target->setContextName("target");
    DispatchQueue::drainMain();
    // Read after the drain, because the target's own queued line moves the time as well.
    const auto targetUpdated = target->lastUpdated();

    target->takeStateFrom(OtherDebugger());
    EXPECT_EQ(target->line("Own"), QString("Own: dropped by the takeover"));

    target->takeStateFrom(*source);
    EXPECT_EQ(target->lines(), source->lines());
    EXPECT_EQ(target->line("Own"), std::nullopt);
    // A fresh clock reading or the source's time would both differ from this value, so equality
    // shows that the takeover copies lines and leaves the time alone.
    EXPECT_EQ(target->lastUpdated(), targetUpdated);
    EXPECT_EQ(target->contextName(), "target");
}

} // namespace
