/*
 * Connects the application to its updater: it turns two flags and the version sources into feed
 * parameters, and the updater's callbacks into log lines. checkForUpdates() copies the profile
 * flag into the updater and starts a check; the updater calls feedParameters() back while it
 * builds the request, then reports the outcome through the other callbacks. The updater holds a
 * plain pointer to its delegate, so the constructor and checkForUpdates() set it and the
 * destructor clears it.
 */
#include "MBWVideo2/SoftwareUpdate/MBWUpdateController.h"

#include "MBWShared2/Logging/Logging.h"
#include "Platform/Foundation/Bundle.h"

#include <QSysInfo>
#include <QtGlobal>

namespace mbw {
namespace {

QString nilOr(const std::optional<QString>& text) { return text ? *text : QStringLiteral("nil"); }

// Text when the value is text; absent for anything else.
std::optional<QString> textOf(const QVariant& value) {
    // The type is checked because toString() would convert a number as well: 5 would become "5"
    // instead of being left out.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

MBWUpdateController::MBWUpdateController()
    : updater_(std::make_unique<SoftwareUpdater>()),
      bundleInfo_([]() -> std::optional<BundleInfo> {
          // One version on Linux: the package's; it is both the build and the shown version.
          const QString version = platform::Bundle::main().version();
          // An empty version yields a BundleInfo with two invalid variants, which textOf() drops
          // one by one; an absent result would instead log that there is no version.
          if (version.isEmpty())
              return BundleInfo{};
          return BundleInfo{version, version};
      }),
      osVersion_([] { return QVersionNumber::fromString(QSysInfo::productVersion()); }) {
    updater_->setDelegate(this);
}

// updater_ is destroyed after this body, so its delegate is cleared first; otherwise it would
// still point to a controller being torn down.
MBWUpdateController::~MBWUpdateController() { updater_->setDelegate(nullptr); }

std::optional<QDateTime> MBWUpdateController::lastUpdated() const { return SoftwareUpdater::lastUpdateCheckDate(); }

void MBWUpdateController::addParameter(const QString& key, const QString& value, FeedParameters& to) {
    to.push_back({{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
}

void MBWUpdateController::checkForUpdates(bool showDialogIfNoUpdate) {
    // The flag has to be copied before the start, which reads it at once to build the request.
    // Changing it during a check affects the next one.
    updater_->setSendsSystemProfile(sendProfile_);
    updater_->setDelegate(this);
    if (showDialogIfNoUpdate)
        updater_->checkForUpdates();
    else
        updater_->checkForUpdatesInBackground();
}

bool MBWUpdateController::updateInProgress() const { return updater_->updateInProgress(); }

FeedParameters MBWUpdateController::feedParameters(SoftwareUpdater&, bool sendingSystemProfile) {
    // Read once, so that the sent value and the displayed Yes or No agree even if the flag changes
    // meanwhile.
    const bool beta = checkBetaUpdates_;
    FeedParameters parameters;
    parameters.push_back({{QStringLiteral("key"), QStringLiteral("checkbeta")},
                          {QStringLiteral("value"), beta ? QStringLiteral("1") : QStringLiteral("0")},
                          {QStringLiteral("displayKey"), QStringLiteral("Running Beta")},
                          {QStringLiteral("displayValue"), beta ? QStringLiteral("Yes") : QStringLiteral("No")}});
    parameters.push_back({{QStringLiteral("key"), QStringLiteral("secure")},
                          {QStringLiteral("value"), QStringLiteral("1")},
                          {QStringLiteral("displayKey"), QStringLiteral("Update over HTTPS")},
                          {QStringLiteral("displayValue"), QStringLiteral("Yes")}});
    // The updater's own profile already carries osVersion and appVersion, so stopping here keeps
    // those keys from appearing twice in the query.
    if (sendingSystemProfile)
        return parameters;

    // Missing parts count as 0: "22.04" is sent as 22.4.0, and text with no leading number, or an
    // empty source, as 0.0.0.
    const QVersionNumber os = osVersion_ ? osVersion_() : QVersionNumber();
    addParameter(QStringLiteral("osVersion"),
                 QStringLiteral("%1.%2.%3").arg(os.majorVersion()).arg(os.minorVersion()).arg(os.microVersion()),
                 parameters);

    const std::optional<BundleInfo> info = bundleInfo_ ? bundleInfo_() : std::nullopt;
    if (!info) {
        log(QStringLiteral("No app version"));
        return parameters;
    }
    if (const std::optional<QString> version = textOf(info->version))
        addParameter(QStringLiteral("appVersion"), *version, parameters);
    if (const std::optional<QString> shortVersion = textOf(info->shortVersion))
        addParameter(QStringLiteral("appShortVersion"), *shortVersion, parameters);
    return parameters;
}

void MBWUpdateController::didFinishLoading(SoftwareUpdater&, const UpdateFeed& feed) {
    log(QStringLiteral("Updater finished loading: ") + feed.description());
    if (!feed.items)
        return;
    for (const FeedEntry& entry : *feed.items) {
        if (const auto* item = std::get_if<UpdateItem>(&entry)) {
            log(QStringLiteral("item: ") + nilOr(item->title) + QStringLiteral(", ver: ") +
                nilOr(item->displayVersion) + QStringLiteral(", version: ") + item->version + QStringLiteral(", ") +
                nilOr(item->dateText));
        } else {
            // std::get throws on a different alternative, so a further kind of feed entry would
            // need its own branch here.
            log(QStringLiteral("Item???: ") + std::get<UnrecognisedItem>(entry).description);
        }
    }
}

void MBWUpdateController::didFindValidUpdate(SoftwareUpdater&, const UpdateItem&) {
    log(QStringLiteral("Updater found valid update"));
}

void MBWUpdateController::didNotFindUpdate(SoftwareUpdater&) { log(QStringLiteral("Did not find an update")); }

void MBWUpdateController::failedToDownloadUpdate(SoftwareUpdater&, const UpdateItem&, const UpdateError& error) {
    log(QStringLiteral("Failed to download update with: ") + error.description);
}

void MBWUpdateController::didAbortWithError(SoftwareUpdater&, const UpdateError& error) {
    log(QStringLiteral("Failed to apply update. Aborted with: ") + error.description);
}

void MBWUpdateController::log(const QString& line) {
    // The line is the argument, never the format; a line break in feed text cannot start a line of its own.
    qInfo("%s", detail::escaped(line.toStdString()).c_str());
}

} // namespace mbw
