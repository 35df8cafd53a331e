// How values reach subscribers: order when subscribers send back into their own subject, what a subscriber
// receives when the sender's variable changes under it, subjects that send into each other across threads, and
// subscribers that throw.

#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/tests/FinishesWithin.h"
#include "testing/Rendezvous.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::AnyCancellable;
using platform::CurrentValueSubject;
using platform::PassthroughSubject;
using platform::Publisher;
using reactive_test::finishesWithin;

namespace {

using Strings = std::vector<std::string>;

// One subject of either kind behind one interface, for cases that hold for both.
class AnySubject {
public:
    explicit AnySubject(bool currentValue, int initial = 0) {
        if (currentValue)
            current_ = std::make_unique<CurrentValueSubject<int>>(initial);
        else
            passthrough_ = std::make_unique<PassthroughSubject<int>>();
    }
    Publisher<int> publisher() const {
        return current_ ? static_cast<const Publisher<int>&>(*current_) : *passthrough_;
    }
    void send(const int& value) { current_ ? current_->send(value) : passthrough_->send(value); }
    void complete() { current_ ? current_->complete() : passthrough_->complete(); }

private:
    std::unique_ptr<CurrentValueSubject<int>> current_;
    std::unique_ptr<PassthroughSubject<int>> passthrough_;
};

} // namespace

// --- a subscriber that sends into its own subject

// A subscriber that corrects the value (a clamp) sends from inside its own delivery. Every subscriber must end on
// the corrected value, the one value() reports, and see the values in the order the subject took them.
TEST(ReentrantSendTest, SubscriberThatCorrectsTheValueLeavesEveryoneOnTheCorrection) {
    CurrentValueSubject<int> level(0);
    std::vector<int> clampSaw, laterSaw;
    auto clamp = level.sink([&](int v) {
        clampSaw.push_back(v);
        if (v > 100)
            level.send(100);
    });
    auto later = level.sink([&](int v) { laterSaw.push_back(v); });

    level.send(150);

    EXPECT_EQ(level.value(), 100);
    EXPECT_EQ(laterSaw, (std::vector<int>{0, 150, 100}));
    EXPECT_EQ(clampSaw, (std::vector<int>{0, 150, 100}));
}

// Two threads send at once, many rounds over. Once both have returned, every subscriber's last value is the
// subject's value.
TEST(ConcurrentSendTest, EverySubscriberEndsOnTheSubjectsValue) {
    constexpr int kRounds = 10000;
    std::unique_ptr<CurrentValueSubject<int>> subject;
    std::barrier sync(3);
    std::atomic<bool> stop{false};
    auto sender = [&](int base) {
        for (;;) {
            sync.arrive_and_wait(); // round set up
            if (stop.load())
                return;
            for (int i = 1; i <= 3; ++i)
                subject->send(base + i);
            sync.arrive_and_wait(); // round over
        }
    };
    std::thread first(sender, 100);
    std::thread second(sender, 200);

    int mismatches = 0;
    for (int round = 0; round < kRounds; ++round) {
        subject = std::make_unique<CurrentValueSubject<int>>(0);
        int direct = -1;
        int mapped = -1;
        auto a = subject->sink([&](int v) { direct = v; });
        auto b = subject->map([](int v) { return v; }).sink([&](int v) { mapped = v; });
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        const int value = subject->value();
        mismatches += (direct != value) + (mapped != value);
    }
    stop.store(true);
    sync.arrive_and_wait();
    first.join();
    second.join();
    EXPECT_EQ(mismatches, 0);
}

// --- two subjects bound both ways

// Each subject mirrors what is written into it into the other; each is written from its own thread. Both
// subscribers' callbacks send into the other subject while the other thread does the same the other way round.
TEST(TwoWayBindingTest, SubjectsThatSendIntoEachOtherFromTwoThreadsDoNotDeadlock) {
    struct Write {
        int value;
        char origin;
    };
    struct Binding {
        PassthroughSubject<Write> a, b;
        std::atomic<int> seenByA{0}, seenByB{0};
        AnyCancellable aToB, bToA;
    };
    constexpr int kWrites = 20000;
    auto binding = std::make_shared<Binding>();
    const bool finished = finishesWithin(20s, [binding] {
        Binding& x = *binding;
        x.aToB = x.a.sink([&x](const Write& w) {
            x.seenByA.fetch_add(1);
            if (w.origin == 'a')
                x.b.send(w);
        });
        x.bToA = x.b.sink([&x](const Write& w) {
            x.seenByB.fetch_add(1);
            if (w.origin == 'b')
                x.a.send(w);
        });
        std::thread writerA([&x] {
            for (int i = 0; i < kWrites; ++i)
                x.a.send({i, 'a'});
        });
        std::thread writerB([&x] {
            for (int i = 0; i < kWrites; ++i)
                x.b.send({i, 'b'});
        });
        writerA.join();
        writerB.join();
    });
    ASSERT_TRUE(finished) << "deadlocked; " << binding->seenByA.load() << " and " << binding->seenByB.load()
                          << " deliveries had been made";
    EXPECT_EQ(binding->seenByA.load(), 2 * kWrites);
    EXPECT_EQ(binding->seenByB.load(), 2 * kWrites);
}

// --- no lock is held while a callback runs

namespace {

struct WhileACallbackRunsCase {
    const char* name;
    // What another thread does while a subscriber of `subject` is inside its callback.
    std::function<void(CurrentValueSubject<int>& subject, AnyCancellable& anotherSubscriber)> act;
};

const WhileACallbackRunsCase kWhileACallbackRunsCases[] = {
    {"SendToTheSameSubscriber", [](CurrentValueSubject<int>& s, AnyCancellable&) { s.send(2); }},
    {"Subscribe", [](CurrentValueSubject<int>& s, AnyCancellable&) { auto t = s.sink([](int) {}); }},
    {"ReadTheValue", [](CurrentValueSubject<int>& s, AnyCancellable&) { EXPECT_EQ(s.value(), 1); }},
    {"CancelAnotherSubscriber", [](CurrentValueSubject<int>&, AnyCancellable& other) { other.cancel(); }},
    {"Complete", [](CurrentValueSubject<int>& s, AnyCancellable&) { s.complete(); }},
};

void PrintTo(const WhileACallbackRunsCase& c, std::ostream* out) { *out << c.name; }

class WhileACallbackRunsTest : public ::testing::TestWithParam<WhileACallbackRunsCase> {};

} // namespace

// The callback waits (bounded) for the other thread to finish its act: were a lock of ours held during the
// callback, the other thread would wait for it and the two would never meet.
TEST_P(WhileACallbackRunsTest, AnotherThreadUsesTheSubjectWithoutWaiting) {
    CurrentValueSubject<int> subject(0);
    testing_support::Rendezvous meet;
    std::thread other;
    bool met = false;
    Strings seen;
    AnyCancellable anotherSubscriber = subject.sink([](int) {});
    auto token = subject.sink([&](int v) {
        seen.push_back(std::to_string(v));
        if (v != 1)
            return;
        other = std::thread([&] {
            GetParam().act(subject, anotherSubscriber);
            meet.arrive(1);
        });
        met = meet.arrive(0);
        seen.push_back("/1");
    }, [&] { seen.push_back("done"); });

    subject.send(1);
    other.join();
    EXPECT_TRUE(met);
    // What the other thread sent meanwhile came after the running callback, on this thread.
    if (std::string(GetParam().name) == "SendToTheSameSubscriber") {
        EXPECT_EQ(seen, (Strings{"0", "1", "/1", "2"}));
    } else if (std::string(GetParam().name) == "Complete") {
        EXPECT_EQ(seen, (Strings{"0", "1", "/1", "done"}));
    } else {
        EXPECT_EQ(seen, (Strings{"0", "1", "/1"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WhileACallbackRunsTest, ::testing::ValuesIn(kWhileACallbackRunsCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

enum class Ending { Cancel = 1, CancelInsideTheCallback, Completion };

struct ReleaseCase {
    const char* name;
    Ending ending;
};

const ReleaseCase kReleaseCases[] = {
    {"Cancel", Ending::Cancel},
    {"CancelInsideTheCallback", Ending::CancelInsideTheCallback},
    {"Completion", Ending::Completion},
};

void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class ReleasedCallbackTest : public ::testing::TestWithParam<ReleaseCase> {};

} // namespace

// A subscription's callbacks are destroyed when it ends; what they capture may, in its destructor, use the very
// subject and subscription being ended. That needs every lock released first.
TEST_P(ReleasedCallbackTest, CapturesMayUseTheSubjectWhileTheyAreDestroyed) {
    struct State {
        CurrentValueSubject<int> subject{0};
        AnyCancellable token;
        Strings seen;
    };
    struct OnDestroy {
        explicit OnDestroy(std::function<void()> run) : run(std::move(run)) {}
        ~OnDestroy() { run(); }
        std::function<void()> run;
    };
    const Ending ending = GetParam().ending;
    auto state = std::make_shared<State>();
    const bool finished = finishesWithin(20s, [state, ending] {
        State& x = *state;
        auto onDestroy = std::make_shared<OnDestroy>([&x] {
            x.seen.push_back("released");
            x.subject.send(7);
            auto late = x.subject.sink([&x](int v) { x.seen.push_back("late " + std::to_string(v)); });
            x.token.cancel();
        });
        x.token = x.subject.sink([&x, ending, onDestroy](int v) {
            x.seen.push_back(std::to_string(v));
            if (ending == Ending::CancelInsideTheCallback && v == 1)
                x.token.cancel();
        });
        onDestroy.reset();
        x.subject.send(1);
        if (ending == Ending::Cancel)
            x.token.cancel();
        else if (ending == Ending::Completion)
            x.subject.complete();
    });
    ASSERT_TRUE(finished) << "deadlocked releasing the callbacks";
    const Strings expected = ending == Ending::Completion ? Strings{"0", "1", "released"}
                                                          : Strings{"0", "1", "released", "late 7"};
    EXPECT_EQ(state->seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleasedCallbackTest, ::testing::ValuesIn(kReleaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what a subscriber receives

namespace {

struct SentValueCase {
    const char* name;
    bool currentValue;
    // What the first subscriber does to the sender's variable while it is being delivered.
    std::function<void(std::vector<std::string>& senders)> meddle;
};

const SentValueCase kSentValueCases[] = {
    {"PassthroughVariableChanged", false, [](std::vector<std::string>& s) { s[0] = "changed by a subscriber"; }},
    {"CurrentValueVariableChanged", true, [](std::vector<std::string>& s) { s[0] = "changed by a subscriber"; }},
    // The sent string's storage is freed: a subject that passes the sender's reference on reads freed memory.
    {"PassthroughVariableFreed", false, [](std::vector<std::string>& s) { std::vector<std::string>{"new"}.swap(s); }},
    {"CurrentValueVariableFreed", true, [](std::vector<std::string>& s) { std::vector<std::string>{"new"}.swap(s); }},
};

void PrintTo(const SentValueCase& c, std::ostream* out) { *out << c.name; }

class SentValueTest : public ::testing::TestWithParam<SentValueCase> {};

} // namespace

TEST_P(SentValueTest, EverySubscriberGetsTheValueAsSent) {
    const std::string sent = "a value long enough to live on the heap";
    PassthroughSubject<std::string> passthrough;
    CurrentValueSubject<std::string> current("initial");
    const Publisher<std::string> publisher =
        GetParam().currentValue ? static_cast<const Publisher<std::string>&>(current) : passthrough;

    std::vector<std::string> senders{sent};
    Strings first, second;
    auto meddler = publisher.sink([&](const std::string& v) {
        first.push_back(v);
        if (v == sent)
            GetParam().meddle(senders);
    });
    auto reader = publisher.sink([&](const std::string& v) { second.push_back(v); });

    if (GetParam().currentValue)
        current.send(senders[0]);
    else
        passthrough.send(senders[0]);

    EXPECT_EQ(first.back(), sent);
    EXPECT_EQ(second.back(), sent);
    if (GetParam().currentValue) {
        EXPECT_EQ(current.value(), sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SentValueTest, ::testing::ValuesIn(kSentValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- subscribers that throw

namespace {

// Collects what is logged while it exists.
class CapturedLog {
public:
    CapturedLog() {
        std::lock_guard lock(mutex());
        lines().clear();
        previous_ = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog() { qInstallMessageHandler(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    Strings criticals() const {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtCriticalMsg && type != QtWarningMsg)
            return;
        std::lock_guard lock(mutex());
        lines().push_back(message.toStdString());
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static Strings& lines() {
        static Strings instance;
        return instance;
    }

    QtMessageHandler previous_ = nullptr;
};

enum class Throws { OnReplayedValue = 1, OnSentValue, OnCompletion, InOperator, NonStandard };

struct ThrowCase {
    const char* name;
    bool currentValue;
    Throws where;
    const char* logged; // a part of the logged line
};

const ThrowCase kThrowCases[] = {
    {"OnReplayedValue", true, Throws::OnReplayedValue, "subscriber failed on 1"},
    {"OnSentValuePassthrough", false, Throws::OnSentValue, "subscriber failed on 2"},
    {"OnSentValueCurrentValue", true, Throws::OnSentValue, "subscriber failed on 2"},
    {"OnCompletion", false, Throws::OnCompletion, "subscriber failed on completion"},
    {"InAMapTransform", false, Throws::InOperator, "transform failed on 2"},
    {"NotAStandardException", false, Throws::NonStandard, "threw"},
};

void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.name; }

class ThrowingSubscriberTest : public ::testing::TestWithParam<ThrowCase> {};

} // namespace

// A subscriber that throws is logged; the sender never sees the exception, the other subscribers get every value,
// and the thrower stays subscribed until its token is cancelled.
TEST_P(ThrowingSubscriberTest, IsLoggedAndDeliveryGoesOn) {
    const ThrowCase& param = GetParam();
    CapturedLog log;
    AnySubject subject(param.currentValue, 1);
    Strings thrower, other;

    Publisher<int> throwerSource = subject.publisher();
    if (param.where == Throws::InOperator)
        throwerSource = throwerSource.map([](int v) {
            if (v == 2)
                throw std::runtime_error("transform failed on 2");
            return v;
        });
    auto throwing = [&](int v) {
        thrower.push_back(std::to_string(v));
        if (param.where == Throws::NonStandard && v == 2)
            throw 42;
        if ((param.where == Throws::OnReplayedValue && v == 1) || (param.where == Throws::OnSentValue && v == 2))
            throw std::runtime_error("subscriber failed on " + std::to_string(v));
    };
    auto throwingCompletion = [&] {
        thrower.push_back("done");
        if (param.where == Throws::OnCompletion)
            throw std::runtime_error("subscriber failed on completion");
    };

    AnyCancellable before = subject.publisher().sink([&](int v) { other.push_back("before " + std::to_string(v)); },
                                                     [&] { other.push_back("before done"); });
    AnyCancellable throwingToken;
    EXPECT_NO_THROW(throwingToken = throwerSource.sink(throwing, throwingCompletion));
    EXPECT_TRUE(throwingToken.isActive());
    AnyCancellable after = subject.publisher().sink([&](int v) { other.push_back("after " + std::to_string(v)); },
                                                    [&] { other.push_back("after done"); });

    EXPECT_NO_THROW(subject.send(2));
    EXPECT_NO_THROW(subject.send(3));
    if (param.where == Throws::OnCompletion) {
        EXPECT_NO_THROW(subject.complete());
    } else {
        throwingToken.cancel();
        subject.send(4); // the thrower is gone now
    }

    const Strings expectedOther =
        param.currentValue ? Strings{"before 1", "after 1", "before 2", "after 2", "before 3", "after 3", "before 4",
                                     "after 4"}
        : param.where == Throws::OnCompletion
            ? Strings{"before 2", "after 2", "before 3", "after 3", "before done", "after done"}
            : Strings{"before 2", "after 2", "before 3", "after 3", "before 4", "after 4"};
    EXPECT_EQ(other, expectedOther);

    Strings expectedThrower = param.currentValue ? Strings{"1", "2", "3"} : Strings{"2", "3"};
    if (param.where == Throws::InOperator)
        expectedThrower = {"3"};
    if (param.where == Throws::OnCompletion)
        expectedThrower.push_back("done");
    EXPECT_EQ(thrower, expectedThrower);

    const Strings lines = log.criticals();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(param.logged), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrowingSubscriberTest, ::testing::ValuesIn(kThrowCases),
                         [](const auto& info) { return std::string(info.param.name); });
