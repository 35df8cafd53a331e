#pragma once
// The program's one contact with the updater: it makes the updater, is its delegate, decides which parameters go
// with each feed request, starts checks, and writes the updater's notable events to the process log.
//
//   auto updates = std::make_unique<MBWUpdateController>();   // once, kept for the life of the process
//   updates->setSendProfile(true);                            // the "check for updates" menu action
//   updates->setCheckBetaUpdates(true);
//   updates->checkForUpdates(true);
//
// Log lines go to the process log (Qt's message handler, at info level), not to the library's channels, and each
// is written as plain text: a "%" in a feed item's title is logged as it is, and control characters are written
// as escapes (a line break as \n), so feed text cannot forge a line of its own.
//
// Threads: checks start on the main queue; the callbacks only read the flags (atomics) and log.

#include "MBWVideo2/SoftwareUpdate/SoftwareUpdater.h"

#include <QDateTime>
#include <QVariant>
#include <QVersionNumber>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace mbw {

class MBWUpdateController : public SoftwareUpdaterDelegate {
public:
    // The application's version facts, as a bundle's information would hold them. A value that is not text is
    // left out of the feed parameters.
    struct BundleInfo {
        QVariant version;      // the build version ("appVersion")
        QVariant shortVersion; // the version shown to people ("appShortVersion")
    };
    // Absent: no information at all.
    using BundleInfoSource = std::function<std::optional<BundleInfo>()>;
    using OSVersionSource = std::function<QVersionNumber()>;

    // Makes the updater and becomes its delegate; both flags false.
    MBWUpdateController();
    ~MBWUpdateController() override;

    // Sent with every feed request as "checkbeta".
    bool checkBetaUpdates() const { return checkBetaUpdates_; }
    void setCheckBetaUpdates(bool check) { checkBetaUpdates_ = check; }
    // Whether the updater sends its system profile (copied into it at each check).
    bool sendProfile() const { return sendProfile_; }
    void setSendProfile(bool send) { sendProfile_ = send; }

    // The time of the last update check as the updater recorded it; absent before any, or when not a time.
    std::optional<QDateTime> lastUpdated() const;

    // Appends {"key": key, "value": value} to `to`.
    static void addParameter(const QString& key, const QString& value, FeedParameters& to);

    // Copies sendProfile into the updater, makes this its delegate again, and starts the interactive check
    // (showDialogIfNoUpdate) or the silent background one.
    void checkForUpdates(bool showDialogIfNoUpdate);
    bool updateInProgress() const;

    SoftwareUpdater& updater() { return *updater_; }

    // The updater's callbacks.
    FeedParameters feedParameters(SoftwareUpdater& updater, bool sendingSystemProfile) override;
    void didFinishLoading(SoftwareUpdater& updater, const UpdateFeed& feed) override;
    void didFindValidUpdate(SoftwareUpdater& updater, const UpdateItem& item) override;
    void didNotFindUpdate(SoftwareUpdater& updater) override;
    void failedToDownloadUpdate(SoftwareUpdater& updater, const UpdateItem& item, const UpdateError& error) override;
    void didAbortWithError(SoftwareUpdater& updater, const UpdateError& error) override;

    // Where the versions come from: the main bundle and the operating system unless replaced (tests).
    void setBundleInfoSource(BundleInfoSource source) { bundleInfo_ = std::move(source); }
    void setOSVersionSource(OSVersionSource source) { osVersion_ = std::move(source); }

private:
    static void log(const QString& line);

    std::unique_ptr<SoftwareUpdater> updater_;
    std::atomic<bool> checkBetaUpdates_{false};
    std::atomic<bool> sendProfile_{false};
    BundleInfoSource bundleInfo_;
    OSVersionSource osVersion_;
};

} // namespace mbw
