// Hits, their items and encoding, the batch queue on the virtual clock, and what the loopback server receives.
#include "AnalyticsFixture.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace std::chrono_literals;

namespace mbw::testing {
namespace {

using Request = GAMeasurement::Request;
using Collect = GAMeasurement::Models::Collect;
using AppInfo = GAMeasurement::Models::AppInfo;
using Custom = GAMeasurement::Models::Custom;

const QUuid kClient(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
// The same identifier as kClient in the form a hit carries: upper case and without braces.
const QString kClientText = QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");

// std::nullopt makes an item without a value, which encoding drops; "" makes an empty value, which
// is sent as "el=".
QueryItem item(const char* name, std::optional<QString> value) { return {QString::fromLatin1(name), value}; }

// The pairs that begin each decoded hit, in the order they are sent. They mirror what setUpBase()
// passes, so the two must change together, and the default `tid` has to agree with kTrackingID.
Pairs base(const char* tid = "UA-12345678-9") {
    return {{"v", "1"},  {"an", "Editor"}, {"av", "2.1"}, {"cid", kClientText},
            {"tid", tid}, {"ds", "app"},   {"ul", "en"}};
}
// Appends in order without sorting, since the tests compare the order of the pairs as well as
// their content.
Pairs operator+(Pairs a, const Pairs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sets up the one shared measurement client for each test and collects what it logs in `messages`.
// Tests queue hits, move the virtual clock to release a batch, then run the real event loop until
// the server or the log shows the result.
class MeasurementProtocol : public AnalyticsFixture {
protected:
    void SetUp() override {
        AnalyticsFixture::SetUp();
        setUpBase(QString::fromLatin1(kTrackingID));
        // The hook captures this test object, so the messages of one test land in its own list.
        GAMeasurement::setLog([this](const QString& message) { messages.push_back(message); });
    }

    // Takes the tracking identifier as a parameter so that a test can set up the client again with
    // an empty one. The other values are those that base() expects; the bundle identifier is not
    // among them, because the display name is used instead.
    static void setUpBase(const QString& trackingID) {
        GAMeasurement::setup(Collect(Collect::AnalyticsVersion::one, Collect::Identifier::client(kClient), trackingID,
                                     QStringLiteral("app"), QStringLiteral("en"),
                                     AppInfo(QStringLiteral("Editor"), QStringLiteral("test.editor"),
                                             QStringLiteral("2.1"))));
    }

    // Hits numbered so that their order shows.
    static void trackNumbered(int from, int to) {
        // Both ends are included: (15, 15) tracks one hit, (1, 14) tracks fourteen.
        for (int i = from; i <= to; ++i)
            GAMeasurement::track(Request::screen(QStringLiteral("screen %1").arg(i)));
    }
    // Splits a batch body into its hits. "a\nb\n" splits into "a", "b" and an empty string; that
    // last piece proves the final line break and is taken off.
    static QStringList linesOf(const QByteArray& body) {
        QStringList lines = QString::fromUtf8(body).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.takeLast(), QString()) << "the last line is ended too";
        return lines;
    }
    // Gives the screen name of each hit in a body. It relies on the name being the last pair,
    // which holds for screen views without custom items, such as those from trackNumbered().
    static QStringList screenNames(const QByteArray& body) {
        QStringList names;
        for (const QString& line : linesOf(body))
            names.append(requestPart(decodeHit(line)).back().second);
        return names;
    }
    static QStringList numbered(int from, int to) {
        QStringList names;
        for (int i = from; i <= to; ++i)
            names.append(QStringLiteral("screen %1").arg(i));
        return names;
    }
    // The log without its "Queueing: " lines, which leaves how each batch ended: "Sent data:" or
    // "Error:". Tests wait for this to fill, since queueing logs a message well before anything is
    // sent.
    std::vector<QString> outcomes() const {
        std::vector<QString> found;
        for (const QString& message : messages) {
            if (!message.startsWith(QLatin1String("Queueing: ")))
                found.push_back(message);
        }
        return found;
    }

    std::vector<QString> messages;
};

// Compares the items before encoding, where an event still has its "el" and "ev" without values.
// The feature helpers are all events that differ in the last two: a metric has an empty label and
// its number, a yes/no feature has "used" or "not_used" with 0, and a discrete one has its choice
// as the label with 1.
TEST_F(MeasurementProtocol, RequestsGiveTheirItemsInOrder) {
    struct Case {
        const char* what;
        Request request;
        QueryItems expected;
    };
    const std::vector<Case> cases = {
        {"an event", Request::event("cat", "act", QStringLiteral("lab"), -7),
         {item("t", "event"), item("ec", "cat"), item("ea", "act"), item("el", "lab"), item("ev", "-7")}},
        {"an event without label and value", Request::event("cat", "act"),
         {item("t", "event"), item("ec", "cat"), item("ea", "act"), item("el", std::nullopt),
          item("ev", std::nullopt)}},
        {"an exception", Request::exception("it broke"), {item("t", "exception"), item("exd", "it broke")}},
        {"a screen view", Request::screen("workspace"), {item("t", "screenview"), item("cd", "workspace")}},
        {"a metric feature", Request::metricFeature("feature_recording", "finished", 12),
         {item("t", "event"), item("ec", "feature_recording"), item("ea", "finished"), item("el", ""),
          item("ev", "12")}},
        {"a used feature", Request::boolFeature("feature_x", "appAudio", true),
         {item("t", "event"), item("ec", "feature_x"), item("ea", "appAudio"), item("el", "used"), item("ev", "0")}},
        {"an unused feature", Request::boolFeature("feature_x", "appAudio", false),
         {item("t", "event"), item("ec", "feature_x"), item("ea", "appAudio"), item("el", "not_used"),
          item("ev", "0")}},
        {"a discrete feature", Request::discreteFeature("feature_x", "layout", "grid"),
         {item("t", "event"), item("ec", "feature_x"), item("ea", "layout"), item("el", "grid"), item("ev", "1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.request.queryItems(), c.expected);
    }
    EXPECT_EQ(Request::feature_label(QStringLiteral("machine")), QStringLiteral("feature_machine"));
    const QueryItems metric = Request::metricFeature("c", "n", 1).queryItems();
    // Tells an empty label from an absent one: the first is sent as "el=", the second would vanish
    // from the hit. Index 3 is "el", after "t", "ec" and "ea".
    EXPECT_TRUE(metric[3].value.has_value() && metric[3].value->isEmpty()) << "an empty label is a value";
}

// The order is fixed by the client, not by the constructor's arguments: the application comes last
// in the call but its "an" and "av" follow "v" directly. A missing part closes the gap without
// moving the others.
TEST_F(MeasurementProtocol, BaseItemsComeInTheirOrderAndAbsentOnesAreLeftOut) {
    struct Case {
        const char* what;
        Collect collect;
        QString encoded;
    };
    // The identifier must not show in the result, as a display name takes precedence over it.
    const AppInfo full(QStringLiteral("Editor"), QStringLiteral("ignored.identifier"), QStringLiteral("2.1"));
    // An empty version string counts as absent, so "av" is left out rather than sent as "av=".
    const AppInfo noVersion = AppInfo::fromBundle(
        platform::Bundle(QStringLiteral("Editor"), QStringLiteral("test.editor"), QString(), QString()));
    // Without a display name, "an" falls back to the bundle identifier.
    const AppInfo noDisplayName =
        AppInfo::fromBundle(platform::Bundle(std::nullopt, QStringLiteral("test.editor"), QStringLiteral("3"), QString()));
    const auto client = Collect::Identifier::client(kClient);
    const std::vector<Case> cases = {
        {"everything", Collect(Collect::AnalyticsVersion::one, client, "UA-1", QStringLiteral("app"), QStringLiteral("de"), full),
         "v=1&an=Editor&av=2.1&cid=" + kClientText + "&tid=UA-1&ds=app&ul=de"},
        {"no version string", Collect(Collect::AnalyticsVersion::one, client, "UA-1", QStringLiteral("app"), QStringLiteral("de"), noVersion),
         "v=1&an=Editor&cid=" + kClientText + "&tid=UA-1&ds=app&ul=de"},
        {"no display name: the identifier names it",
         Collect(Collect::AnalyticsVersion::one, client, "UA-1", QStringLiteral("app"), QStringLiteral("de"), noDisplayName),
         "v=1&an=test.editor&av=3&cid=" + kClientText + "&tid=UA-1&ds=app&ul=de"},
        {"no language, no data source, no application",
         Collect(Collect::AnalyticsVersion::one, client, "UA-1", std::nullopt, std::nullopt, std::nullopt),
         "v=1&cid=" + kClientText + "&tid=UA-1"},
        {"a user in place of a client",
         Collect(Collect::AnalyticsVersion::one, Collect::Identifier::user("user 7"), "UA-1", QStringLiteral("app"), std::nullopt, std::nullopt),
         "v=1&uid=user%207&tid=UA-1&ds=app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GAMeasurement::encode(c.collect.queryItems()), c.encoded);
    }
}

// The raw text has to match exactly: " 1" is not trimmed and "1.0" is not read as a number.
TEST_F(MeasurementProtocol, TheVersionIsMadeOnlyFromOne) {
    EXPECT_EQ(Collect::analyticsVersion(QStringLiteral("1")), Collect::AnalyticsVersion::one);
    for (const char* raw : {"2", "", " 1", "one", "1.0"})
        EXPECT_EQ(Collect::analyticsVersion(QString::fromLatin1(raw)), std::nullopt) << raw;
    EXPECT_EQ(Collect::rawValue(Collect::AnalyticsVersion::one), QStringLiteral("1"));
}

TEST_F(MeasurementProtocol, EncodingEscapesEverythingButUnreservedCharacters) {
    struct Case {
        const char* what;
        QueryItems items;
        std::optional<QString> expected;
    };
    // Text is escaped byte by byte in UTF-8, so "é" becomes the two escapes %C3%A9. A space
    // becomes %20 and not "+", and a real plus sign becomes %2B, so the two cannot be confused.
    // When no item has a value the result is std::nullopt, not an empty string.
    const std::vector<Case> cases = {
        {"reserved characters and non-ASCII text",
         {item("cd", "a b&c=d+e/f?g#h%i é")}, "cd=a%20b%26c%3Dd%2Be%2Ff%3Fg%23h%25i%20%C3%A9"},
        {"unreserved characters stay", {item("cd", "Az09-._~")}, "cd=Az09-._~"},
        {"an empty value is sent", {item("el", ""), item("ev", "0")}, "el=&ev=0"},
        {"absent values are dropped in place", {item("a", "1"), item("b", std::nullopt), item("c", "3")}, "a=1&c=3"},
        {"nothing with a value: no hit", {item("a", std::nullopt)}, std::nullopt},
        {"no items: no hit", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GAMeasurement::encode(c.items), c.expected);
    }
}

TEST_F(MeasurementProtocol, ALoneHitIsSentHalfASecondLaterAsOneLine) {
    GAMeasurement::track(Request::screen(QStringLiteral("workspace")));
    ASSERT_EQ(GAMeasurement::queuedHits().size(), 1);
    // A copy, because the queue is emptied before the hit is compared with the body and the log.
    const QString hit = GAMeasurement::queuedHits().front();
    EXPECT_EQ(decodeHit(hit), base() + Pairs({{"t", "screenview"}, {"cd", "workspace"}}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Queueing: " + hit);

    clock.advance(499ms);
    EXPECT_EQ(GAMeasurement::queuedHits().size(), 1) << "still waiting for company";
    // Reaches exactly 500 ms after the hit. Together with the check at 499 ms this pins the delay
    // from both sides.
    clock.advance(1ms);
    EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty());

    // The virtual clock only releases the batch; the request itself crosses a real socket and
    // needs the event loop to run.
    ASSERT_TRUE(receive(1));
    const LoopbackHttpServer::Request& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/batch");
    EXPECT_EQ(request.body, (hit + "\n").toUtf8());
    EXPECT_EQ(request.headers.count("cookie"), 0u);
    // The outcome depends on the server's answer, so it can come later than the recorded request
    // and needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !outcomes().empty(); }));
    EXPECT_EQ(outcomes(), std::vector<QString>{"Sent data:\n" + hit + "\n"});
}

TEST_F(MeasurementProtocol, CustomItemsEndTheHit) {
    // The arguments form two pairs of index and value: 3 with "x" becomes "cd3", 2 with 7 becomes
    // "cm2". They stay last in the hit, after the event's own items, whose absent label and value
    // are gone by then.
    const Custom custom(3, QStringLiteral("x"), 2, 7);
    GAMeasurement::track(Request::event("cat", "act"), &custom);
    ASSERT_EQ(GAMeasurement::queuedHits().size(), 1);
    EXPECT_EQ(decodeHit(GAMeasurement::queuedHits().front()),
              base() + Pairs({{"t", "event"}, {"ec", "cat"}, {"ea", "act"}, {"cd3", "x"}, {"cm2", "7"}}));
}

// Later hits do not push the send back: it stays due 500 ms after the first one. The loop leaves
// the clock at 14 × 30 = 420 ms, so 80 ms remain and the advance of 110 ms passes the due time.
TEST_F(MeasurementProtocol, FourteenHitsWithinHalfASecondGoTogether) {
    for (int i = 1; i <= 14; ++i) {
        trackNumbered(i, i);
        clock.advance(30ms); // the last at 390 ms
    }
    EXPECT_EQ(GAMeasurement::queuedHits().size(), 14);
    clock.advance(110ms); // 500 ms after the first
    EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty());
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(screenNames(server.requests()[0].body), numbered(1, 14));
}

// The fifteenth hit fills the batch, which goes out without any move of the clock. The half second
// that the first hit started still runs out later, at 500 ms.
TEST_F(MeasurementProtocol, TheFifteenthHitSendsAtOnceAndASixteenthStartsANewBatch) {
    trackNumbered(1, 14);
    EXPECT_EQ(GAMeasurement::queuedHits().size(), 14);
    trackNumbered(15, 15);
    EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty()) << "sent without waiting";
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(screenNames(server.requests()[0].body), numbered(1, 15));

    // The send scheduled by the first hit finds nothing to send.
    clock.advance(500ms);
    // Tracked at 500 ms, after the first send has run on an empty queue, so this batch is due at
    // 1000 ms.
    trackNumbered(16, 16);
    clock.advance(499ms);
    EXPECT_EQ(GAMeasurement::queuedHits().size(), 1) << "the new batch waits its own half second";
    clock.advance(1ms);
    ASSERT_TRUE(receive(2));
    EXPECT_EQ(screenNames(server.requests()[1].body), numbered(16, 16));
    ASSERT_TRUE(waitUntil([&] { return outcomes().size() >= 2; }));
    // Gives a third request, if one were on its way, the chance to arrive before the count is
    // checked.
    handlePendingEvents();
    EXPECT_EQ(server.requests().size(), 2u);
}

// Sending a full batch leaves the send scheduled by its first hit in place. The timeline is: 15
// hits go at 0 ms, two more arrive at 300 ms, and the old send takes them at 500 ms, 200 ms after
// they came instead of 500.
TEST_F(MeasurementProtocol, ASendScheduledBeforeAThresholdSendIsNotCancelled) {
    trackNumbered(1, 15); // sent at once; a send stays scheduled for 500 ms
    ASSERT_TRUE(receive(1));
    clock.advance(300ms);
    trackNumbered(16, 17); // a new batch, its own send due at 800 ms
    clock.advance(200ms);
    EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty()) << "the first send, still scheduled, took them at 500 ms";
    ASSERT_TRUE(receive(2));
    EXPECT_EQ(screenNames(server.requests()[1].body), numbered(16, 17));
    // Reaches 800 ms, when the second batch's own send runs; the queue is already empty, so no
    // third request may follow.
    clock.advance(300ms);
    ASSERT_TRUE(waitUntil([&] { return outcomes().size() >= 2; }));
    handlePendingEvents();
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(MeasurementProtocol, EachBatchOutcomeIsLoggedAndAFailedBatchIsDropped) {
    struct Case {
        int status;
        bool sent;
    };
    // Only 200 counts as sent. Even 204, a success in HTTP, is logged as an error with its number.
    const std::vector<Case> cases = {{200, true}, {204, false}, {404, false}, {500, false}, {503, false}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.answerWith(c.status);
        messages.clear();
        // The server keeps its records across the cases, so each case is measured by growth, not
        // by the total.
        const std::size_t before = server.requests().size();
        ++number;
        trackNumbered(number, number);
        // Must be read before the clock moves, because the send empties the queue and front()
        // needs an element.
        const QString hit = GAMeasurement::queuedHits().front();
        clock.advance(500ms);
        ASSERT_TRUE(waitUntil([&] { return !outcomes().empty(); }));
        EXPECT_EQ(outcomes(), std::vector<QString>{c.sent ? "Sent data:\n" + hit + "\n"
                                                          : QStringLiteral("Error: %1").arg(c.status)});
        // Not tried again.
        clock.advance(5s);
        handlePendingEvents();
        // One request more, even 5 seconds later on the clock: a batch that failed is neither sent
        // again nor put back in the queue.
        EXPECT_EQ(server.requests().size(), before + 1);
        EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty());
    }
}

TEST_F(MeasurementProtocol, AServerThatNeverAnswersTimesOut) {
    EXPECT_EQ(GAMeasurement::requestTimeout(), 20s) << "the time-out the program uses";
    // The time-out runs in real time, not on the virtual clock. The usual 20 s would outlast the 5
    // s that waitUntil() allows.
    GAMeasurement::setRequestTimeout(150ms);
    server.neverAnswer();
    trackNumbered(1, 1);
    clock.advance(500ms);
    ASSERT_TRUE(receive(1));
    ASSERT_TRUE(waitUntil([&] { return !outcomes().empty(); }));
    EXPECT_EQ(outcomes(), std::vector<QString>{QStringLiteral("Error: The request timed out.")});
}

// Tests share one process and the one measurement client: what one left on its way must not reach the next.
TEST_F(MeasurementProtocol, AResetEndsTheBatchOnItsWaySoItReportsToNoLaterHook) {
    GAMeasurement::setRequestTimeout(100ms);
    server.neverAnswer();
    trackNumbered(1, 1);
    clock.advance(500ms);
    // Makes sure the request is really under way, so that the reset below has something to end.
    ASSERT_TRUE(receive(1));
    GAMeasurement::reset();
    std::vector<QString> later;
    GAMeasurement::setLog([&later](const QString& message) { later.push_back(message); });
    // Well past the batch's own time-out, which would otherwise end it with an outcome. Nothing else may happen
    // meanwhile, so the wait has a timer of its own to end it.
    QEventLoop wait;
    // One second is ten times the batch's time-out of 100 ms, so an outcome that survived the
    // reset would have shown by then.
    QTimer::singleShot(1s, &wait, &QEventLoop::quit);
    wait.exec();
    // The text after << is evaluated only if the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(later.empty()) << later.front().toStdString();
    // The hook from before the reset must stay silent as well, not just the new one.
    EXPECT_TRUE(outcomes().empty());
}

TEST_F(MeasurementProtocol, ATransportFailureIsLoggedWithItsDescription) {
    // Gets a URL on which nobody listens: the server takes a free port and gives it up at the end
    // of the block, so connecting there fails.
    QUrl closed;
    {
        LoopbackHttpServer gone;
        closed = gone.url("/batch");
    }
    defaults->setValue(QString::fromLatin1(GAMeasurement::kBatchURLKey), closed.toString());
    trackNumbered(1, 1);
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return !outcomes().empty(); }));
    const QString outcome = outcomes().front();
    EXPECT_TRUE(outcome.startsWith(QLatin1String("Error: "))) << outcome.toStdString();
    bool numeric = false;
    // "Error: " has 7 characters, so this looks at the rest. For a status such as "404" the
    // conversion would succeed, and the test would fail.
    outcome.mid(7).toInt(&numeric);
    EXPECT_FALSE(numeric) << "a description, not a status: " << outcome.toStdString();
}

TEST_F(MeasurementProtocol, OnlyAnHttpsBatchURLOrALoopbackOneIsUsed) {
    struct Case {
        const char* url;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"https://collector.example.org/batch", true},
        {"http://127.0.0.1:8080/batch", true},
        {"http://localhost/batch", true},
        {"http://[::1]:9/batch", true},
        {"http://collector.example.org/batch", false},
        {"ftp://127.0.0.1/batch", false},
        {"https:///batch", false},
        {"not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(GAMeasurement::isUsableBatchURL(QUrl(QString::fromLatin1(c.url), QUrl::StrictMode)), c.usable);
    }

    defaults->setValue(QString::fromLatin1(GAMeasurement::kBatchURLKey),
                       QStringLiteral("http://collector.example.org/batch"));
    trackNumbered(1, 1);
    clock.advance(500ms);
    // The batch leaves the queue although it cannot be sent, so hits do not pile up behind a bad
    // setting.
    EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty()) << "the batch is dropped";
    // Checked without running the event loop: the URL is turned down during the send itself,
    // before any network traffic.
    EXPECT_EQ(outcomes(), std::vector<QString>{QStringLiteral(
                              "Error: the batch URL setting is not a usable https URL: http://collector.example.org/batch")});
}

TEST_F(MeasurementProtocol, ARedirectIsFollowedOnlyToAUsableBatchURL) {
    // Plain http to another host would carry the hits in the clear. Requests to hosts other than loopback ones go
    // through a proxy of the test's own, which records what reached it.
    LoopbackHttpServer proxy;
    // The application proxy applies to the whole process, so the earlier one is kept to be put
    // back.
    const QNetworkProxy previousProxy = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                     quint16(proxy.url().port())));
    // Restores the proxy on every way out, including the early return of a failed ASSERT. Being
    // declared after the `proxy` server, it is destroyed first, so the setting is gone before that
    // server is.
    struct RestoreProxy {
        QNetworkProxy proxy;
        ~RestoreProxy() { QNetworkProxy::setApplicationProxy(proxy); }
    } restoreProxy{previousProxy};

    const QUrl elsewhere(QStringLiteral("http://collector.example.org/batch"));
    // Guards the premise of the test: if this URL were usable, following the redirect would be
    // right.
    ASSERT_FALSE(GAMeasurement::isUsableBatchURL(elsewhere));
    server.redirectNext(elsewhere);
    trackNumbered(1, 1);
    clock.advance(500ms);
    ASSERT_TRUE(receive(1));
    ASSERT_TRUE(waitUntil([&] { return !outcomes().empty(); }));
    // Lets a request that was wrongly sent on reach the proxy, since an empty list would otherwise
    // prove little.
    handlePendingEvents();
    EXPECT_TRUE(proxy.requests().empty()) << "sent on to " << proxy.requests().front().target.toStdString();
    EXPECT_EQ(outcomes(), std::vector<QString>{QStringLiteral(
                              "Error: redirected to a URL that is not a usable batch URL: "
                              "http://collector.example.org/batch")});

    // A redirect to a usable URL is followed, the batch going along.
    LoopbackHttpServer moved;
    messages.clear();
    // The first redirect was used up by the first batch, so the second needs its own. A 307 keeps
    // the method and the body, which is why the new server can be expected to receive the same
    // hit.
    server.redirectNext(moved.url("/batch"));
    trackNumbered(2, 2);
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return moved.requests().size() >= 1; }));
    EXPECT_EQ(screenNames(moved.requests()[0].body), numbered(2, 2));
    ASSERT_TRUE(waitUntil([&] { return !outcomes().empty(); }));
    EXPECT_TRUE(outcomes().front().startsWith(QLatin1String("Sent data:"))) << outcomes().front().toStdString();
}

TEST_F(MeasurementProtocol, TheBatchURLSettingDefaultsToAPlaceholderHttpsURL) {
    // A separate settings file, so that only the registered defaults show and nothing the fixture
    // has set.
    platform::UserDefaults fresh(folder_.filePath(QStringLiteral("other.conf")));
    GAMeasurement::registerDefaults(fresh);
    const QUrl url(fresh.value(QString::fromLatin1(GAMeasurement::kBatchURLKey)).toString());
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/batch"));
    // The top-level domain "invalid" is reserved and never resolves, so hits cannot leave the
    // machine until a real URL is set.
    EXPECT_TRUE(url.host().endsWith(QLatin1String(".invalid"))) << "a placeholder never reaches anyone";
    EXPECT_TRUE(GAMeasurement::isUsableBatchURL(url));

    // With the stored value removed, batchURL() has to fall back to the built-in default.
    defaults->removeObject(QString::fromLatin1(GAMeasurement::kBatchURLKey));
    EXPECT_EQ(GAMeasurement::batchURL(), QUrl(QString::fromLatin1(GAMeasurement::kDefaultBatchURL)));
}

TEST_F(MeasurementProtocol, NothingIsQueuedOrSentWithoutATrackingIdentifier) {
    // The null entry stands for no base items at all, the empty string for base items with an
    // empty tracking identifier. Both must turn tracking off.
    for (const char* tid : std::initializer_list<const char*>{"", nullptr}) {
        SCOPED_TRACE(tid ? "empty" : "no base items");
        if (tid)
            setUpBase(QString::fromLatin1(tid));
        else
            GAMeasurement::setDefaultValues(std::nullopt);
        messages.clear();
        // Twenty hits are more than the fifteen that fill a batch, so this covers the immediate
        // send; the 2 seconds below cover the delayed one.
        trackNumbered(1, 20);
        GAMeasurement::track(GAMeasurement::Request::exception("x"));
        EXPECT_TRUE(GAMeasurement::queuedHits().isEmpty());
        EXPECT_TRUE(messages.empty()) << "nothing is even queued";
        clock.advance(2s);
        handlePendingEvents();
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(MeasurementProtocol, WithoutALogHookNothingIsLogged) {
    GAMeasurement::setLog({});
    // An answer of 404 would be logged as an error if a hook were set, so there is something to
    // keep silent about.
    server.answerWith(404);
    trackNumbered(1, 1);
    clock.advance(500ms);
    ASSERT_TRUE(receive(1));
    // Without a hook there is no outcome to wait for, so the answer only gets a few rounds of the
    // event loop.
    handlePendingEvents();
    EXPECT_TRUE(messages.empty());
    // The message must not turn up in the general log either when the hook is missing.
    EXPECT_TRUE(sink()->lines().empty());
}

// Answers every request with `size` bytes of body, with or without announcing the length, written a piece at a
// time as the connection takes them: however large the answer, the server holds little of it. Counts what it wrote.
class StreamingAnswerServer final : public QObject {
public:
    StreamingAnswerServer(qint64 size, bool announceLength) : size_(size), announce_(announceLength) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/batch").arg(server_.serverPort())); }
    // Counts the bytes handed to the sockets, which can be more than the client has taken from
    // them.
    qint64 written() const { return written_; }

private:
    // With feed() adding a piece only while less than 4 × 64 = 256 KiB wait, a socket never holds
    // 320 KiB or more.
    static constexpr qint64 kPiece = 64 * 1024;

    // Waits for one whole request on the socket, then streams the answer. The state lives in
    // shared pointers because the handlers run long after this call has returned.
    void serve(QTcpSocket* socket) {
        socket->setParent(this);
        auto request = std::make_shared<QByteArray>();
        auto remaining = std::make_shared<qint64>(-1); // -1 until the request has been read
        // Tops up the socket and is called again each time some bytes have gone out, so the answer
        // moves at the client's pace. While `remaining` is -1 neither condition holds and it does
        // nothing.
        const auto feed = [this, socket, remaining] {
            while (*remaining > 0 && socket->bytesToWrite() < 4 * kPiece) {
                // The last piece may be shorter: 1 MiB and a byte makes 16 full pieces and one of
                // a single byte.
                const qint64 piece = std::min(kPiece, *remaining);
                socket->write(QByteArray(piece, 'x'));
                *remaining -= piece;
                written_ += piece;
            }
            // Closes only when all bytes are produced and written. If no length was announced,
            // this close is what tells the client that the answer is complete.
            if (*remaining == 0 && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, remaining, feed] {
            *request += socket->readAll();
            const qsizetype headerEnd = request->indexOf("\r\n\r\n");
            // Once the answer has begun, `remaining` is 0 or more and further input is ignored;
            // starting again would mix a second answer into the first.
            if (*remaining >= 0 || headerEnd < 0)
                return;
            qint64 length = 0;
            for (const QByteArray& line : request->left(headerEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (request->size() < headerEnd + 4 + length)
                return;
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
            if (announce_)
                head += "Content-Length: " + QByteArray::number(size_) + "\r\n";
            // The added line break makes the blank line that ends the headers; it has to go out
            // before feed() writes any body.
            socket->write(head + "\r\n");
            *remaining = size_;
            feed();
        });
    }

    QTcpServer server_;
    const qint64 size_;
    const bool announce_;
    qint64 written_ = 0;
};

// Each size comes with and without a Content-Length, as a client can reject an announced answer
// from its headers but has to count the bytes of an unannounced one. The sizes sit on the limit,
// one byte above it and far above it.
TEST_F(MeasurementProtocol, TheCollectorsAnswerIsReadUpTo1MiBAndALargerOneIsAnErrorThatStopsTheTransfer) {
    constexpr qint64 kMiB = 1024 * 1024;
    struct Case {
        const char* what;
        qint64 size;
        bool announced;
        bool sent;
    };
    const Case cases[] = {
        {"1 MiB, announced", kMiB, true, true},
        {"1 MiB, not announced", kMiB, false, true},
        {"a byte more, announced", kMiB + 1, true, false},
        {"a byte more, not announced", kMiB + 1, false, false},
        {"64 MiB, announced", 64 * kMiB, true, false},
        {"64 MiB, not announced", 64 * kMiB, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamingAnswerServer collector(c.size, c.announced);
        // Set for each case, as every collector listens on a port of its own.
        defaults->setValue(QString::fromLatin1(GAMeasurement::kBatchURLKey), collector.url().toString());
        messages.clear();
        trackNumbered(1, int(GAMeasurement::kBatchLimit)); // a full batch goes at once
        ASSERT_TRUE(waitUntil([&] { return !outcomes().empty(); }, 30s));
        ASSERT_EQ(outcomes().size(), 1u);
        if (c.sent) {
            EXPECT_TRUE(outcomes().front().startsWith(QLatin1String("Sent data:\n")))
                << outcomes().front().toStdString();
        } else {
            EXPECT_EQ(outcomes().front(), "Error: the collector's answer is larger than 1048576 bytes.");
            // Given up near the limit: what the connection's buffers took, not the whole answer.
            EXPECT_LT(collector.written(), 16 * kMiB);
        }
    }
}

TEST_F(MeasurementProtocol, ALargeAnswerLeavesTheSendersPeakMemoryWhereItWas) {
    // The peak of a process of its own: 128 MiB kept would show whatever this process did before.
    StreamingAnswerServer collector(128 * 1024 * 1024, false);
    QProcess peak;
    peak.start(QStringLiteral(MBW_ANSWER_PEAK_PROGRAM), {collector.url().toString()});
    ASSERT_TRUE(peak.waitForStarted(10000));
    // The collector runs on this thread's event loop, so the wait must keep that loop going.
    // Blocking until the process ends would leave its request unanswered.
    ASSERT_TRUE(waitUntil([&] { return peak.state() == QProcess::NotRunning; }, 60s)) << "no outcome in time";
    const QList<QByteArray> output = peak.readAllStandardOutput().split('\n');
    // The program prints the outcome on the first line and the rise of its peak memory in KiB on
    // the second; both are needed below.
    ASSERT_GE(output.size(), 2) << peak.readAllStandardError().toStdString();
    EXPECT_EQ(output[0], "Error: the collector's answer is larger than 1048576 bytes.");
    const long growthKilobytes = output[1].toLong();
    // 32 × 1024 KiB is 32 MiB, a quarter of the answer: room for ordinary buffers, but too little
    // if the whole 128 MiB were kept.
    EXPECT_LT(growthKilobytes, 32 * 1024) << "the peak rose by " << growthKilobytes << " KiB";
}

} // namespace
} // namespace mbw::testing
