/*
 * Pins down the order in which subscribers see values, completions and change announcements. Each
 * test subscribes callbacks that record what reaches them, drives the source, then compares the
 * whole record, so a missing, extra or misplaced event fails alike. The first tests send through
 * subjects directly; the later ones set properties of small observable owners and check the
 * announcement against the delivery. Tokens and sets of subscriptions are declared after what
 * their callbacks capture, so they are destroyed first.
 */
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Published.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using platform::AnyCancellable;
using platform::Completion;
using platform::CurrentValueSubject;
using platform::PassthroughSubject;
using platform::Publisher;

namespace {

// What one subscriber saw: values, and a "done" entry for the completion.
struct Recorder {
    std::vector<std::string> seen;

    // The callbacks hold this recorder's address, so it must neither move nor die while the
    // subscription is connected.
    AnyCancellable attach(const Publisher<int>& publisher) {
        return publisher.sink([this](int value) { seen.push_back(std::to_string(value)); },
                              [this] { seen.push_back("done"); });
    }
};

using Strings = std::vector<std::string>;

} // namespace

TEST(PassthroughSubjectTest, DeliversOnlyWhatIsSentWhileSubscribed) {
    PassthroughSubject<int> subject;
    subject.send(1);
    Recorder early;
    // The 1 went out with nobody subscribed and is not replayed, so early starts at 2; late joins
    // after that and starts at 3.
    auto earlyToken = early.attach(subject);
    subject.send(2);
    Recorder late;
    auto lateToken = late.attach(subject);
    subject.send(3);
    // Cancelling one subscription must leave the other connected: 4 reaches late alone.
    earlyToken.cancel();
    subject.send(4);

    EXPECT_EQ(early.seen, (Strings{"2", "3"}));
    EXPECT_EQ(late.seen, (Strings{"3", "4"}));
}

TEST(CurrentValueSubjectTest, ReplaysTheCurrentValueToEachNewSubscriber) {
    CurrentValueSubject<int> subject(7);
    Recorder first;
    // Subscribing delivers 7 before any send. The second subscriber joins after 8, so its replay
    // is 8 and not the initial 7.
    auto firstToken = first.attach(subject);
    subject.send(8);
    Recorder second;
    auto secondToken = second.attach(subject);
    subject.send(9);

    EXPECT_EQ(first.seen, (Strings{"7", "8", "9"}));
    EXPECT_EQ(second.seen, (Strings{"8", "9"}));
    EXPECT_EQ(subject.value(), 9);
}

// Both subject kinds behave alike around completion, except that a current-value subject also replays.
class CompletionTest : public ::testing::TestWithParam<bool> {
protected:
    bool currentValue() const { return GetParam(); }
};

TEST_P(CompletionTest, EndsTheStreamForEveryoneOnce) {
    PassthroughSubject<int> passthrough;
    CurrentValueSubject<int> current(0);
    // Copies the subject's Publisher part, while values go in through the subject itself, so the
    // test also needs the copy to share the subject's stream. The cast gives both branches of the
    // conditional one type.
    const Publisher<int> publisher = currentValue() ? static_cast<const Publisher<int>&>(current) : passthrough;
    auto send = [&](int v) { currentValue() ? current.send(v) : passthrough.send(v); };
    // The two kinds are completed through different calls, so both spellings are exercised.
    auto complete = [&] { currentValue() ? current.send(Completion::Finished) : passthrough.complete(); };

    Recorder before;
    auto beforeToken = before.attach(publisher);
    send(1);
    complete();
    send(2);   // ignored
    complete(); // only the first completion counts
    Recorder after;
    auto afterToken = after.attach(publisher);
    send(3);

    EXPECT_EQ(before.seen, currentValue() ? (Strings{"0", "1", "done"}) : (Strings{"1", "done"}));
    // A late subscriber gets the completion at once and, even from a current-value subject, no value.
    EXPECT_EQ(after.seen, (Strings{"done"}));
    if (currentValue()) {
        // The 2 and 3 sent after the completion must not be stored either, so the value stays at
        // 1.
        EXPECT_EQ(current.value(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Subjects, CompletionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CurrentValue" : "Passthrough"; });

TEST(CompletionTest, CancelledSubscriberGetsNoCompletion) {
    PassthroughSubject<int> subject;
    Recorder recorder;
    auto token = recorder.attach(subject);
    token.cancel();
    subject.complete();
    EXPECT_TRUE(recorder.seen.empty());
}

TEST(PublisherHandleTest, KeepsTheSubjectsStreamAfterTheSubjectIsGone) {
    Recorder recorder;
    AnyCancellable token;
    // Held by pointer so that the handle can be made inside the block and outlive the subject
    // there.
    std::unique_ptr<Publisher<int>> handle;
    {
        CurrentValueSubject<int> subject(5);
        handle = std::make_unique<Publisher<int>>(subject);
        token = recorder.attach(*handle);
    }
    // Subscribing through a surviving handle still replays the last value; nothing else happens.
    Recorder late;
    auto lateToken = late.attach(*handle);
    // The end of the subject does not count as a completion: no "done" follows the 5.
    EXPECT_EQ(recorder.seen, (Strings{"5"}));
    EXPECT_EQ(late.seen, (Strings{"5"}));
}

namespace {

class Settings : public platform::ObservableObject {
public:
    platform::Published<int> volume{*this, 0};
    platform::Published<std::string> name{*this, "a"};
};

} // namespace

TEST(PublishedTest, AnnouncesTheChangeBeforeThePublisherDeliversTheNewValue) {
    Settings settings;
    Strings events;
    platform::CancellableSet subscriptions;
    // This subscription delivers nothing on its own, while the one on volume replays 0 at once,
    // which is why "volume 0, get 0" comes first.
    settings.objectWillChange()
        .sink([&](platform::Unit) {
            events.push_back("will change, volume still " + std::to_string(settings.volume.get()));
        })
        .store(subscriptions);
    settings.volume.publisher()
        .sink([&](int value) {
            events.push_back("volume " + std::to_string(value) + ", get " + std::to_string(settings.volume.get()));
        })
        .store(subscriptions);

    settings.volume.set(3);
    // Announcements belong to the whole object: setting name reaches the same observer, which
    // reads volume, by now 3.
    settings.name.set("b");

    EXPECT_EQ(events, (Strings{"volume 0, get 0", "will change, volume still 0", "volume 3, get 3",
                               "will change, volume still 3"}));
    EXPECT_EQ(settings.name.get(), "b");
}

TEST(PublishedTest, ConstObjectCanBeObservedThroughItsPublisher) {
    Settings settings;
    const Settings& view = settings;
    int announcements = 0;
    auto token = view.objectWillChange().sink([&](platform::Unit) { ++announcements; });
    settings.volume.set(1);
    // An announcement sent by hand, with no property changing, is the second one counted, after
    // that of volume.set(1).
    settings.objectWillChange().send(platform::Unit{});
    EXPECT_EQ(announcements, 2);
}

namespace {

class Document : public platform::ObservableObject {
public:
    platform::Published<std::string> title{*this, "untitled"};
    // Longer than the inline buffer of common std::string implementations, so reading it after the
    // owner's death touches freed heap memory, which a memory checker can report.
    std::string draft = "a draft title long enough to live on the heap";
};

struct DestroyedOwnerCase {
    const char* name;
    bool valueOwnedByTheOwner; // set(owner.draft): the argument dies with the owner too
};

const DestroyedOwnerCase kDestroyedOwnerCases[] = {
    {"ValueFromOutside", false},
    {"ValueOwnedByTheOwner", true},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const DestroyedOwnerCase& c, std::ostream* out) { *out << c.name; }

class PublishedOwnerDestroyedTest : public ::testing::TestWithParam<DestroyedOwnerCase> {};

} // namespace

// An observer of the announcement destroys the owner, and with it the property being set. set() must not touch
// either afterwards; the value still reaches the subscribers that are still connected.
TEST_P(PublishedOwnerDestroyedTest, WhileAnnouncingTheChange) {
    auto document = std::make_unique<Document>();
    const std::string outside = "a title from outside, long enough to live on the heap";
    // Copied before the set, because the draft dies with the document while the set is running.
    const std::string expected = GetParam().valueOwnedByTheOwner ? document->draft : outside;
    Strings titles;
    auto titleToken = document->title.publisher().sink([&](const std::string& t) { titles.push_back(t); });
    // Runs inside set(), before the new title is delivered, and takes the document, its title
    // property and its draft away in the middle of that call.
    auto closer = document->objectWillChange().sink([&](platform::Unit) { document.reset(); });

    // The closer empties document during the call, so raw dangles once set() returns and must not
    // be used after it.
    Document* raw = document.get();
    raw->title.set(GetParam().valueOwnedByTheOwner ? raw->draft : outside);

    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(titles, (Strings{"untitled", expected}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PublishedOwnerDestroyedTest, ::testing::ValuesIn(kDestroyedOwnerCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// One owner writes the level; a meter reads it and follows it.
class Level : public platform::ObservableObject {
public:
    platform::ReadOnlyPublished<int, Level> value{*this, 0};
    void raise() { value.set(value.get() + 1); }
};

// The property's type is a template parameter so that a set() which is missing or out of reach
// makes the concept false instead of stopping the build. It is asked outside Level, with the
// access any other code has.
template <typename Property>
concept Settable = requires(Property& property) { property.set(1); };

} // namespace

// Only the writer sets it: anyone else reads, follows and hears it announced, as a plain published property.
TEST(PublishedTest, AReadOnlyPropertyIsSetByItsWriterAloneAndFollowedLikeAnyOther) {
    static_assert(Settable<platform::Published<int>>);
    static_assert(!Settable<platform::ReadOnlyPublished<int, Level>>);
    Level level;
    Strings events;
    platform::CancellableSet subscriptions;
    level.objectWillChange()
        .sink([&](platform::Unit) { events.push_back("will change from " + std::to_string(level.value.get())); })
        .store(subscriptions);
    level.value.publisher().sink([&](int value) { events.push_back(std::to_string(value)); }).store(subscriptions);
    level.raise();
    level.raise();
    // The 0 is replayed on subscribing; each raise() then adds two entries, the announcement
    // reading the old value and the delivery of the new one.
    EXPECT_EQ(events, (Strings{"0", "will change from 0", "1", "will change from 1", "2"}));
    EXPECT_EQ(level.value.get(), 2);
}
