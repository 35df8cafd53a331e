#pragma once
// Every update test: user defaults in a temporary file, the main bundle at version 2.0.0, a virtual clock for the
// time limit, a loopback HTTP server as the feed, a scripted alert presenter, and the process log captured.

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "testing/QtPrinters.h"
#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWVideo2/SoftwareUpdate/MBWUpdateController.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <vector>


namespace mbw::testing {

using testing_support::LoopbackHttpServer;
using testing_support::waitUntil;

// The info lines written to the process log while it is installed.
class ProcessLogCapture {
public:
    ProcessLogCapture() { previous_ = qInstallMessageHandler(&ProcessLogCapture::handle); }
    ~ProcessLogCapture() {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex());
        lines().clear();
    }
    static std::vector<QString> take() {
        std::lock_guard lock(mutex());
        return std::exchange(lines(), {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtInfoMsg)
            return;
        std::lock_guard lock(mutex());
        lines().push_back(message);
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<QString>& lines() {
        static std::vector<QString> instance;
        return instance;
    }
    QtMessageHandler previous_ = nullptr;
};

// A feed with the given items, each given as the inner XML of an <item>.
inline QByteArray feedWith(const std::vector<QByteArray>& items, const QByteArray& title = "Ovelta Vidmixer") {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:vm=\"urn:x-ovelta-vidmixer:update-feed\"><channel><title>" +
                     title + "</title>";
    for (const QByteArray& item : items)
        xml += "<item>" + item + "</item>";
    return xml + "</channel></rss>";
}

inline QByteArray item(const QByteArray& version, const QByteArray& display, const QByteArray& title = "Update") {
    return "<title>" + title + "</title><pubDate>Mon, 07 Dec 2026 10:00:00 +0000</pubDate>"
           "<link>https://vidmixer.example/get</link><vm:version>" +
           version + "</vm:version><vm:displayVersion>" + display + "</vm:displayVersion>";
}

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        platform::DispatchQueue::drainMain();
        previousBundle_.emplace(platform::Bundle::main());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Ovelta Vidmixer"), QStringLiteral("test.vidmixer"),
                                                   QStringLiteral("2.0.0"), folder_.path()));
        defaults = std::make_shared<platform::UserDefaults>(folder_.filePath(QStringLiteral("defaults.conf")));
        platform::UserDefaults::setStandard(defaults);
        GoogleAnalyticsNew::registerDefaults(*defaults);
        SoftwareUpdater::registerDefaults(*defaults);
        setFeed(server.url("/feed.xml"));
        AlertPresenter::setCurrent(presenter);
        ProcessLogCapture::take();
    }

    void TearDown() override {
        platform::DispatchQueue::drainMain();
        // A request still on its way would finish into the next test.
        for (QNetworkReply* reply : QCoreApplication::instance()->findChildren<QNetworkReply*>())
            reply->abort();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AlertPresenter::setCurrent(nullptr);
        platform::UserDefaults::setStandard(nullptr);
        platform::Bundle::setMain(*previousBundle_);
    }

    void setFeed(const QUrl& url) {
        defaults->setValue(QString::fromLatin1(SoftwareUpdater::kFeedURLKey), url.toString());
    }

    // Runs the event loop until the check has ended (outcome reported and shown).
    bool finishes(const MBWUpdateController& controller) {
        return waitUntil([&] { return !controller.updateInProgress(); });
    }

    // The decoded query of the n-th request, as key=value texts in order.
    std::vector<QString> queryOf(std::size_t n) const {
        std::vector<QString> pairs;
        const QUrl url = server.url(server.requests().at(n).target);
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            pairs.push_back(key + QLatin1Char('=') + value);
        return pairs;
    }

    testing_support::ScopedEnvironment noProxy_{"http_proxy", nullptr};
    testing_support::ScopedEnvironment noAllProxy_{"all_proxy", nullptr};
    QTemporaryDir folder_;
    std::optional<platform::Bundle> previousBundle_;
    ProcessLogCapture log_;

public:
    platform::VirtualClock clock;
    LoopbackHttpServer server;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<ScriptedAlertPresenter> presenter = std::make_shared<ScriptedAlertPresenter>();
};

} // namespace mbw::testing
