/*
 * Launches an installed application on a file or web address and remembers for a minute when each
 * launch began. openApp checks the id and finds the entry on the calling thread, notes the time,
 * then leaves the launch and the completion to a queue. The noted times sit in one map under a
 * mutex, which lastLaunchOf reads from whatever thread asks.
 */
#include "MBWVideo2/Window/OpenApp/NSWorkspaceExtensions.h"

#include "Platform/Workspace/ApplicationLauncher.h"
#include "Platform/Workspace/Workspace.h"

#include <map>
#include <mutex>

namespace mbw {
namespace {

constexpr std::chrono::minutes kLaunchMemory{1};

std::mutex launchesMutex;
std::map<QString, platform::Instant> launchesBegun; // guarded by launchesMutex

// The encoded URL holds no raw line break, so the last one in the key always parts id from address
// and two different pairs cannot share a key.
QString launchKey(const QUrl& url, const QString& bundleID) {
    return bundleID + QLatin1Char('\n') + url.toString(QUrl::FullyEncoded);
}

platform::Instant now() {
    return platform::DispatchQueue::main()->scheduler()->now();
}

void recordLaunch(const QUrl& url, const QString& bundleID) {
    const platform::Instant at = now();
    std::lock_guard lock(launchesMutex);
    // One the clock has not reached yet is of another clock (a test's), so no launch of this one.
    std::erase_if(launchesBegun,
                  [&](const auto& entry) { return at < entry.second || at - entry.second >= kLaunchMemory; });
    launchesBegun[launchKey(url, bundleID)] = at;
}

} // namespace

std::optional<platform::Instant> NSWorkspaceExtensions::lastLaunchOf(const QUrl& url, const QString& bundleID) {
    const platform::Instant at = now();
    std::lock_guard lock(launchesMutex);
    const auto found = launchesBegun.find(launchKey(url, bundleID));
    // Old entries are erased only when another launch is recorded, so age is tested here too: an
    // entry 59 s old is returned, one of exactly 60 s is not.
    if (found == launchesBegun.end() || at < found->second || at - found->second >= kLaunchMemory)
        return std::nullopt;
    return found->second;
}

bool NSWorkspaceExtensions::isDesktopEntryID(const QString& id) {
    // The suffix has 8 characters, so a bare ".desktop" fails and "a.desktop", with 9, passes.
    return id.endsWith(QLatin1String(".desktop")) && id.size() > int(sizeof(".desktop") - 1) &&
           !id.contains(QLatin1Char('/')) && !id.contains(QLatin1String("..")) && !id.contains(QChar(0));
}

bool NSWorkspaceExtensions::isOpenableURL(const QUrl& url) {
    if (!url.isValid())
        return false;
    if (url.isLocalFile())
        return !url.toLocalFile().isEmpty() && url.host().isEmpty();
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void NSWorkspaceExtensions::openApp(const QUrl& url, const QString& usingAppWithBundleID, Completion completion,
                                    std::shared_ptr<platform::DispatchQueue> queue) {
    if (!isDesktopEntryID(usingAppWithBundleID))
        return;
    const std::optional<QString> path = platform::Workspace::pathForApplication(usingAppWithBundleID);
    if (!path)
        return;
    if (!queue)
        queue = platform::DispatchQueue::global();
    // Recorded before the work is queued, so lastLaunchOf finds it as soon as openApp returns. A
    // launch that fails later keeps its entry.
    if (isOpenableURL(url))
        recordLaunch(url, usingAppWithBundleID);
    // Own copies for the other thread: Qt's shared strings and URLs are not to be shared across threads.
    const QString entryPath = QString(path->constData(), path->size());
    const QString bundleID = QString(usingAppWithBundleID.constData(), usingAppWithBundleID.size());
    const QUrl target = QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    queue->async([entryPath, bundleID, target, completion = std::move(completion)] {
        std::optional<RunningApplication> application;
        std::optional<OpenAppError> error;
        // Tested on the queue so that a refusal reaches the completion there, as other errors do.
        if (!isOpenableURL(target)) {
            // Neither the address nor its parts go into the message: it may carry user names or queries.
            error = OpenAppError{OpenAppError::Kind::refusedURL,
                                 QStringLiteral("only local files and web addresses are opened, not \"%1:\" URLs")
                                     .arg(target.scheme())};
        } else {
            try {
                std::vector<qint64> processIDs = platform::ApplicationLauncher::current()->launch(entryPath, {target});
                // Thrown inside the try, so an empty result is reported as launchFailed by the
                // catch below.
                if (processIDs.empty())
                    throw platform::LaunchError(QStringLiteral("nothing was started"));
                // Braced initializers run left to right: front() is read before the vector is
                // moved from, so the order matters.
                application = RunningApplication{bundleID, entryPath, processIDs.front(), std::move(processIDs)};
            } catch (const platform::LaunchError& failure) {
                error = OpenAppError{OpenAppError::Kind::launchFailed, failure.message()};
            }
        }
        if (completion)
            completion(std::move(application), std::move(error));
    });
}

} // namespace mbw
