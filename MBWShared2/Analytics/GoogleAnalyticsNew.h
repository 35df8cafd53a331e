#pragma once
// The analytics client: consent, the anonymous user identifier, the base items of every hit and the start-up
// report. The application makes one during its start and keeps it:
//
//   auto analytics = std::make_shared<GoogleAnalyticsNew>(true, GoogleAnalyticsNew::configuredTrackingID());
//   analytics->askUserAboutStatisticsCollectionIfNeeded();
//   analytics->trackApplicationStart([](GoogleAnalyticsNew& client) { client.track(audioSetUp); });
//
// Consent: on until the user declines; asked once, on the fifth start. After a refusal each start still reports
// its four start-up events, marked "Disabled", and nothing else that asks allowStatisticsCollection(). On one of
// our development machines (when asked to check) the client neither asks nor reports the start.
//
// Everything here runs on the main queue; the log hook it installs may be called from any thread.

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Analytics/GAMeasurement.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace mbw {

class GoogleAnalyticsNew : public MBWGAAnalyticsLogging {
public:
    // User defaults; each key's value is its name.
    static constexpr const char* kAllowStatisticsCollection = "kAllowStatisticsCollection";
    static constexpr const char* kHavePromptedSinceSwitchingAnalytics = "kHavePromptedSinceSwitchingAnalytics";
    static constexpr const char* kApplicationLaunchCount = "kApplicationLaunchCount";
    static constexpr const char* kUserUUID = "__user_UUID";
    // The deployment's tracking identifier (the analytics property the hits are recorded under). Registered
    // empty: without one nothing is sent.
    static constexpr const char* kTrackingIDKey = "kAnalyticsTrackingID";

    // Whether this machine is one of our development machines; Serial::isAKnownDevMachine() unless given.
    using DevMachineTest = std::function<bool()>;
    using StartCallback = std::function<void(GoogleAnalyticsNew& client)>;

    // Registers the defaults, makes sure there is a user identifier, sets GAMeasurement's base items and log hook
    // (replacing any earlier client's). Main queue.
    GoogleAnalyticsNew(bool checkIfKnownDevMachine, const QString& trackingID, DevMachineTest isKnownDevMachine = {});
    virtual ~GoogleAnalyticsNew();
    GoogleAnalyticsNew(const GoogleAnalyticsNew&) = delete;
    GoogleAnalyticsNew& operator=(const GoogleAnalyticsNew&) = delete;

    // The tracking identifier setting of the standard user defaults; empty when unset.
    static QString configuredTrackingID();
    // The consent table's defaults, the tracking identifier's (empty) and the batch URL's.
    static void registerDefaults(platform::UserDefaults& defaults);

    // One hit per element; no consent test.
    virtual void track(const BatchOfQueries& analytics);
    // Queues the start-up batch (whatever the consent) and counts the launch; calls `callback` with this client
    // when reporting is enabled. Does nothing at all on a development machine when asked to check.
    virtual void trackApplicationStart(const StartCallback& callback = {});
    // Asks for consent once, when more than three launches have been counted, and stores the answer.
    virtual void askUserAboutStatisticsCollectionIfNeeded();

    // False on a development machine when asked to check; else the stored consent.
    bool enabled() const;
    // The stored consent, without the development-machine test.
    static bool allowStatisticsCollection();

    // Writes the message at info level to the analytics logger.
    void logAnalyticsMessage(const QString& message) override;

    // The consent question as shown.
    static Alert consentAlert();

private:
    QUuid getUserIdentifier();
    bool onKnownDevMachine() const;

    bool checkIfKnownDevMachine_;
    DevMachineTest isKnownDevMachine_;
    // The log hook holds this weakly: once the client is gone, its messages are dropped.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace mbw
