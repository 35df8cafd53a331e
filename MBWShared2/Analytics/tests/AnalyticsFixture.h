#pragma once
// Every analytics test: user defaults in a temporary file, a virtual clock for the batch timer, the main queue
// drained by hand, a loopback HTTP server as the batch URL, one fake screen, a scripted alert presenter, and the
// analytics logger captured.

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "testing/QtPrinters.h"
#include "MBWShared2/Analytics/GAMeasurement.h"
#include "MBWShared2/Logging/Logging.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/WindowServer/FakeScreenList.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/CapturingLogSink.h"
#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }

namespace mbw {
inline void PrintTo(const QueryItem& item, std::ostream* os) {
    *os << item.name.toStdString() << '=' << (item.value ? item.value->toStdString() : "(absent)");
}
} // namespace mbw

namespace mbw::testing {

using testing_support::handlePendingEvents;
using testing_support::LoopbackHttpServer;
using testing_support::waitUntil;

using Pairs = std::vector<std::pair<QString, QString>>;

// A hit's items, decoded, in order.
inline Pairs decodeHit(const QString& hit) {
    Pairs pairs;
    for (const QString& part : hit.split(QLatin1Char('&'))) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        pairs.emplace_back(QUrl::fromPercentEncoding(part.left(equals).toUtf8()),
                           QUrl::fromPercentEncoding(part.mid(equals + 1).toUtf8()));
    }
    return pairs;
}

inline QStringList namesOf(const Pairs& pairs) {
    QStringList names;
    for (const auto& pair : pairs)
        names.append(pair.first);
    return names;
}

// The items after the base items ("t" and on).
inline Pairs requestPart(const Pairs& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].first == QLatin1String("t"))
            return Pairs(pairs.begin() + qsizetype(i), pairs.end());
    }
    return {};
}

using CapturingSink = testing_support::CapturingLogSink;
using LogLine = testing_support::LogLine;

class AnalyticsFixture : public ::testing::Test {
protected:
    static constexpr const char* kTrackingID = "UA-12345678-9";

    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        platform::DispatchQueue::drainMain();
        GAMeasurement::reset();
        previousBundle_.emplace(platform::Bundle::main());
        platform::Bundle::setMain(platform::Bundle::application());
        relaunchDefaults();

        Logging::setShared(std::make_shared<Logging>(std::nullopt)); // no log file
        Logging::setEnabled(true);
        Logging::shared()->loggingEnabled("analytics", true);
        Shared2::analytics()->addDestination(sink());
        sink()->clear();

        AlertPresenter::setCurrent(presenter);
        screens->setLayout({{oneScreen(1, QRectF(0, 0, 1440, 900))}, 1});
        platform::ScreenList::setCurrent(screens);
    }

    void TearDown() override {
        platform::DispatchQueue::drainMain();
        // Also ends a batch still on its way, which would report to the next test's hook.
        GAMeasurement::reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::ScreenList::setCurrent(nullptr);
        AlertPresenter::setCurrent(nullptr);
        Logging::shared()->loggingEnabled("analytics", false);
        Logging::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
        platform::Bundle::setMain(*previousBundle_);
    }

    // A new process would read the same file afresh, with nothing registered. The batch URL is the test server.
    void relaunchDefaults() {
        defaults = std::make_shared<platform::UserDefaults>(folder_.filePath(QStringLiteral("defaults.conf")));
        platform::UserDefaults::setStandard(defaults);
        if (!defaults->contains(QString::fromLatin1(GAMeasurement::kBatchURLKey)))
            defaults->setValue(QString::fromLatin1(GAMeasurement::kBatchURLKey), server.url("/batch").toString());
    }

    static platform::Screen oneScreen(std::uint32_t id, QRectF frame) {
        platform::Screen screen;
        screen.displayID = id;
        screen.frame = frame;
        screen.displayName = QStringLiteral("Display %1").arg(id);
        return screen;
    }

    static const std::shared_ptr<CapturingSink>& sink() {
        static const auto instance = std::make_shared<CapturingSink>();
        return instance;
    }
    std::vector<std::string> loggedInfo() {
        std::vector<std::string> texts;
        for (const auto& [level, text] : sink()->lines()) {
            if (level == spdlog::level::info)
                texts.push_back(text);
        }
        return texts;
    }

    // Runs the event loop until the server has received `count` requests.
    bool receive(std::size_t count) {
        return waitUntil([&] { return server.requests().size() >= count; });
    }

    // Sending goes through the network; no proxy from the environment may stand in the way.
    testing_support::ScopedEnvironment noProxy_{"http_proxy", nullptr};
    testing_support::ScopedEnvironment noAllProxy_{"all_proxy", nullptr};
    QTemporaryDir folder_;
    std::optional<platform::Bundle> previousBundle_;

public:
    platform::VirtualClock clock;
    LoopbackHttpServer server;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<ScriptedAlertPresenter> presenter = std::make_shared<ScriptedAlertPresenter>();
    std::shared_ptr<platform::FakeScreenList> screens = std::make_shared<platform::FakeScreenList>();
};

} // namespace mbw::testing
