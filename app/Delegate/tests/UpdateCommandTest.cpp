// The "Check for Updates..." command of the application menu, against a feed served on the loopback interface.
#include "ActionsFixture.h"

#include "app/Delegate/MainMenu.h"

#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWVideo2/SoftwareUpdate/MBWUpdateController.h"
#include "Platform/Foundation/Bundle.h"
#include "testing/LoopbackHttpServer.h"

#include <QMenuBar>
#include <QNetworkReply>
#include <QUrlQuery>

namespace actions_tests {
namespace {

using testing_support::LoopbackHttpServer;

// A feed whose one item is the running version: there is no update.
const QByteArray kFeedWithoutUpdate =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<rss version=\"2.0\" xmlns:vm=\"urn:x-ovelta-vidmixer:update-feed\"><channel><title>Ovelta Vidmixer</title>"
    "<item><title>Update</title><pubDate>Mon, 07 Dec 2026 10:00:00 +0000</pubDate>"
    "<link>https://vidmixer.example/get</link><vm:version>2.0.0</vm:version>"
    "<vm:displayVersion>2.0</vm:displayVersion></item></channel></rss>";

class UpdateCommand : public ActionsFixture {
protected:
    void SetUp() override {
        ActionsFixture::SetUp();
        previousBundle.emplace(platform::Bundle::main());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Ovelta Vidmixer"), QStringLiteral("test.vidmixer"),
                                                   QStringLiteral("2.0.0"), folder.path()));
        GoogleAnalyticsNew::registerDefaults(*defaults);
        SoftwareUpdater::registerDefaults(*defaults);
        defaults->setValue(QString::fromLatin1(SoftwareUpdater::kFeedURLKey), server.url("/feed.xml").toString());
        server.answerWith(404);
    }
    void TearDown() override {
        // A request still on its way would finish into the next test.
        for (QNetworkReply* reply : QCoreApplication::instance()->findChildren<QNetworkReply*>())
            reply->abort();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ActionsFixture::TearDown();
        platform::Bundle::setMain(*previousBundle);
    }

    bool checkEnds() {
        return testing_support::waitUntil([this] { return !delegate->updater->updateInProgress(); }, 30s);
    }

    // The keys of the last request's query, in order.
    std::vector<QString> lastQueryKeys() const {
        std::vector<QString> keys;
        const QUrl url = server.url(server.requests().back().target);
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            keys.push_back(key);
        return keys;
    }
    // The value of `key` in the last request's query.
    QString lastQueryValue(const QString& key) const {
        return QUrlQuery(server.url(server.requests().back().target)).queryItemValue(key, QUrl::FullyDecoded);
    }

    static QAction* itemTitled(QMenuBar* bar, const QString& title) {
        for (QAction* item : bar->findChildren<QAction*>())
            if (item->text() == title)
                return item;
        return nullptr;
    }

    testing_support::ScopedEnvironment noProxy{"http_proxy", nullptr};
    testing_support::ScopedEnvironment noAllProxy{"all_proxy", nullptr};
    LoopbackHttpServer server;
    std::optional<platform::Bundle> previousBundle;
};

// Whatever the controller held before, the command asks for beta versions and sends the system profile (which the
// user's statistics consent still gates), and it is the interactive check: with no update it says so.
TEST_F(UpdateCommand, AsksForBetaVersionsWithTheProfileAndSaysWhenThereIsNoUpdate) {
    const std::vector<QString> profiled = {"checkbeta", "secure", "osName", "osVersion", "cpuArch",
                                           "cpuCount",  "ramMB",  "lang",   "appVersion"};
    const std::vector<QString> plain = {"checkbeta", "secure", "osVersion", "appVersion", "appShortVersion"};
    const struct {
        const char* name;
        bool consent;
        std::vector<QString> keys;
    } cases[] = {
        {"statistics allowed", true, profiled},
        {"statistics refused", false, plain},
    };
    server.routeAnyQuery("/feed.xml", LoopbackHttpServer::Response{200, kFeedWithoutUpdate, "application/rss+xml"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setValue(QString::fromLatin1(GoogleAnalyticsNew::kAllowStatisticsCollection), c.consent);
        delegate->updater->setCheckBetaUpdates(false);
        delegate->updater->setSendProfile(false);
        const std::size_t requestsBefore = server.requests().size();
        const std::size_t alertsBefore = alerts->shownCount();

        delegate->checkForUpdates();
        EXPECT_TRUE(delegate->updater->checkBetaUpdates());
        EXPECT_TRUE(delegate->updater->sendProfile());
        ASSERT_TRUE(checkEnds()) << "the update check did not end";

        ASSERT_EQ(server.requests().size(), requestsBefore + 1);
        EXPECT_EQ(lastQueryKeys(), c.keys);
        EXPECT_EQ(lastQueryValue(QStringLiteral("checkbeta")), QStringLiteral("1"));
        const auto shown = alerts->shown();
        ASSERT_EQ(shown.size(), alertsBefore + 1) << "an interactive check says that there is no update";
        EXPECT_EQ(shown.back().alert.messageText, QStringLiteral("You're up to date!"));
    }
}

// The menu item runs the same command, before the main start has made a store as after.
TEST_F(UpdateCommand, TheApplicationMenuItemStartsTheCheck) {
    server.routeAnyQuery("/feed.xml", LoopbackHttpServer::Response{200, kFeedWithoutUpdate, "application/rss+xml"});
    std::unique_ptr<QMenuBar> menu(makeMainMenu(*delegate));
    validateMainMenu(menu.get(), *delegate);
    QAction* item = itemTitled(menu.get(), QStringLiteral("Check for Updates..."));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled()) << "needs no store";

    item->trigger();
    ASSERT_TRUE(checkEnds()) << "the update check did not end";
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(lastQueryValue(QStringLiteral("checkbeta")), QStringLiteral("1"));
    ASSERT_EQ(alerts->shownCount(), 1u);

    startStore();
    validateMainMenu(menu.get(), *delegate);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    ASSERT_TRUE(checkEnds()) << "the second update check did not end";
    EXPECT_EQ(server.requests().size(), 2u);
}

// A server that fails is reported to the user, who asked.
TEST_F(UpdateCommand, AFailedCheckIsShown) {
    delegate->checkForUpdates();
    ASSERT_TRUE(checkEnds()) << "the update check did not end";
    ASSERT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(alerts->shownCount(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.messageText, QStringLiteral("Update check failed"));
}

} // namespace
} // namespace actions_tests
