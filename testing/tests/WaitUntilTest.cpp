#include "testing/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing_support::waitUntil;

// Counts Qt's warnings while it lives (a timer that cannot start says so, once a round).
class WarningCount {
public:
    WarningCount() {
        count_ = 0;
        previous_ = qInstallMessageHandler(&WarningCount::note);
    }
    ~WarningCount() { qInstallMessageHandler(previous_); }
    WarningCount(const WarningCount&) = delete;
    WarningCount& operator=(const WarningCount&) = delete;
    int seen() const { return count_; }

private:
    static void note(QtMsgType type, const QMessageLogContext&, const QString&) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            ++count_;
    }
    static inline std::atomic<int> count_{0};
    QtMessageHandler previous_ = nullptr;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct FromAnotherThread {
    const char* name;
    std::chrono::milliseconds limit;
    friend void PrintTo(const FromAnotherThread& limit, std::ostream* out) { *out << limit.name; }
};

class WaitUntilAnotherThread : public ::testing::TestWithParam<FromAnotherThread> {};

// A flag another thread sets sends no event to this thread: the wait must see it long before its limit, a far-off
// one included (beyond what a timer's int of milliseconds holds), and with no warning.
TEST_P(WaitUntilAnotherThread, SeesItsChangeLongBeforeTheLimit) {
    const WarningCount warnings;
    std::atomic<bool> set{false};
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        set = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const bool seen = waitUntil([&] { return set.load(); }, GetParam().limit);
    const double took = secondsSince(start);
    writer.join();
    EXPECT_TRUE(seen);
    EXPECT_LT(took, 60.0); // the 50 ms write, however slow a loaded machine, not the limit
    EXPECT_EQ(warnings.seen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, WaitUntilAnotherThread,
                         ::testing::Values(FromAnotherThread{"TenMinutes", 600s},
                                           FromAnotherThread{"ThirtyDays", std::chrono::hours(24 * 30)},
                                           FromAnotherThread{"Never", std::chrono::milliseconds::max()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitUntil, AnExpiredLimitStillLooksOnce) {
    for (const auto limit : {0ms, -5ms}) {
        EXPECT_FALSE(waitUntil([] { return false; }, limit)) << limit.count();
        EXPECT_TRUE(waitUntil([] { return true; }, limit)) << limit.count();
    }
}

// A timer due exactly at the limit: its event may come before or after the limit is seen as passed, and either way
// the wait ends, true only if the condition held by then.
TEST(WaitUntil, ATimerDueAtTheLimitEndsTheWaitEitherWay) {
    for (int round = 0; round < 20; ++round) {
        bool fired = false;
        QTimer::singleShot(30ms, Qt::PreciseTimer, [&] { fired = true; });
        const auto start = std::chrono::steady_clock::now();
        const bool result = waitUntil([&] { return fired; }, 30ms);
        EXPECT_LT(secondsSince(start), 30.0) << "round " << round; // ended, not hung on a timer that already fired
        EXPECT_EQ(result, fired) << "round " << round;
        ASSERT_TRUE(waitUntil([&] { return fired; }, 60s)) << "round " << round << ": the 30 ms timer never fired";
    }
}

// A wait inside a wait (a slot that waits): each ends by its own limit or condition, and the outer one goes on
// after the inner one has ended.
TEST(WaitUntil, NestedWaitsEachEndByTheirOwn) {
    bool innerResult = true;
    bool innerDone = false;
    QTimer::singleShot(0, [&] {
        innerResult = waitUntil([] { return false; }, 50ms);
        innerDone = true;
    });
    int polls = 0;
    EXPECT_FALSE(waitUntil([&] { return ++polls < 0; }, 200ms));
    EXPECT_TRUE(innerDone);
    EXPECT_FALSE(innerResult);

    bool later = false;
    QTimer::singleShot(0, [&] { EXPECT_TRUE(waitUntil([] { return true; }, 1s)); });
    QTimer::singleShot(40ms, [&] { later = true; });
    EXPECT_TRUE(waitUntil([&] { return later; }, 60s)) << "the 40 ms timer never fired";
}

// A thread with no event loop (a plain thread, or one whose loop is gone) cannot start a timer: the wait still
// keeps its limit, sees the condition, and neither spins nor warns.
TEST(WaitUntil, OnAThreadWithoutAnEventLoopSleepsBetweenLooks) {
    const WarningCount warnings;
    bool timedOut = false;
    bool seen = false;
    int looks = 0;
    double took = 0;
    std::thread plain([&] {
        const auto start = std::chrono::steady_clock::now();
        timedOut = !waitUntil([&] { return ++looks < 0; }, 200ms);
        took = secondsSince(start);
        int countdown = 3;
        seen = waitUntil([&] { return --countdown == 0; }, 10s);
    });
    plain.join();
    EXPECT_TRUE(timedOut);
    EXPECT_GE(took, 0.19);
    EXPECT_LT(looks, 100); // every 10 ms, not a busy loop
    EXPECT_TRUE(seen);
    EXPECT_EQ(warnings.seen(), 0);
}

} // namespace
