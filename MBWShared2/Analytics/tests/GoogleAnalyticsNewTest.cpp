// The analytics client across simulated starts of the application: the start-up report, consent, development
// machines, the user identifier, the machine description and the log hook.
#include "AnalyticsFixture.h"

#include "MBWShared2/Analytics/AppStart.h"
#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWShared2/Analytics/MachineInfo.h"
#include "MBWShared2/Serial/MachineFacts.h"
#include "MBWShared2/Serial/Serial.h"

#include "testing/Rendezvous.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace mbw::testing {
namespace {

using Request = GAMeasurement::Request;
using MachineInfo = GAMeasurement::MachineInfo;

QString key(const char* name) { return QString::fromLatin1(name); }

// The value is text because decoded hits hold nothing but text. Pairs compare in order, so these
// five items must stay in the order they are sent.
Pairs event(const char* category, const char* action, const QString& label, const QString& value) {
    return {{"t", "event"}, {"ec", category}, {"ea", action}, {"el", label}, {"ev", value}};
}

// The four start-up events, then the machine's when reporting is enabled (one 1440 x 900 screen).
std::vector<Pairs> startupEvents(bool enabled) {
    std::vector<Pairs> events = {
        {{"t", "screenview"}, {"cd", "Startup"}},
        event("app", "start", platform::Bundle::application().version(), "0"),
        event("app", "osVersion", GAMeasurement::AppStart::operatingSystemVersion(), "0"),
        event("analyticsEnabled", "", enabled ? "Enabled" : "Disabled", "0"),
    };
    // The model and memory are read from the same sources as the code under test, so the
    // expectation holds on any host. The screen events match the fixture's single screen, whose
    // backing scale is left at its default.
    if (enabled) {
        events.push_back(event("feature_machine", "screenCount", "", "1"));
        events.push_back(event("feature_machine", "macModel", Serial::modelIdentifier(), "1"));
        events.push_back(event("feature_machine", "physicalMemory", "",
                               QString::number(MachineFacts::current().physicalMemory)));
        events.push_back(event("feature_machine", "screenSizeInPixels", "1440x900", "1"));
        events.push_back(event("feature_machine", "screenIsRetina", "not_used", "0"));
    }
    return events;
}

// Simulates a series of application starts within one test. The defaults file stays in place
// between calls of start(), as it would between processes, while the defaults object, the client
// and GAMeasurement's state are made anew. The last client is kept so that a test can go on using
// it.
class Analytics : public AnalyticsFixture {
protected:
    struct Start {
        std::vector<Pairs> hits; // queued by this start, decoded
        bool prompted = false;
        bool callbackRan = false;

        // Drops the base items, which vary with version, user and locale, so that starts can be
        // compared by their events alone.
        std::vector<Pairs> events() const {
            std::vector<Pairs> events;
            for (const Pairs& hit : hits)
                events.push_back(requestPart(hit));
            return events;
        }
    };

    // One start of the application, as its start-up code runs: the defaults read afresh, a new client, the
    // consent question, the start-up report.
    Start start(bool onDevMachine = false, bool checkIfKnownDevMachine = true) {
        // GAMeasurement's state belongs to the process, so it is cleared here; otherwise hits
        // queued by the previous start would be counted in this one.
        GAMeasurement::reset();
        relaunchDefaults();
        const std::size_t alertsBefore = presenter->shownCount();
        // The new client is built before the assignment destroys the old one. That is harmless to
        // the log hook: the new client has already replaced it with one bound to its own token.
        client = std::make_unique<GoogleAnalyticsNew>(checkIfKnownDevMachine, QString::fromLatin1(kTrackingID),
                                                      [onDevMachine] { return onDevMachine; });
        // The question comes first because the report raises the launch count the question looks
        // at.
        client->askUserAboutStatisticsCollectionIfNeeded();
        Start result;
        client->trackApplicationStart([&result](GoogleAnalyticsNew&) { result.callbackRan = true; });
        // The virtual clock has not moved since the report, so its batch is still waiting in the
        // queue and can be read.
        for (const QString& hit : GAMeasurement::queuedHits())
            result.hits.push_back(decodeHit(hit));
        // The presenter lives for the whole test and keeps its tally, so a prompt shows up as a
        // rise in the count.
        result.prompted = presenter->shownCount() > alertsBefore;
        return result;
    }

    void forgetEverything() {
        // The file must be gone before the defaults are opened again, or the old answers, count
        // and identifier would be read back. relaunchDefaults() then stores the server's batch URL
        // in the new file.
        client.reset();
        GAMeasurement::reset();
        QFile::remove(defaults->filePath());
        relaunchDefaults();
    }

    // Reads through the current defaults object, which start() replaces, so the value is the one
    // left by the latest start.
    qint64 launchCount() const { return defaults->integerForKey(key(GoogleAnalyticsNew::kApplicationLaunchCount)); }
    QString storedUser() const { return defaults->stringForKey(key(GoogleAnalyticsNew::kUserUUID)).value_or(""); }

    std::unique_ptr<GoogleAnalyticsNew> client;
};

TEST_F(Analytics, TheFirstStartReportsItselfAndTheMachine) {
    const QLocale previous;
    // Fixes the language item to "de" whatever the host's locale. The previous locale is put back
    // before the first assertion, as a failing ASSERT would leave the test early.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const Start first = start();
    QLocale::setDefault(previous);

    EXPECT_FALSE(first.prompted);
    EXPECT_TRUE(first.callbackRan);
    EXPECT_EQ(launchCount(), 1);
    ASSERT_EQ(first.hits.size(), 9u) << "4 start-up events, 3 machine events, 2 for the one screen";
    // The order is part of the expectation. The user identifier stands at index 3, which the
    // identifier test relies on.
    const Pairs base = {{"v", "1"},
                        {"an", "Ovelta Vidmixer"},
                        {"av", platform::Bundle::application().version()},
                        {"cid", storedUser()},
                        {"tid", kTrackingID},
                        {"ds", "app"},
                        {"ul", "de"}};
    EXPECT_EQ(storedUser().size(), 36);
    // Compares the first seven items of each hit; what follows them is the event itself, checked
    // below.
    for (const Pairs& hit : first.hits)
        EXPECT_EQ(Pairs(hit.begin(), hit.begin() + qsizetype(base.size())), base);
    EXPECT_EQ(first.events(), startupEvents(true));
}

TEST_F(Analytics, TheStartUpReportReachesTheServerAsOneBatch) {
    const Start first = start();
    ASSERT_EQ(first.hits.size(), 9u);
    // Taken before the clock moves, while the nine hits still wait to be sent.
    const QStringList hits = GAMeasurement::queuedHits();
    // Moving the virtual clock by half a second is enough for the batch timer to fire; no real
    // time is spent on it.
    clock.advance(500ms);
    ASSERT_TRUE(receive(1));
    // One hit per line, with a newline after the last one as well.
    EXPECT_EQ(server.requests()[0].body, (hits.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // The server has the request before the client has handled the reply, so the log line needs a
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] {
        const auto lines = loggedInfo();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Sent data:", 0) == 0; });
    }));
}

TEST_F(Analytics, ConsentIsAskedOnceOnTheFifthStart) {
    struct Case {
        const char* what;
        AlertResponse answer;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"Sounds good", kAlertFirstButtonReturn, true},
        {"No thanks", kAlertSecondButtonReturn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the second case would find the first one's answer stored and would not be
        // asked.
        forgetEverything();
        // These starts see 0, 1, 2 and 3 launches counted, none of them above three, so no
        // question appears.
        for (int i = 1; i <= 4; ++i) {
            SCOPED_TRACE(i);
            const Start early = start();
            EXPECT_FALSE(early.prompted);
            EXPECT_EQ(early.hits.size(), 9u);
            EXPECT_EQ(launchCount(), i);
        }

        // Asked before the fifth start is reported: nothing queued yet, four launches counted.
        std::optional<std::pair<qsizetype, qint64>> whenShown;
        // Captures the state at the moment the alert is shown, which could not be told from the
        // state after start() has returned.
        presenter->setOnShow([&](const Alert&) { whenShown.emplace(GAMeasurement::queuedHits().size(), launchCount()); });
        presenter->answerWith(c.answer);
        const Start fifth = start();
        // The hook refers to whenShown, a local of this loop pass, so it is removed before
        // anything can leave the pass.
        presenter->setOnShow({});
        ASSERT_TRUE(fifth.prompted);
        // An empty queue and a count of 4 show that the question came ahead of this start's
        // report.
        EXPECT_EQ(whenShown, std::make_pair(qsizetype(0), qint64(4)));
        const auto shown = presenter->shown().back();
        EXPECT_TRUE(shown.onMainThread);
        EXPECT_EQ(shown.alert.messageText, QStringLiteral("Help us improve the app!"));
        EXPECT_EQ(shown.alert.informativeText,
                  QStringLiteral("We'd like to collect some non-personal information about what parts of the app "
                                 "you use.\n\nIt does not contain the contents of your recordings nor any personal "
                                 "information."));
        EXPECT_EQ(shown.alert.style, AlertStyle::informational);
        EXPECT_EQ(shown.alert.buttons, (std::vector<QString>{"Sounds good", "No thanks"}));
        EXPECT_FALSE(shown.alert.icon.isNull());

        EXPECT_EQ(defaults->boolForKey(key(GoogleAnalyticsNew::kAllowStatisticsCollection)), c.allowed);
        EXPECT_TRUE(defaults->boolForKey(key(GoogleAnalyticsNew::kHavePromptedSinceSwitchingAnalytics)));
        EXPECT_EQ(client->enabled(), c.allowed);
        EXPECT_EQ(GoogleAnalyticsNew::allowStatisticsCollection(), c.allowed);
        // The answer takes effect in the very start that asked: consent brings nine events,
        // refusal four marked "Disabled".
        EXPECT_EQ(fifth.events(), startupEvents(c.allowed));
        EXPECT_EQ(fifth.callbackRan, c.allowed);

        // The fifth start left the count at 5, so i is also the count expected after each of
        // these.
        for (int i = 6; i <= 7; ++i) {
            SCOPED_TRACE(i);
            const Start later = start();
            EXPECT_FALSE(later.prompted) << "never asked again";
            EXPECT_EQ(later.events(), startupEvents(c.allowed)) << "declined: exactly the four, marked Disabled";
            EXPECT_EQ(later.callbackRan, c.allowed);
            EXPECT_EQ(launchCount(), i);
        }
    }
}

TEST_F(Analytics, AQuestionNobodySawIsAskedAgain) {
    // Four stored launches make the next start count as the fifth.
    defaults->setValue(key(GoogleAnalyticsNew::kApplicationLaunchCount), 4);
    presenter->answerWith(kAlertNotShown);
    EXPECT_TRUE(start().prompted);
    // contains() looks at stored values, not registered ones, so this shows that an unseen
    // question left no answer behind.
    EXPECT_FALSE(defaults->contains(key(GoogleAnalyticsNew::kAllowStatisticsCollection)));
    EXPECT_FALSE(defaults->contains(key(GoogleAnalyticsNew::kHavePromptedSinceSwitchingAnalytics)));
    presenter->answerWith(kAlertSecondButtonReturn);
    // The unanswered start was still counted, so the count is now 5, still above three, and the
    // question returns.
    EXPECT_TRUE(start().prompted);
    EXPECT_FALSE(GoogleAnalyticsNew::allowStatisticsCollection());
    EXPECT_FALSE(start().prompted);
}

TEST_F(Analytics, ADevelopmentMachineIsLeftOutOnlyWhenAskedToCheck) {
    struct Case {
        const char* what;
        bool check;
        bool onDevMachine;
        bool leftOut;
    };
    const std::vector<Case> cases = {
        {"development machine, checked", true, true, true},
        {"development machine, not checked", false, true, false},
        {"other machine, checked", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forgetEverything();
        // Puts the start where the question is due, so a missing prompt can come only from the
        // machine test.
        defaults->setValue(key(GoogleAnalyticsNew::kApplicationLaunchCount), 4);
        presenter->answerWith(kAlertFirstButtonReturn);
        const Start s = start(c.onDevMachine, c.check);
        EXPECT_EQ(s.prompted, !c.leftOut);
        EXPECT_EQ(s.callbackRan, !c.leftOut);
        EXPECT_EQ(s.hits.size(), c.leftOut ? 0u : 9u);
        EXPECT_EQ(launchCount(), c.leftOut ? 4 : 5) << "a left-out start is not counted";
        EXPECT_EQ(client->enabled(), !c.leftOut);
        // For the machine left out this is the registered default, as no question was put; for the
        // others it is the answer just stored.
        EXPECT_TRUE(GoogleAnalyticsNew::allowStatisticsCollection()) << "the stored consent, whatever the machine";

        // Other reports do not ask about the machine.
        client->track(MachineInfo(MachineInfo::Facts{QStringLiteral("Board"), 1024, {}}));
        // Facts without screens make three events, so the queue grows from 0 to 3 on the machine
        // left out and from 9 to 12 otherwise.
        EXPECT_EQ(GAMeasurement::queuedHits().size(), qsizetype(s.hits.size() + 3));
    }
}

TEST_F(Analytics, TheUserIdentifierStaysUntilItIsDeleted) {
    // Index 3 is the user identifier among the base items.
    const QString first = start().hits.front()[3].second;
    EXPECT_EQ(first, storedUser());
    EXPECT_EQ(first, first.toUpper());
    EXPECT_FALSE(QUuid::fromString(first).isNull());
    EXPECT_EQ(start().hits.front()[3].second, first) << "the same on every start";

    // With the stored value gone, the next start has to make a new identifier.
    defaults->removeObject(key(GoogleAnalyticsNew::kUserUUID));
    const QString second = start().hits.front()[3].second;
    EXPECT_NE(second, first);
    EXPECT_EQ(second, storedUser());

    struct Case {
        const char* stored;
        bool kept;
    };
    // The plain form is kept even in lower case, though it is sent in upper case. The braced one
    // names the same UUID but has 38 characters, so it is refused for its length.
    const std::vector<Case> cases = {
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
        {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", false},
        {"not a uuid", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        defaults->setValue(key(GoogleAnalyticsNew::kUserUUID), QString::fromLatin1(c.stored));
        const QString sent = start().hits.front()[3].second;
        if (c.kept) {
            EXPECT_EQ(sent, QString::fromLatin1(c.stored).toUpper());
        } else {
            EXPECT_FALSE(QUuid::fromString(sent).isNull());
            EXPECT_EQ(storedUser(), sent) << "a new one is made and stored in its place";
        }
    }
}

TEST_F(Analytics, AStartWithoutAVersionStringReportsZeros) {
    // A bundle with an empty version. TearDown() restores the earlier bundle, so other tests do
    // not see this one.
    platform::Bundle::setMain(platform::Bundle(QStringLiteral("Editor"), QStringLiteral("test.editor"), QString(),
                                               QString()));
    relaunchDefaults();
    GoogleAnalyticsNew::registerDefaults(*defaults);
    // No client and no track() call is involved: building the report alone is enough to raise the
    // launch count, as the last line checks.
    const GAMeasurement::AppStart startup(false);
    ASSERT_EQ(startup.requests().size(), 4u);
    EXPECT_EQ(startup.requests()[1], Request::event("app", "start", QStringLiteral("0.0.0"), 0));
    EXPECT_EQ(launchCount(), 1);
}

TEST_F(Analytics, TheMachineIsDescribedScreenByScreen) {
    // The memory figure is 2 to the power 34, too large for 32 bits, so a narrowing on the way
    // would show. The scale of 1.25 checks that a fraction above 1 already counts as high-density.
    const MachineInfo machine(MachineInfo::Facts{QStringLiteral("Board 7"), 17179869184ull,
                               {{QSizeF(1440, 900), 2.0}, {QSizeF(1920, 1080), 1.0}, {QSizeF(1280, 720), 1.25}}});
    const QString category = QStringLiteral("feature_machine");
    const std::vector<Request> expected = {
        Request::event(category, "screenCount", QStringLiteral(""), 3),
        Request::event(category, "macModel", QStringLiteral("Board 7"), 1),
        Request::event(category, "physicalMemory", QStringLiteral(""), 17179869184ll),
        Request::event(category, "screenSizeInPixels", QStringLiteral("1440x900"), 1),
        Request::event(category, "screenIsRetina", QStringLiteral("used"), 0),
        Request::event(category, "screenSizeInPixels", QStringLiteral("1920x1080"), 1),
        Request::event(category, "screenIsRetina", QStringLiteral("not_used"), 0),
        Request::event(category, "screenSizeInPixels", QStringLiteral("1280x720"), 1),
        Request::event(category, "screenIsRetina", QStringLiteral("used"), 0),
    };
    EXPECT_EQ(machine.requests(), expected);
    EXPECT_EQ(machine.queries().size(), expected.size());

    // From the screen list, in its order.
    screens->setLayout({{oneScreen(4, QRectF(1920, 0, 1280, 1024)), oneScreen(2, QRectF(0, 0, 1920, 1080))}, 2});
    const MachineInfo current;
    ASSERT_EQ(current.requests().size(), 7u);
    EXPECT_EQ(current.requests()[0], Request::event(category, "screenCount", QStringLiteral(""), 2));
    EXPECT_EQ(current.requests()[1], Request::event(category, "macModel", Serial::modelIdentifier(), 1));
    // Sizes sit at 3 + 2i for the screen at place i, hence indexes 3 and 5 for two screens.
    EXPECT_EQ(current.requests()[3], Request::event(category, "screenSizeInPixels", QStringLiteral("1280x1024"), 1));
    EXPECT_EQ(current.requests()[5], Request::event(category, "screenSizeInPixels", QStringLiteral("1920x1080"), 1));

    screens->setLayout({{}, std::nullopt});
    EXPECT_EQ(MachineInfo().requests().size(), 3u) << "no screen: the three machine events";
}

TEST_F(Analytics, ScreenSizesAndVersionsAreFormatted) {
    struct Size {
        QSizeF size;
        const char* label;
    };
    // Width and height are rounded separately: 1439.6 goes up to 1440 while 899.2 goes down to
    // 899.
    for (const Size& c : std::vector<Size>{{{1440, 900}, "1440x900"}, {{1439.6, 899.2}, "1440x899"}, {{0, 0}, "0x0"}})
        EXPECT_EQ(MachineInfo::screenSizeLabel(c.size), QString::fromLatin1(c.label)) << c.label;

    struct Release {
        const char* release;
        const char* version;
    };
    // The result has three numbers in every case: missing ones become 0, and a fourth number or a
    // suffix is dropped. A part without digits ends the reading, so "6.x.1" gives 6.0.0 and its
    // final 1 is not used.
    const std::vector<Release> releases = {
        {"6.1.0-18-amd64", "6.1.0"}, {"5.15", "5.15.0"},   {"6.8.0+", "6.8.0"}, {"4.19.0.1", "4.19.0"},
        {"10", "10.0.0"},            {"", "0.0.0"},        {"abc", "0.0.0"},     {"6.x.1", "6.0.0"},
        {"6.18.44-fc-v1607", "6.18.44"},
    };
    for (const Release& c : releases)
        EXPECT_EQ(GAMeasurement::AppStart::versionTriple(QString::fromLatin1(c.release)), QString::fromLatin1(c.version))
            << c.release;
    // The real system's version differs between hosts, so its shape is checked and not its value.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                    .match(GAMeasurement::AppStart::operatingSystemVersion())
                    .hasMatch());
}

TEST_F(Analytics, TheLogHookWritesWhileTheClientExists) {
    start();
    const auto queued = loggedInfo();
    // One "Queueing: " line per hit, and no other info line from the start.
    ASSERT_EQ(queued.size(), 9u);
    EXPECT_EQ(queued[0], "Queueing: " + GAMeasurement::queuedHits().front().toStdString());

    sink()->clear();
    // The braces and the percent sign must come out unchanged, which holds while the message is
    // logged as an argument and not as the format.
    client->logAnalyticsMessage(QStringLiteral("outside text {} {0} %s"));
    EXPECT_EQ(loggedInfo(), std::vector<std::string>{"outside text {} {0} %s"});

    // This copy stays callable after the client is destroyed, like one taken by another thread
    // just before.
    const GAMeasurement::LogHook hook = GAMeasurement::log();
    ASSERT_TRUE(hook);
    client.reset();
    sink()->clear();
    hook(QStringLiteral("after the client"));
    EXPECT_TRUE(sink()->lines().empty()) << "dropped once the client is gone";
}

// Apart from the meeting of the two threads nothing is asserted: the test passes by running to its
// end without a crash, and a thread checker can add more.
TEST_F(Analytics, TheHookAndTheQueueMayBeReadFromAnotherThreadWhileTheClientComesAndGoes) {
    start();
    testing_support::Rendezvous together;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // Both threads meet here, so the reader is running before the main thread starts
        // destroying clients.
        together.arrive(1);
        while (!stop.load()) {
            // The hook is copied first and called afterwards, so the client it belongs to may
            // vanish in between.
            if (const GAMeasurement::LogHook hook = GAMeasurement::log())
                hook(QStringLiteral("from another thread"));
            (void)GAMeasurement::queuedHits();
            (void)GAMeasurement::defaultValues();
        }
    });
    ASSERT_TRUE(together.arrive(0));
    // In each round the hook first loses its client and is then replaced, while a hit is queued as
    // the reader copies the queue.
    for (int i = 0; i < 20; ++i) {
        client.reset();
        client = std::make_unique<GoogleAnalyticsNew>(true, QString::fromLatin1(kTrackingID), [] { return false; });
        GAMeasurement::track(Request::screen(QStringLiteral("workspace")));
    }
    // The reader is still running, so it also meets a hook whose client has gone for good.
    client.reset();
    stop.store(true);
    reader.join();
}

TEST_F(Analytics, WithoutATrackingIdentifierNothingIsSent) {
    // The identifier is read before a client exists to register the defaults, so they are
    // registered here.
    GoogleAnalyticsNew::registerDefaults(*defaults);
    EXPECT_EQ(GoogleAnalyticsNew::configuredTrackingID(), QString());

    client = std::make_unique<GoogleAnalyticsNew>(true, GoogleAnalyticsNew::configuredTrackingID(), [] { return false; });
    EXPECT_EQ(loggedInfo(), std::vector<std::string>{"No analytics tracking identifier is set: usage reports are not sent"});
    bool callbackRan = false;
    // Consent is on by default, so the callback runs even though no hit can be queued.
    client->trackApplicationStart([&](GoogleAnalyticsNew&) { callbackRan = true; });
    client->track(MachineInfo());
    EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty());
    EXPECT_EQ(launchCount(), 1) << "the start is still counted";
    EXPECT_TRUE(callbackRan);
    // Four times the half second that sends a batch in the server test, so a batch wrongly queued
    // would have gone out. Pending events are then handled to let it reach the server.
    clock.advance(2s);
    handlePendingEvents();
    EXPECT_TRUE(server.requests().empty());

    defaults->setValue(key(GoogleAnalyticsNew::kTrackingIDKey), QStringLiteral("UA-7-1"));
    EXPECT_EQ(GoogleAnalyticsNew::configuredTrackingID(), QStringLiteral("UA-7-1"));
}

TEST_F(Analytics, TheClientRegistersItsDefaults) {
    client = std::make_unique<GoogleAnalyticsNew>(true, QStringLiteral("UA-1"), [] { return false; });
    const std::vector<std::pair<const char*, QVariant>> expected = {
        {"kAllowStatisticsCollection", true},
        {"kHavePromptedSinceSwitchingAnalytics", false},
        {"kApplicationLaunchCount", qint64(0)},
        {"kAnalyticsTrackingID", QString()},
        {"kAnalyticsBatchURL", server.url("/batch").toString()}, // set by the fixture; registered as the placeholder
    };
    // value() falls back to registered defaults while contains() sees stored values alone; the
    // checks after the loop use that difference.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(defaults->value(key(name)), value) << name;
    EXPECT_FALSE(defaults->contains(key(GoogleAnalyticsNew::kAllowStatisticsCollection))) << "registered, not stored";
    EXPECT_TRUE(defaults->contains(key(GoogleAnalyticsNew::kUserUUID))) << "the identifier is stored at once";
}

} // namespace
} // namespace mbw::testing
