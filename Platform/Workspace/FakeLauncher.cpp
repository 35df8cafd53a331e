/*
 * One mutex guards the request log, the failure and the id counter, so launches on several threads
 * get distinct ids and requests() returns a consistent copy.
 */
#include "Platform/Workspace/FakeLauncher.h"

#include <algorithm>

namespace platform {

std::vector<qint64> FakeLauncher::launch(const QString& desktopEntryPath, const QList<QUrl>& urls) {
    std::lock_guard lock(mutex_);
    requests_.push_back({desktopEntryPath, urls});
    if (failure_)
        throw LaunchError(*failure_);
    std::vector<qint64> processIDs;
    // An empty list still yields one id; three URLs yield three.
    for (qsizetype i = 0; i < std::max<qsizetype>(1, urls.size()); ++i)
        processIDs.push_back(nextProcessID_++);
    return processIDs;
}

std::vector<FakeLauncher::Request> FakeLauncher::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeLauncher::setFailure(std::optional<QString> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

} // namespace platform
