#pragma once
// A launcher for tests: starts nothing, records every request, and answers with made-up process ids (counting
// up from 1000, one per URL) or with the failure it was told to give.

#include "Platform/Workspace/ApplicationLauncher.h"

#include <mutex>
#include <optional>

namespace platform {

class FakeLauncher final : public ApplicationLauncher {
public:
    struct Request {
        QString desktopEntryPath;
        QList<QUrl> urls;
        bool operator==(const Request&) const = default;
    };

    std::vector<qint64> launch(const QString& desktopEntryPath, const QList<QUrl>& urls) override;

    // Every launch asked for, failed ones included, in order.
    std::vector<Request> requests() const;
    // From now on each launch throws LaunchError with this message; absent: launches succeed again.
    void setFailure(std::optional<QString> message);

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::optional<QString> failure_;
    qint64 nextProcessID_ = 1000;
};

} // namespace platform
