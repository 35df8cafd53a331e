// The poller: display texts, its 0.2 s period on a virtual clock, one read at a time off the main thread with
// the ticks in between skipped, what a failed read and a dictionary with a non-string key publish, and a read that
// blocks while the main thread goes on.
#include "MBWAudioCaptureAPI/Diagnostics/MBWStatePoller.h"
#include "MBWAudioCaptureAPI/Diagnostics/tests/ScriptedStateReader.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <QByteArray>
#include <QVariantList>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using test::entries;
using test::ScriptedStateReader;

TEST(StatePollerText, EachKindOfValueHasItsText) {
    struct Case {
        const char* name;
        QVariant value;
        QString text;
    };
    const Case cases[] = {
        {"string", QString("Playing"), "Playing"},
        {"empty string", QString(), ""},
        {"true", true, "Yes"},
        {"false", false, "No"},
        {"double", 48000.0, "48000.0"},
        {"float", 0.5f, "0.5"},
        {"integer", 44100, "44100"},
        {"64-bit integer", qint64(1) << 40, "1099511627776"},
        {"unsigned", 7u, "7"},
        {"missing", QVariant(), "???"},
        {"list", QVariantList{1, 2}, "???"},
        {"bytes", QByteArray("x"), "???"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MBWStatePoller::displayText(c.value), c.text) << c.name;
}

// The cases sit on the edges of the format: 0.1 + 0.2 needs 17 digits to read back, 0.0001 stays
// plain while 0.00001 takes an exponent, and 2^53 - 1 stays plain while 1e16 does not.
TEST(StatePollerText, DoublesReadBackExactlyAndAlwaysShowAFractionOrAnExponent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        QString text;
    };
    const Case cases[] = {
        {48000.0, "48000.0"},
        {12.0, "12.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.2, "0.2"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-123.456, "-123.456"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {9007199254740991.0, "9007199254740991.0"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {nan, "nan"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    // Compares texts and not numbers, so NaN can be checked although it is unequal to itself, and
    // -0.0 is told apart from 0.0.
    for (const Case& c : cases)
        EXPECT_EQ(MBWStatePoller::doubleText(c.value), c.text) << c.text.toStdString();
}

class StatePollerTest : public ::testing::Test {
protected:
    platform::VirtualClock clock_;
    // Made from the clock, so clock_ has to be declared before it; advancing the clock also runs
    // the reads queued here.
    std::shared_ptr<platform::ManualQueue> reads_ = clock_.makeQueue("reads");
    ScriptedStateReader script_;
};

TEST_F(StatePollerTest, ItReadsEveryFifthOfASecondOffTheMainThread) {
    std::atomic<bool> readOnMain{false};
    auto reader = script_.reader();
    const auto poller = MBWStatePoller::create(
        [&, reader](MBWError* error) {
            // The virtual queue may do its work on the test's own thread, so a read counts as
            // being on the main thread only when the reads queue is not the current one.
            readOnMain = platform::DispatchQueue::isMainThread() && !reads_->isCurrent();
            return reader(error);
        },
        reads_);
    // Creating the poller does not read at once: the first tick comes at 200 ms. The following
    // second brings five more, at 400 to 1200 ms, which makes six.
    clock_.advance(199ms);
    EXPECT_EQ(script_.calls(), 0);
    clock_.advance(1ms);
    EXPECT_EQ(script_.calls(), 1);
    clock_.advance(1s);
    EXPECT_EQ(script_.calls(), 6);
    EXPECT_FALSE(readOnMain.load());
    EXPECT_EQ(poller->skippedTicks(), 0u);
}

TEST_F(StatePollerTest, WhatEachReadPublishes) {
    struct Case {
        const char* name;
        ScriptedStateReader::Read read;
        QString error;
        // knownClient, recentPing, playingMsg, sampleRate
        std::array<QString, 4> rows;
    };
    const auto good = entries({{QString("knownClient"), true},
                               {QString("recentPing"), false},
                               {QString("playingMsg"), QString("Playing to Speakers")},
                               {QString("sampleRate"), 48000.0}});
    // The cases run in this order on one poller, and each builds on the one before. The failed
    // read expects the rows of "no sample rate", since a failure sets only the error and leaves
    // the dictionary alone.
    const Case cases[] = {
        {"a full state", good, "", {"Yes", "No", "Playing to Speakers", "48000.0"}},
        {"no sample rate", entries({{QString("knownClient"), true}}), "", {"Yes", "???", "???", "???"}},
        {"a failed read keeps the last state", QString("Status: 560947818"),
         "Error getting state from HAL: Status: 560947818", {"Yes", "???", "???", "???"}},
        {"a good read clears the error", good, "", {"Yes", "No", "Playing to Speakers", "48000.0"}},
        {"a key that is not a string empties the state",
         entries({{QString("knownClient"), true}, {42, QString("odd")}, {QString("sampleRate"), 44100.0}}), "",
         {"???", "???", "???", "???"}},
        {"no device: an empty state", entries({}), "", {"???", "???", "???", "???"}},
    };
    const auto poller = MBWStatePoller::create(script_.reader(), reads_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_.answerWith(c.read);
        // Exactly one period, so each case gets one tick and one read of the answer just scripted.
        clock_.advance(200ms);
        EXPECT_EQ(poller->error.get(), c.error);
        const MBWStatePoller& state = *poller;
        EXPECT_EQ(state["knownClient"], c.rows[0]);
        EXPECT_EQ(state["recentPing"], c.rows[1]);
        EXPECT_EQ(state["playingMsg"], c.rows[2]);
        EXPECT_EQ(state["sampleRate"], c.rows[3]);
    }
}

TEST_F(StatePollerTest, TicksWhileAReadRunsAreSkippedSoReadsNeverPileUp) {
    // A queue the clock does not drain: the first read stays in flight until the test runs it.
    const auto held = std::make_shared<platform::ManualQueue>("held reads");
    script_.answerWith(entries({{QString("knownClient"), true}}));
    const auto poller = MBWStatePoller::create(script_.reader(), held);
    clock_.advance(1s);
    // One second holds five ticks: the first queues the read and the other four find it still in
    // flight, so one read is pending and four ticks are skipped.
    EXPECT_EQ(held->pendingCount(), 1u);
    EXPECT_EQ(poller->skippedTicks(), 4u);

    held->drain();
    clock_.advance(0ms); // the answer reaches the main queue
    EXPECT_EQ((*poller)["knownClient"], "Yes");
    clock_.advance(200ms);
    EXPECT_EQ(held->pendingCount(), 1u); // the next tick reads again
    held->drain();
    // Six ticks have passed in 1.2 s; four were skipped, which leaves two reads.
    EXPECT_EQ(script_.calls(), 2);
}

TEST_F(StatePollerTest, AReadThatBlocksLeavesTheMainThreadFree) {
    std::promise<void> release;
    // Shared because the reader is stored in a std::function, which needs a copyable callable, and
    // a plain std::future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    const auto poller = MBWStatePoller::create(
        [&reads, released](MBWError*) -> std::optional<MBWStatePoller::StateEntries> {
            ++reads;
            // Bounded, so that a read nobody releases still ends and its thread does not hang for
            // good.
            released.wait_for(60s); // the driver's answer is late
            return entries({{QString("sampleRate"), 44100.0}});
        },
        platform::DispatchQueue::makeSerial("blocking reads"));
    // Five seconds of ticks go by on the main thread while the first read hangs.
    for (int i = 0; i < 25; ++i)
        clock_.advance(200ms);
    // 25 ticks in five virtual seconds: the first started the read and the other 24 were skipped.
    EXPECT_EQ(poller->skippedTicks(), 24u);
    EXPECT_EQ((*poller)["sampleRate"], "???");

    release.set_value();
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    // This answer comes from a real thread, so advancing the virtual clock would not wait for it.
    // The loop drains the main queue in real time until the value arrives, and gives up after 30
    // s.
    while ((*poller)["sampleRate"] == "???" && std::chrono::steady_clock::now() < giveUp) {
        platform::DispatchQueue::drainMain();
        std::this_thread::yield();
    }
    EXPECT_EQ((*poller)["sampleRate"], "44100.0");
    // The virtual clock stood still during the wait, so no further tick could start a second read.
    EXPECT_EQ(reads.load(), 1);
}

TEST_F(StatePollerTest, APollerReleasedDuringAReadHearsNothingAndStopsTicking) {
    const auto held = std::make_shared<platform::ManualQueue>("held reads");
    auto poller = MBWStatePoller::create(script_.reader(), held);
    clock_.advance(200ms);
    ASSERT_EQ(held->pendingCount(), 1u);
    // Drops the test's reference between the queueing of the read and its run, the moment at which
    // a callback holding a bare pointer would reach a dead poller.
    poller.reset();
    held->drain(); // the read still runs, its answer goes nowhere
    clock_.advance(1s);
    // The one call is the read queued before the release; the second just advanced would have
    // brought five ticks, and none of them queued anything.
    EXPECT_EQ(script_.calls(), 1);
    EXPECT_EQ(held->pendingCount(), 0u);
}

} // namespace
} // namespace mbw
