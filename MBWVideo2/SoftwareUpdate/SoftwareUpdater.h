#pragma once
// Our updater: reads the update feed, compares the newest version in it with the running one, and tells the user
// when there is a newer version and where to get it. It never downloads, installs or runs anything: on Linux the
// package manager installs the new version.
//
//   SoftwareUpdater updater;
//   updater.setDelegate(&controller);
//   updater.checkForUpdates();              // interactive: says so when there is no update, no feed, or a failure
//   updater.checkForUpdatesInBackground();  // silent unless there is a newer version
//
// No feed set (the placeholder default) is the ordinary case where the package manager brings new versions: it is
// no failure, and an interactive check says so as information, not as a warning.
//
// The feed address is a setting (kFeedURLKey); only an https address is fetched, or plain http to a loopback host
// (a local test server). Redirects are held to the same rule. The request's query carries the delegate's feed
// parameters and, when the system profile is to be sent and the user allows statistics collection, the profile.
// A request that gets no complete answer within kRequestTimeout (on the main queue's scheduler) is given up; a
// feed larger than kMaxFeedBytes is not read. Each finished request records its time (kLastCheckTimeKey).
//
// Threads: main queue only; the network answer arrives on the main thread's event loop and the delegate is called
// there. One process-wide network access manager serves every updater and is never deleted (tearing it down at
// exit stops its network thread with transfers possibly half cleaned up).

#include "MBWVideo2/SoftwareUpdate/UpdateFeed.h"
#include "Platform/Dispatch/Scheduler.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class UserDefaults;
class WorkItem;
} // namespace platform

namespace mbw {

class SoftwareUpdater;

// One feed parameter: "key" (its name in the request) and "value"; one the user may be shown also has
// "displayKey" and "displayValue".
using FeedParameter = std::map<QString, QString>;
using FeedParameters = std::vector<FeedParameter>;

// What the updater tells its delegate. Every callback has a default that does nothing.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    // Extra parameters for the feed request; `sendingSystemProfile` says whether the profile goes with it.
    virtual FeedParameters feedParameters(SoftwareUpdater& updater, bool sendingSystemProfile);
    virtual void didFinishLoading(SoftwareUpdater& updater, const UpdateFeed& feed);
    virtual void didFindValidUpdate(SoftwareUpdater& updater, const UpdateItem& item);
    virtual void didNotFindUpdate(SoftwareUpdater& updater);
    // Part of the interface for a downloading updater; this one never downloads, so never calls it.
    virtual void failedToDownloadUpdate(SoftwareUpdater& updater, const UpdateItem& item, const UpdateError& error);
    virtual void didAbortWithError(SoftwareUpdater& updater, const UpdateError& error);
};

class SoftwareUpdater {
public:
    // Settings (user defaults).
    static constexpr const char* kFeedURLKey = "kSoftwareUpdateFeedURL";
    // A placeholder until the deployment sets the real feed: ".invalid" never resolves.
    static constexpr const char* kDefaultFeedURL = "https://updates.vidmixer.invalid/feed.xml";
    // The time of the last finished check, as ISO 8601 text in UTC.
    static constexpr const char* kLastCheckTimeKey = "kSoftwareUpdateLastCheckTime";

    static constexpr std::chrono::milliseconds kRequestTimeout{30000};
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;

    SoftwareUpdater();
    // Gives up a check in progress: its delegate is not called any more.
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // Not owned: the delegate clears itself (or outlives the updater).
    void setDelegate(SoftwareUpdaterDelegate* delegate) { delegate_ = delegate; }
    SoftwareUpdaterDelegate* delegate() const { return delegate_; }

    // Whether the system profile is to go with feed requests (it goes only with the user's consent as well).
    bool sendsSystemProfile() const { return sendsSystemProfile_; }
    void setSendsSystemProfile(bool send) { sendsSystemProfile_ = send; }

    // From the start of a check until its outcome has been reported (and shown).
    bool updateInProgress() const { return inProgress_; }

    // Start a check; false, with nothing started, while one is in progress.
    bool checkForUpdates();
    bool checkForUpdatesInBackground();

    // Registers the feed address setting's default.
    static void registerDefaults(platform::UserDefaults& defaults);
    // The feed address setting of the standard defaults (the default when unset).
    static QUrl feedURL();
    // https with a host, or http to a loopback host.
    static bool isUsableFeedURL(const QUrl& url);
    // Whether a feed is set at all: the setting is not empty and names no reserved ".invalid" host, which never
    // resolves (the placeholder default until a deployment sets its feed).
    static bool isFeedSet(const QUrl& url);
    // A redirect from `from` to `to` is followed when `to` is usable and the request does not leave https: an https
    // feed may not send the updater to plain http, not even on this machine.
    static bool isUsableRedirect(const QUrl& from, const QUrl& to);
    // The recorded time of the last check; absent when there is none or it is not a time.
    static std::optional<QDateTime> lastUpdateCheckDate();

    // What the system profile holds: the operating system's name and version, the processor architecture and
    // count, the memory size, the language and the application's version. Nothing that identifies the machine
    // or the user.
    static FeedParameters systemProfile();

    // Whether the user allows statistics collection; the analytics consent setting unless replaced (tests).
    void setConsent(std::function<bool()> consent) { consent_ = std::move(consent); }
    // Wall-clock time for the record of the last check; the current time unless replaced (tests).
    void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }

    // The version this program is: the main bundle's.
    static QString currentVersion();

private:
    enum class CheckKind { interactive = 1, background };
    struct Pending;

    bool start(CheckKind kind);
    QUrl requestURL(const QUrl& feed, bool sendingProfile);
    void finished(CheckKind kind, const std::variant<UpdateFeed, UpdateError>& outcome);
    void recordCheckTime();
    bool sendingProfile() const;

    SoftwareUpdaterDelegate* delegate_ = nullptr;
    bool sendsSystemProfile_ = false;
    bool inProgress_ = false;
    std::function<bool()> consent_;
    std::function<QDateTime()> now_;
    std::shared_ptr<Pending> pending_;
    // Lets callbacks queued by a destroyed updater find out.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace mbw
