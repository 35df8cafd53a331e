/*
 * Drives a WebViewStore with pages served from a loopback HTTP server or set from memory, and
 * checks what the store lets through. What a page posts to window.webkit.messageHandlers.mbw comes
 * out of messages() into `received`, and what the store logs goes into `lines`; most tests compare
 * these two vectors. Pages run asynchronously, so a test starts something, runs the Qt event loop
 * in waitFor until the expected entry is there, and only then compares exact contents. The browser
 * profile is shared by the suite, while the store, its subscription and the server are new for
 * each test.
 */
#include "MBWShared2/Views/WebView.h"
#include "MBWShared2/Views/WebViewStore.h"
#include "MBWShared2/Views/tests/DialogWatcher.h"
#include "testing/LoopbackHttpServer.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QVariantList>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// Readable failures: a QVariant as its JSON-like text.
void PrintTo(const QVariant& value, std::ostream* out) {
    *out << value.typeName() << ' ' << value.toString().left(80).toStdString();
}

using mbw::WebViewStore;
using testing_support::LoopbackHttpServer;
using Navigation = WebViewStore::Navigation;

namespace {

constexpr int kWaitMs = 60000; // far above a load here, for a loaded machine: a wait ends on its condition

class WebViewStoreTest : public ::testing::Test {
protected:
    // The profile is a child of qApp, so a QApplication must exist before the suite starts. It has
    // to outlive the pages that use it, which is why it belongs to the suite and not to a single
    // test; the null check keeps the first one if the suite is set up again.
    static void SetUpTestSuite() {
        // Off the record: nothing of the tests' pages is kept on disk.
        if (!profile)
            profile = new QWebEngineProfile(qApp);
    }

    void SetUp() override {
        server.answerWith(404); // a path with no route is not found
        // Both callbacks write into vectors of the fixture, so the store must be gone before those
        // vectors are; TearDown sees to that.
        store = std::make_unique<WebViewStore>(profile, [this](const std::string& line) { lines.push_back(line); });
        subscription = store->messages().sink([this](const QVariant& body) { received.push_back(body); });
    }
    // Members are destroyed in reverse order of declaration, so `lines` and `received` would go
    // before the store. Dropping the store here means that anything it still reports while closing
    // lands in live vectors. A test may already have done both steps itself, so they have to work
    // a second time.
    void TearDown() override {
        subscription.cancel();
        store.reset();
    }

    QWebEnginePage* page() const { return store->webView()->page(); }

    // Runs `start` and waits for the load it begins; true when the load succeeded.
    bool loaded(const std::function<void()>& start) {
        // The spy is connected before `start` runs, so even a load that finishes at once is
        // counted.
        QSignalSpy finished(page(), &QWebEnginePage::loadFinished);
        start();
        // A timeout returns false just like a failed load, but it also records a test failure. A
        // test that expects a load to fail therefore can't pass because nothing happened.
        if (!waitFor([&] { return !finished.isEmpty(); })) {
            ADD_FAILURE() << "the load did not finish";
            return false;
        }
        // Only the first loadFinished counts; its single argument is the success flag.
        return finished.first().at(0).toBool();
    }
    // Returning from here says only that the load ended. Messages posted by the page travel
    // separately and need a waitForMessages of their own.
    bool load(const QUrl& url) {
        return loaded([&] { store->webView()->load(url); });
    }
    bool setHtml(const QString& html, const QUrl& base) {
        return loaded([&] { store->webView()->setHtml(html, base); });
    }
    // Returns before the script has run and drops its result, so callers wait for an effect of the
    // script: a message, a line or a signal.
    void runScript(const QString& script) { page()->runJavaScript(script); }

    // Runs the event loop until `condition` holds, for at most kWaitMs. The engine's own work is driven by the Qt
    // event loop, so the wait keeps a loop running (a sleep between rounds of events would slow every step).
    static bool waitFor(const std::function<bool()>& condition) {
        // When the condition already holds, no event is processed at all.
        if (condition())
            return true;
        QEventLoop loop;
        QTimer check;
        // The condition is polled from inside the loop, so it may look at any state and needs no
        // signal of its own.
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (condition())
                loop.quit();
        });
        // The loop is the context object of this timer, so a wait that ends early takes its
        // pending timeout with it and no later wait is cut short.
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        check.start(5);
        loop.exec();
        // Asked once more, because the loop ends in the same way on success and on timeout.
        return condition();
    }
    // Waits for at least `count` messages and returns as soon as they are there. Tests that allow
    // no extra ones compare the size or the whole vector afterwards.
    bool waitForMessages(std::size_t count) {
        return waitFor([&] { return received.size() >= count; });
    }
    // rfind with position 0 can match only at the start of the line, so a prefix that turns up
    // later in a line is not counted.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        return found;
    }
    bool waitForLine(const std::string& prefix, std::size_t count = 1) {
        return waitFor([&] { return linesStartingWith(prefix).size() >= count; });
    }
    bool anyLineContains(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // Made once in SetUpTestSuite and used by the store of each test.
    static inline QWebEngineProfile* profile = nullptr;
    std::unique_ptr<WebViewStore> store;
    platform::AnyCancellable subscription;
    // Message bodies in order of arrival.
    std::vector<QVariant> received;
    // What the store reported through its log callback, one entry a call.
    std::vector<std::string> lines;
    LoopbackHttpServer server;
};

// The script comes after the body, so the elements of `body` exist when it runs. It runs while the
// page is being parsed, which means a page can post before its load has finished. Nothing is
// escaped: title, script and body must already be valid where they are put.
QByteArray document(const char* title, const QByteArray& script, const QByteArray& body = {}) {
    return "<!doctype html><html><head><title>" + QByteArray(title) + "</title></head><body>" + body +
           "<script>" + script + "</script></body></html>";
}

TEST_F(WebViewStoreTest, PostedValuesArriveOnMessagesWithTheirTypesAndBodiesAreNeverWritten) {
    // One post for each kind of value: string, nested object, array, fraction, boolean and null.
    const QByteArray script = "var handler = window.webkit.messageHandlers.mbw;"
                              "handler.postMessage('hello page');"
                              "handler.postMessage({name: 'secret name', count: 2, nested: {list: [1, 'two', true, null]}});"
                              "handler.postMessage([1, 2]);"
                              "handler.postMessage(2.5);"
                              "handler.postMessage(true);"
                              "handler.postMessage(null);";
    // HTML from memory takes its origin from the base URL.
    ASSERT_TRUE(setHtml(QString::fromUtf8(document("post", script)), server.url("/")));
    ASSERT_TRUE(waitForMessages(6));
    // The wait accepts more than six, so the exact count is checked separately before the entries
    // are indexed.
    ASSERT_EQ(received.size(), 6u);

    EXPECT_EQ(received[0], QVariant(QStringLiteral("hello page")));
    ASSERT_EQ(received[1].typeId(), QMetaType::QVariantMap);
    const QVariantMap object = received[1].toMap();
    EXPECT_EQ(object.value("name"), QVariant(QStringLiteral("secret name")));
    EXPECT_EQ(object.value("count").toDouble(), 2.0);
    // A null inside a list must keep its place as a null variant, so that the elements after it
    // would not move.
    EXPECT_EQ(object.value("nested").toMap().value("list").toList(),
              (QVariantList{1.0, QStringLiteral("two"), true, QVariant::fromValue(nullptr)}));
    EXPECT_EQ(received[2].toList(), (QVariantList{1.0, 2.0}));
    EXPECT_EQ(received[3], QVariant(2.5));
    EXPECT_EQ(received[4], QVariant(true));
    EXPECT_TRUE(received[5].isNull());

    const auto got = linesStartingWith("Got msg from page: ");
    ASSERT_EQ(got.size(), 6u);
    // The size is that of the JSON text: 10 characters of "hello page" and two quotes make 12
    // bytes.
    EXPECT_EQ(got[0], "Got msg from page: string, 12 bytes");
    // For the object only the kind is fixed; its byte count is left open.
    EXPECT_EQ(got[1].rfind("Got msg from page: object, ", 0), 0u);
    // The log may tell the kind and size of a message but nothing of its content.
    EXPECT_FALSE(anyLineContains("hello page"));
    EXPECT_FALSE(anyLineContains("secret name"));
}

// Two frames try to reach the handler, one of the page's own origin and one sandboxed. Each then
// sends 'tried' to its parent by ordinary window messaging, and the main frame posts when its
// counter reaches 2. A single received value, the main frame's, shows that the attempts before it
// came to nothing.
TEST_F(WebViewStoreTest, SubFramesCannotPost) {
    // The main frame posts once both sub-frames have made their attempts.
    const QByteArray main = "var tried = 0;"
                            "window.addEventListener('message', function (event) {"
                            "  if (event.data === 'tried' && ++tried === 2)"
                            "    window.webkit.messageHandlers.mbw.postMessage('main frame');"
                            "});";
    // Each attempt has a try block of its own, so an object that doesn't exist in the frame stops
    // neither the next attempt nor the final 'tried'. The text uses single quotes only, because it
    // is also placed inside the double-quoted srcdoc attribute below.
    const QByteArray attempts = "try { window.webkit.messageHandlers.mbw.postMessage('own handler'); } catch (e) {}"
                                "try { qt.webChannelTransport.send('{}'); } catch (e) {}";
    // A frame of the page's own origin can run code in the main frame anyway (the browser's rule); a frame of
    // another origin cannot reach the main frame's handler either.
    const QByteArray frames =
        "<iframe src=\"/same-origin-frame\"></iframe>"
        "<iframe sandbox=\"allow-scripts\" srcdoc=\"<script>" + attempts +
        "try { parent.webkit.messageHandlers.mbw.postMessage('through parent'); } catch (e) {}"
        "parent.postMessage('tried', '*');</script>\"></iframe>";
    // Without allow-same-origin the sandboxed frame gets an opaque origin, so reaching into
    // `parent` throws there, while postMessage with the target '*' still works.
    server.route("/frames", document("frames", main, frames));
    server.route("/same-origin-frame", document("frame", attempts + "parent.postMessage('tried', '*');"));

    ASSERT_TRUE(load(server.url("/frames")));
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(received, std::vector<QVariant>{QVariant(QStringLiteral("main frame"))});
}

// What a frame with a channel transport of its own, but without the main frame's handler, could send: the raw
// channel protocol (ask for the objects, call "post" directly). The store refuses it.
TEST_F(WebViewStoreTest, CallsThatBypassTheMainFramesHandlerAreRefused) {
    // The script puts itself in front of the channel's message handler. Answers other than the one
    // to its own request 424242 are passed on, so the page's regular handler keeps working. From
    // its own answer it looks up the index of "post" in the method list, calls it directly with a
    // made-up key, and then posts 'genuine' in the normal way.
    const QByteArray script =
        "var transport = qt.webChannelTransport;"
        "var previous = transport.onmessage;"
        "transport.onmessage = function (message) {"
        "  var data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;"
        "  if (data.id !== 424242) { if (previous) previous(message); return; }"
        "  var post = data.data.mbw.methods.filter(function (m) { return m[0] === 'post'; })[0][1];"
        "  transport.send(JSON.stringify({type: 6, object: 'mbw', method: post, id: 424243,"
        "                                 args: ['guessed key', JSON.stringify('forged')]}));"
        "  window.webkit.messageHandlers.mbw.postMessage('genuine');"
        "};"
        "transport.send(JSON.stringify({type: 3, id: 424242}));";
    server.route("/raw", document("raw", script));
    ASSERT_TRUE(load(server.url("/raw")));
    ASSERT_TRUE(waitForMessages(1));
    // 'genuine' is sent after the forged call, so once it has arrived the forged one has had its
    // turn and is missing from the list.
    EXPECT_EQ(received, std::vector<QVariant>{QVariant(QStringLiteral("genuine"))});
    EXPECT_EQ(linesStartingWith("Refused msg from page: it did not come through the main frame's handler").size(), 1u);
}

// The message over the limit stands between two that are accepted. The arrival of 'after' thus
// shows both that the big one has been dealt with and that dropping it doesn't stop later posts.
TEST_F(WebViewStoreTest, MessagesOverTheLimitAreDroppedUnwritten) {
    // 65534 characters and two quotes: exactly the limit; one more is over it.
    const QByteArray script = "var handler = window.webkit.messageHandlers.mbw;"
                              "handler.postMessage('a'.repeat(65534));"
                              "handler.postMessage('b'.repeat(65535));"
                              "handler.postMessage('after');";
    server.route("/big", document("big", script));
    ASSERT_TRUE(load(server.url("/big")));
    ASSERT_TRUE(waitForMessages(2));

    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].toString(), QString(65534, QLatin1Char('a')));
    EXPECT_EQ(received[1], QVariant(QStringLiteral("after")));
    EXPECT_EQ(linesStartingWith("Dropped msg from page: ").size(), 1u);
    // The dropped text is 65535 characters long, so a line below 200 can't contain it. The failure
    // text is cut to 80 characters for the same reason.
    for (const auto& line : lines)
        EXPECT_LT(line.size(), 200u) << line.substr(0, 80);
}

TEST_F(WebViewStoreTest, OnlyTheOriginTheHolderLoadedMayPost) {
    // A second server on the same machine has another port, and a different port is enough to make
    // a different origin.
    LoopbackHttpServer other;
    other.answerWith(404);
    server.route("/start", document("start", "window.webkit.messageHandlers.mbw.postMessage('from A');"));
    server.route("/again", document("again", "window.webkit.messageHandlers.mbw.postMessage('A again');"));
    other.route("/page", document("other", "window.webkit.messageHandlers.mbw.postMessage('from B');"));

    // This load goes through the store's view, which makes the first server's origin the one that
    // may post.
    ASSERT_TRUE(load(server.url("/start")));
    ASSERT_TRUE(waitForMessages(1));

    // The page takes itself elsewhere: what it posts there is refused.
    runScript("location.href = '" + other.url("/page").toString() + "';");
    // The refusal names the origin that posted. Waiting for it proves that the post was made and
    // turned away, rather than not sent yet.
    ASSERT_TRUE(waitForLine("Refused msg from page: " + other.origin().toStdString()));
    EXPECT_FALSE(anyLineContains("from B"));

    // Back on the loaded origin, by the page's own doing: accepted again.
    runScript("location.href = '" + server.url("/again").toString() + "';");
    ASSERT_TRUE(waitForMessages(2));
    // The whole list is compared, so a 'from B' let through in between would show up here.
    EXPECT_EQ(received, (std::vector<QVariant>{QStringLiteral("from A"), QStringLiteral("A again")}));

    // The holder loads the other origin itself: now that one may post.
    ASSERT_TRUE(load(other.url("/page")));
    ASSERT_TRUE(waitForMessages(3));
    EXPECT_EQ(received.back(), QVariant(QStringLiteral("from B")));
}

// Records announcements and values in one list, in the order they come, and then walks it in
// pairs. The expected shape is the current value first, followed by any number of announcement and
// value pairs.
TEST_F(WebViewStoreTest, WillChangeComesBeforeEachNavigationChange) {
    server.route("/one", document("One", ""));
    server.route("/two", document("Two", ""));

    // Each will-change records what the store said at that moment; each value, what it says after.
    struct Event {
        bool willChange;
        Navigation navigation;
    };
    std::vector<Event> events;
    // The values are subscribed to first, so that the current value becomes entry 0 and serves as
    // the "before" of the first pair.
    auto values = store->navigationChanges().sink([&](const Navigation& n) { events.push_back({false, n}); });
    auto willChanges =
        store->objectWillChange().sink([&](const platform::Unit&) { events.push_back({true, store->navigation()}); });

    ASSERT_TRUE(load(server.url("/one")));
    ASSERT_TRUE(load(server.url("/two")));

    ASSERT_GE(events.size(), 3u);
    ASSERT_FALSE(events.front().willChange); // the current value, on subscribing
    // One initial value and k pairs make 1 + 2k entries, an odd number. This also keeps events[i +
    // 1] in range in the loop below.
    ASSERT_EQ(events.size() % 2, 1u);
    std::set<std::string> changed;
    // With five entries i takes the values 1 and 3: entry i is the announcement, i - 1 the value
    // before it and i + 1 the value after it.
    for (std::size_t i = 1; i < events.size(); i += 2) {
        const Navigation& before = events[i - 1].navigation;
        ASSERT_TRUE(events[i].willChange) << i;
        // During the announcement the store must still answer with the old state, so that a
        // listener can compare old and new.
        EXPECT_EQ(events[i].navigation, before) << "told before the change, at " << i;
        ASSERT_FALSE(events[i + 1].willChange) << i + 1;
        const Navigation& after = events[i + 1].navigation;
        EXPECT_NE(after, before) << "no announcement without a change, at " << i;
        if (after.title != before.title)
            changed.insert("title");
        if (after.url != before.url)
            changed.insert("url");
        if (after.isLoading != before.isLoading)
            changed.insert("isLoading");
        if (after.estimatedProgress != before.estimatedProgress)
            changed.insert("estimatedProgress");
        if (after.canGoBack != before.canGoBack)
            changed.insert("canGoBack");
    }
    // Two loads in a row must change each of these at least once; canGoBack changes because the
    // second page leaves the first in the history.
    EXPECT_EQ(changed, (std::set<std::string>{"title", "url", "isLoading", "estimatedProgress", "canGoBack"}));

    const Navigation now = store->navigation();
    // The last value delivered and the store's own answer must agree, so a subscriber is never
    // left with an outdated state.
    EXPECT_EQ(now, events.back().navigation);
    EXPECT_EQ(now.title, QStringLiteral("Two"));
    EXPECT_EQ(now.url, server.url("/two"));
    EXPECT_FALSE(now.isLoading);
    EXPECT_EQ(now.estimatedProgress, 1.0);
    EXPECT_TRUE(now.canGoBack);
    EXPECT_FALSE(now.canGoForward);
    EXPECT_FALSE(now.hasOnlySecureContent);
}

TEST_F(WebViewStoreTest, FailingLoadsAndRedirectsAreReported) {
    // Listening without a port number lets the system pick a free one. Once the server is closed
    // nothing listens there, so a connection to that port is refused at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/gone").arg(closed.serverPort()));
    closed.close();
    const std::string refusedText = refused.toString().toStdString();

    EXPECT_FALSE(load(refused));
    EXPECT_EQ(linesStartingWith("Start nav: " + refusedText).size(), 1u);
    const auto failed = linesStartingWith("Failed nav: " + refusedText + ", error: ");
    ASSERT_EQ(failed.size(), 1u);
    // Only the engine's name for the error is looked for; the wording around it is left open.
    EXPECT_NE(failed[0].find("CONNECTION_REFUSED"), std::string::npos) << failed[0];

    // The server's own error document arrives, then the load fails.
    server.route("/broken", LoopbackHttpServer::Response{500, "<p>broken</p>"});
    EXPECT_FALSE(load(server.url("/broken")));
    EXPECT_EQ(linesStartingWith("Error loading view: HTTP status 500 for " + server.url("/broken").toString().toStdString())
                  .size(),
              1u);

    // The fields are status, body, content type and redirect target.
    server.route("/moved", LoopbackHttpServer::Response{302, {}, "text/html", "/target"});
    server.route("/target", document("Target", ""));
    EXPECT_TRUE(load(server.url("/moved")));
    // The line carries the address redirected to, not /moved, which was asked for.
    EXPECT_EQ(linesStartingWith("Received redirect: " + server.url("/target").toString().toStdString()).size(), 1u);
    EXPECT_EQ(store->navigation().title, QStringLiteral("Target"));

    // None of these pages posts anything, so load errors must stay in the log and not appear as
    // messages.
    EXPECT_TRUE(received.empty());
}

TEST_F(WebViewStoreTest, PagesGetNoNewWindows) {
    server.route("/links", document("links", "", "<a id=\"link\" href=\"/popup-link\" target=\"_blank\">new</a>"));
    ASSERT_TRUE(load(server.url("/links")));
    // Counted after the page is up, so only windows opened by the two requests below can change
    // the number.
    const auto windowsBefore = QApplication::topLevelWidgets().size();

    // Covers both ways a page can ask for a window: a link with target _blank and window.open.
    runScript("document.getElementById('link').click(); window.open('/popup-open');");
    ASSERT_TRUE(waitForLine("Refused new window for: ", 2));
    EXPECT_EQ(linesStartingWith("Refused new window for: " + server.url("/popup-link").toString().toStdString()).size(),
              1u);
    EXPECT_EQ(linesStartingWith("Refused new window for: " + server.url("/popup-open").toString().toStdString()).size(),
              1u);

    // A round trip through the page, so that anything the requests started has had its turn.
    QSignalSpy done(page(), &QWebEnginePage::titleChanged);
    runScript("document.title = 'checked';");
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));

    // Refusing means that the addresses aren't fetched either, neither in a new window nor in the
    // current one.
    EXPECT_FALSE(server.requestedPaths().contains("/popup-link"));
    EXPECT_FALSE(server.requestedPaths().contains("/popup-open"));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
    EXPECT_EQ(store->navigation().url, server.url("/links"));
}

TEST_F(WebViewStoreTest, APageAskingForDialogsInALoopGetsThemAnsweredWithoutAnyAndEachKindIsReportedOnce) {
    constexpr int kRounds = 20;
    server.route("/dialogs", testing_support::pageAskingForDialogs(kRounds, "/answers"));
    // Made before the load, so that it is watching when the page asks for its first dialog.
    testing_support::DialogWatcher dialogs;
    // Uses the view directly instead of load(): the sign that the page is through is its request
    // for /answers with both counts, here confirms=20 and prompts=20, not the end of the load.
    store->webView()->load(server.url("/dialogs"));
    const QByteArray expected = "/answers?confirms=" + QByteArray::number(kRounds) +
                                "&prompts=" + QByteArray::number(kRounds);
    ASSERT_TRUE(waitFor([&] { return server.requestedPaths().contains(expected); }))
        << "the page did not report its answers";
    EXPECT_EQ(dialogs.seen(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (const char* kind : {"alert", "confirm", "prompt"}) {
        SCOPED_TRACE(kind);
        const auto reported = linesStartingWith(std::string("Answered ") + kind + " of page " +
                                                server.origin().toStdString() + " without a dialog");
        // Twenty rounds of each kind still give one line for each, so a page can't flood the log
        // by asking in a loop.
        EXPECT_EQ(reported.size(), 1u);
    }
    // The page's own text never reaches the lines.
    EXPECT_FALSE(anyLineContains("typed"));
    EXPECT_FALSE(anyLineContains("alert 0"));
}

TEST_F(WebViewStoreTest, WebViewShowsTheStoresOwnViewAndHandsItBack) {
    QWebEngineView* const view = store->webView();
    {
        // While shown, the store's view is a child of this widget. Qt deletes children with their
        // parent, so the widget has to release the view before it is destroyed at the end of this
        // block.
        mbw::WebView shown(view);
        shown.resize(320, 200);
        shown.show();
        EXPECT_EQ(view->parentWidget(), &shown);
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(shown.findChildren<QWebEngineView*>().size(), 1);
    }
    // The same view must come back without a parent and hidden; if it kept its visible state it
    // would be left as a window of its own.
    EXPECT_EQ(store->webView(), view);
    EXPECT_EQ(view->parentWidget(), nullptr);
    EXPECT_FALSE(view->isVisible());

    // Still the store's working view.
    ASSERT_TRUE(setHtml(QString::fromUtf8(document("after", "window.webkit.messageHandlers.mbw.postMessage('still here');")),
                        server.url("/")));
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(received[0], QVariant(QStringLiteral("still here")));

    // The store may also go first.
    auto shownAgain = std::make_unique<mbw::WebView>(store->webView());
    // From here on the order is turned round: the store and its view go while the widget still
    // exists.
    subscription.cancel();
    store.reset();
    // The widget must notice that the view is gone and answer null, and destroying it afterwards
    // must not touch the old view.
    EXPECT_EQ(shownAgain->webView(), nullptr);
    shownAgain.reset();
}

} // namespace
