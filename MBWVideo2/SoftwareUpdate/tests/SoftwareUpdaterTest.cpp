#include "UpdateFixture.h"

#include <QDateTime>

using namespace std::chrono_literals;

namespace mbw::testing {
namespace {

class UpdateCheck : public UpdateFixture {};

// One check against the loopback feed per row: what the server answers, which kind of check, and what the log
// and the user see.
TEST_F(UpdateCheck, AFeedOnLoopbackIsReadAndItsOutcomeLoggedAndShown) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Response response;
        bool interactive;
        std::vector<QString> logged;
        std::optional<QString> alertTitle; // none: nothing shown
        const char* alertContains = "";
    };
    const QString loaded = QStringLiteral("Updater finished loading: \"Ovelta Vidmixer\"");
    const QString newer = QStringLiteral("item: Update, ver: 2.1, version: 2.1.0, Mon, 07 Dec 2026 10:00:00 +0000");
    const QString equal = QStringLiteral("item: Update, ver: 2.0, version: 2.0.0, Mon, 07 Dec 2026 10:00:00 +0000");
    const std::vector<Case> cases = {
        {"newer, interactive",
         {200, feedWith({item("2.0.0", "2.0"), item("2.1.0", "2.1")}), "application/rss+xml"},
         true,
         {loaded, equal, newer, QStringLiteral("Updater found valid update")},
         QStringLiteral("A new version of Ovelta Vidmixer is available"),
         "Version 2.1 is available; you have 2.0.0. Install it with your system's package manager.\n\n"
         "More about it: https://vidmixer.example/get"},
        {"newer, background: still shown",
         {200, feedWith({item("2.1.0", "2.1")}), "application/rss+xml"},
         false,
         {loaded, newer, QStringLiteral("Updater found valid update")},
         QStringLiteral("A new version of Ovelta Vidmixer is available")},
        {"equal, interactive",
         {200, feedWith({item("2.0.0", "2.0")}), "application/rss+xml"},
         true,
         {loaded, equal, QStringLiteral("Did not find an update")},
         QStringLiteral("You're up to date!"),
         "Ovelta Vidmixer 2.0.0 is the newest version available."},
        {"equal, background: silent",
         {200, feedWith({item("2.0.0", "2.0")}), "application/rss+xml"},
         false,
         {loaded, equal, QStringLiteral("Did not find an update")},
         std::nullopt},
        {"malformed, interactive",
         {200, "<rss><channel><item>", "application/rss+xml"},
         true,
         {QStringLiteral("Failed to apply update. Aborted with: The update feed is malformed: Premature end of "
                         "document. (line 1)")},
         QStringLiteral("Update check failed"),
         "The update feed is malformed"},
        {"malformed, background: silent",
         {200, "not xml at all", "text/plain"},
         false,
         {QStringLiteral("Failed to apply update. Aborted with: The update feed is malformed: Start tag expected. "
                         "(line 1)")},
         std::nullopt},
        {"not found",
         {404, {}, {}},
         true,
         {QStringLiteral("Failed to apply update. Aborted with: The update server answered with HTTP status 404.")},
         QStringLiteral("Update check failed")},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/feed.xml?checkbeta=0&secure=1&osVersion=11.2.3&appVersion=2.0.0&appShortVersion=2.0",
                     c.response);
        MBWUpdateController controller;
        controller.setOSVersionSource([] { return QVersionNumber(11, 2, 3); });
        controller.setBundleInfoSource([] {
            return MBWUpdateController::BundleInfo{QStringLiteral("2.0.0"), QStringLiteral("2.0")};
        });
        const std::size_t alertsBefore = presenter->shownCount();
        const std::size_t requestsBefore = server.requests().size();

        controller.checkForUpdates(c.interactive);
        EXPECT_TRUE(controller.updateInProgress());
        ASSERT_TRUE(finishes(controller));

        ASSERT_EQ(server.requests().size(), requestsBefore + 1);
        std::vector<QString> logged = ProcessLogCapture::take();
        if (!logged.empty() && logged[0].startsWith(loaded)) {
            EXPECT_TRUE(logged[0].endsWith(server.origin() + "/feed.xml")) << logged[0].toStdString()
                                                                           << " (the address, without its query)";
            logged[0] = loaded;
        }
        EXPECT_EQ(logged, c.logged);
        const auto shown = presenter->shown();
        if (!c.alertTitle) {
            EXPECT_EQ(shown.size(), alertsBefore);
            continue;
        }
        ASSERT_EQ(shown.size(), alertsBefore + 1);
        EXPECT_EQ(shown.back().alert.messageText, *c.alertTitle);
        EXPECT_TRUE(shown.back().alert.informativeText.contains(QString::fromUtf8(c.alertContains)))
            << shown.back().alert.informativeText.toStdString();
        EXPECT_TRUE(shown.back().onMainThread);
    }
}

TEST_F(UpdateCheck, AServerThatNeverAnswersIsGivenUpAfterTheTimeLimitAndReported) {
    server.neverAnswer();
    MBWUpdateController controller;
    controller.checkForUpdates(true);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));

    clock.advance(SoftwareUpdater::kRequestTimeout - 1ms);
    testing_support::handlePendingEvents();
    EXPECT_TRUE(controller.updateInProgress()) << "still within the limit";
    EXPECT_FALSE(controller.updater().checkForUpdates()) << "a second check does not start while one runs";
    EXPECT_FALSE(controller.updater().checkForUpdatesInBackground());

    clock.advance(1ms);
    ASSERT_TRUE(finishes(controller));
    EXPECT_EQ(ProcessLogCapture::take(),
              std::vector<QString>{QStringLiteral("Failed to apply update. Aborted with: The update check timed out.")});
    ASSERT_EQ(presenter->shownCount(), 1u);
    EXPECT_EQ(presenter->shown()[0].alert.informativeText, QStringLiteral("The update check timed out."));
    EXPECT_EQ(server.requests().size(), 1u) << "never retried";
    EXPECT_TRUE(controller.lastUpdated().has_value()) << "a check that timed out still counts as a check";
}

TEST_F(UpdateCheck, TheRequestCarriesTheFeedParametersAndTheProfileOnlyWithConsent) {
    struct Case {
        const char* name;
        bool sendProfile;
        bool consent;
        bool beta;
        std::vector<QString> expectedKeys;
    };
    const std::vector<QString> plain = {"checkbeta", "secure", "osVersion", "appVersion", "appShortVersion"};
    const std::vector<QString> profiled = {"checkbeta", "secure",   "osName", "osVersion", "cpuArch",
                                           "cpuCount",  "ramMB",    "lang",   "appVersion"};
    const std::vector<Case> cases = {
        {"no profile asked", false, true, false, plain},
        {"profile asked, consent given", true, true, true, profiled},
        {"profile asked, consent refused", true, false, true, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setValue(QString::fromLatin1(GoogleAnalyticsNew::kAllowStatisticsCollection), c.consent);
        MBWUpdateController controller;
        controller.setSendProfile(c.sendProfile);
        controller.setCheckBetaUpdates(c.beta);
        controller.checkForUpdates(false);
        ASSERT_TRUE(finishes(controller));

        const std::vector<QString> query = queryOf(server.requests().size() - 1);
        std::vector<QString> keys;
        for (const QString& pair : query)
            keys.push_back(pair.section(QLatin1Char('='), 0, 0));
        EXPECT_EQ(keys, c.expectedKeys);
        ASSERT_FALSE(query.empty());
        EXPECT_EQ(query[0], c.beta ? QStringLiteral("checkbeta=1") : QStringLiteral("checkbeta=0"));
        ProcessLogCapture::take();
    }
}

TEST_F(UpdateCheck, ParameterTextIsEncodedAndTheFeedAddressKeepsItsOwnQuery) {
    struct Odd final : SoftwareUpdaterDelegate {
        FeedParameters feedParameters(SoftwareUpdater&, bool) override {
            return {{{QStringLiteral("key"), QStringLiteral("a&b")}, {QStringLiteral("value"), QStringLiteral("1+1 = 2&c=%")}},
                    {{QStringLiteral("value"), QStringLiteral("no key: left out")}}};
        }
    } odd;
    setFeed(server.url("/feed.xml?channel=stable"));
    SoftwareUpdater updater;
    updater.setDelegate(&odd);
    ASSERT_TRUE(updater.checkForUpdatesInBackground());
    ASSERT_TRUE(waitUntil([&] { return !updater.updateInProgress(); }));
    EXPECT_EQ(queryOf(0), (std::vector<QString>{"channel=stable", "a&b=1+1 = 2&c=%"}));
}

TEST_F(UpdateCheck, OnlyAnHttpsFeedOrALoopbackOneIsFetched) {
    struct Case {
        const char* url;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"https://updates.example/feed.xml", true},
        {"http://127.0.0.1:9/feed.xml", true},
        {"http://[::1]:9/feed.xml", true},
        {"http://localhost/feed.xml", true},
        {"http://updates.example/feed.xml", false},
        {"http://127.0.0.1.updates.example/feed.xml", false},
        {"ftp://updates.example/feed.xml", false},
        {"file:///etc/passwd", false},
        {"https:///feed.xml", false},
        {"https://user:secret@updates.example/feed.xml", false},
        {"not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SoftwareUpdater::isUsableFeedURL(QUrl(QString::fromLatin1(c.url), QUrl::StrictMode)), c.usable) << c.url;

    EXPECT_EQ(SoftwareUpdater::feedURL(), server.url("/feed.xml"));
    defaults->removeObject(QString::fromLatin1(SoftwareUpdater::kFeedURLKey));
    EXPECT_EQ(SoftwareUpdater::feedURL(), QUrl(QString::fromLatin1(SoftwareUpdater::kDefaultFeedURL)));

    setFeed(QUrl(QStringLiteral("http://updates.example/feed.xml?token=secret")));
    MBWUpdateController controller;
    controller.checkForUpdates(true);
    EXPECT_FALSE(controller.updateInProgress()) << "refused at once";
    EXPECT_EQ(ProcessLogCapture::take(),
              std::vector<QString>{QStringLiteral("Failed to apply update. Aborted with: The update feed address is "
                                                  "not an https address: http://updates.example/feed.xml")});
    EXPECT_FALSE(controller.lastUpdated()) << "nothing was checked";
}

// No feed is the ordinary case: not a failure. Asked for, the check says so as information; in the background it is
// silent; no server is asked either way.
TEST_F(UpdateCheck, WithNoFeedSetACheckSaysSoWithoutAWarningAndAsksNoServer) {
    struct Case {
        const char* name;
        std::optional<QString> setting; // none: the setting's default
        bool interactive;
    };
    const std::vector<Case> cases = {
        {"the default placeholder, interactive", std::nullopt, true},
        {"the default placeholder, background: silent", std::nullopt, false},
        {"an empty setting", QString(), true},
        {"another reserved host", QStringLiteral("https://feed.example.INVALID/feed.xml"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting)
            defaults->setValue(QString::fromLatin1(SoftwareUpdater::kFeedURLKey), *c.setting);
        else
            defaults->removeObject(QString::fromLatin1(SoftwareUpdater::kFeedURLKey));
        const std::size_t alertsBefore = presenter->shownCount();
        MBWUpdateController controller;
        controller.checkForUpdates(c.interactive);
        EXPECT_FALSE(controller.updateInProgress()) << "nothing to wait for";
        EXPECT_TRUE(server.requests().empty());
        EXPECT_FALSE(controller.lastUpdated()) << "nothing was checked";
        EXPECT_EQ(ProcessLogCapture::take(), std::vector<QString>{QStringLiteral("Did not find an update")})
            << "logged as no update, not as an aborted one";
        const auto shown = presenter->shown();
        if (!c.interactive) {
            EXPECT_EQ(shown.size(), alertsBefore);
            continue;
        }
        ASSERT_EQ(shown.size(), alertsBefore + 1);
        const Alert& alert = shown.back().alert;
        EXPECT_EQ(alert.messageText, QStringLiteral("No update feed is set"));
        EXPECT_EQ(alert.style, AlertStyle::informational);
        EXPECT_EQ(alert.informativeText, QStringLiteral("There is nothing to check. New versions of Ovelta Vidmixer "
                                                        "come through your system's package manager."));
    }

    // A feed that is set and fails is still a failed check.
    setFeed(server.url("/missing.xml"));
    server.routeAnyQuery("/missing.xml", LoopbackHttpServer::Response{404, {}, {}});
    MBWUpdateController controller;
    controller.checkForUpdates(true);
    ASSERT_TRUE(finishes(controller));
    ProcessLogCapture::take();
    ASSERT_FALSE(presenter->shown().empty());
    EXPECT_EQ(presenter->shown().back().alert.messageText, QStringLiteral("Update check failed"));
    EXPECT_EQ(presenter->shown().back().alert.style, AlertStyle::warning);
}

TEST_F(UpdateCheck, ARedirectAwayFromHttpsIsNotFollowed) {
    struct Case {
        const char* from;
        const char* to;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"https://updates.example/feed.xml", "https://mirror.example/feed.xml", true},
        {"https://updates.example/feed.xml", "http://127.0.0.1:631/admin", false},
        {"https://updates.example/feed.xml", "http://localhost/feed.xml", false},
        {"https://updates.example/feed.xml", "http://mirror.example/feed.xml", false},
        {"http://127.0.0.1:9/feed.xml", "http://[::1]:9/feed.xml", true},
        {"http://127.0.0.1:9/feed.xml", "https://mirror.example/feed.xml", true},
        {"http://127.0.0.1:9/feed.xml", "http://mirror.example/feed.xml", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SoftwareUpdater::isUsableRedirect(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to))),
                  c.followed)
            << c.from << " -> " << c.to;
    }

    LoopbackHttpServer elsewhere;
    elsewhere.route("/feed.xml", {200, feedWith({item("9.0", "9.0")}), "application/rss+xml"});
    // Loopback counts as usable, so send the updater to a plain-http name that is not loopback.
    server.redirectNext(QUrl(QStringLiteral("http://updates.example/feed.xml")));
    MBWUpdateController controller;
    controller.checkForUpdates(true);
    ASSERT_TRUE(finishes(controller));
    EXPECT_EQ(ProcessLogCapture::take(),
              std::vector<QString>{QStringLiteral("Failed to apply update. Aborted with: The update feed redirected to "
                                                  "an address the updater does not fetch from: "
                                                  "http://updates.example/feed.xml")});

    // A redirect to another usable address is followed.
    server.redirectNext(elsewhere.url("/feed.xml"));
    controller.checkForUpdates(false);
    ASSERT_TRUE(finishes(controller));
    EXPECT_EQ(elsewhere.requests().size(), 1u);
    const std::vector<QString> logged = ProcessLogCapture::take();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), QStringLiteral("Updater found valid update"));
}

TEST_F(UpdateCheck, AFeedLargerThanTheLimitIsNotRead) {
    QByteArray huge = feedWith({item("9.0", "9.0")});
    huge.insert(huge.indexOf("<channel>"), QByteArray(SoftwareUpdater::kMaxFeedBytes, ' '));
    server.route("/feed.xml?checkbeta=0&secure=1&osVersion=11.2.3&appVersion=2.0.0&appShortVersion=2.0",
                 {200, huge, "application/rss+xml"});
    MBWUpdateController controller;
    controller.setOSVersionSource([] { return QVersionNumber(11, 2, 3); });
    controller.setBundleInfoSource(
        [] { return MBWUpdateController::BundleInfo{QStringLiteral("2.0.0"), QStringLiteral("2.0")}; });
    controller.checkForUpdates(false);
    ASSERT_TRUE(finishes(controller));
    EXPECT_EQ(ProcessLogCapture::take(),
              std::vector<QString>{QStringLiteral("Failed to apply update. Aborted with: The update feed is larger "
                                                  "than 1048576 bytes.")});
}

TEST_F(UpdateCheck, EachFinishedCheckRecordsItsTime) {
    MBWUpdateController controller;
    EXPECT_FALSE(controller.lastUpdated()) << "nothing recorded before the first check";
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-12-14T10:20:30.456Z"), Qt::ISODateWithMs);
    controller.updater().setNow([when] { return when; });
    controller.checkForUpdates(false);
    ASSERT_TRUE(finishes(controller));
    ASSERT_TRUE(controller.lastUpdated());
    EXPECT_EQ(*controller.lastUpdated(), when);

    // Read back by a new process from the same file.
    platform::UserDefaults reread(defaults->filePath());
    EXPECT_EQ(reread.stringForKey(QString::fromLatin1(SoftwareUpdater::kLastCheckTimeKey)),
              QStringLiteral("2026-12-14T10:20:30.456Z"));
}

TEST_F(UpdateCheck, TheLastCheckTimeIsAbsentWhenItIsNotATime) {
    const QString key = QString::fromLatin1(SoftwareUpdater::kLastCheckTimeKey);
    struct Case {
        QVariant stored;
        bool present;
    };
    const std::vector<Case> cases = {
        {QVariant(), false},
        {QStringLiteral("yesterday"), false},
        {42, false},
        {QStringList{QStringLiteral("2026-12-14T10:20:30Z")}, false},
        {QStringLiteral("2026-12-14T10:20:30Z"), true},
    };
    MBWUpdateController controller;
    for (const Case& c : cases) {
        defaults->setValue(key, c.stored);
        EXPECT_EQ(controller.lastUpdated().has_value(), c.present) << c.stored.toString().toStdString();
    }
}

TEST_F(UpdateCheck, AControllerDestroyedDuringACheckHearsNothingMore) {
    server.neverAnswer();
    auto controller = std::make_unique<MBWUpdateController>();
    controller->checkForUpdates(true);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    controller.reset();
    clock.advance(SoftwareUpdater::kRequestTimeout);
    testing_support::handlePendingEvents();
    EXPECT_TRUE(ProcessLogCapture::take().empty());
    EXPECT_EQ(presenter->shownCount(), 0u);
}

} // namespace
} // namespace mbw::testing
