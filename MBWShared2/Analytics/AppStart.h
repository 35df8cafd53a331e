#pragma once
// The start-up report: a screen view "Startup", the application's version, the operating system's version and
// whether analytics is enabled, then (only when it is) the machine description.
//
// Making one counts a launch: "kApplicationLaunchCount" in the standard user defaults goes up by one. Main queue.

#include "MBWShared2/Analytics/GAMeasurement.h"

namespace mbw {

class GAMeasurement::AppStart final : public BatchOfQueries {
public:
    explicit AppStart(bool analyticsEnabled);

    const std::vector<Request>& requests() const { return requests_; }
    std::vector<std::shared_ptr<const QueryRepresentable>> queries() const override;

    // The running kernel's release as "major.minor.patch" (the operating system version we report: the kernel is
    // what every Linux system has in common, and its release always carries three numbers).
    static QString operatingSystemVersion();
    // The first three dot-separated numbers of a release text, missing ones as 0: "6.1.0-18-amd64" -> "6.1.0",
    // "5.15" -> "5.15.0", "" -> "0.0.0".
    static QString versionTriple(const QString& release);

private:
    std::vector<Request> requests_;
};

} // namespace mbw
