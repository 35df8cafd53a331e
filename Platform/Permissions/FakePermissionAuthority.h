#pragma once
// A permission authority for tests: statuses are whatever the test sets, and capture requests wait until the test
// answers them, on the thread the test answers from (as the platform answers on a queue of its own).
// Counts what was read and asked, so a test can tell which probes ran. Thread-safe.

#include "Platform/Permissions/PermissionAuthority.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

class FakePermissionAuthority final : public PermissionAuthority {
public:
    FakePermissionAuthority();

    // Any integer, also one outside 0 to 3. Starts at not determined for both media types.
    void setCaptureStatus(CaptureMediaType mediaType, int rawStatus);
    // Starts allowed.
    void setScreenRecordingAllowed(bool allowed);
    // Starts authorized for every application.
    void setAutomationAnswer(AutomationAnswer answer);

    int captureAuthorizationStatus(CaptureMediaType mediaType) override;
    void requestCaptureAccess(CaptureMediaType mediaType, AccessCompletion completion) override;
    bool canRecordScreen() override;
    AutomationAnswer probeAutomation(const QString& applicationName) override;

    // Answers the oldest open request for the media type on the calling thread. Like the platform, it remembers
    // the answer: the status becomes authorized or denied first. False when no request was open.
    bool answerRequest(CaptureMediaType mediaType, bool granted);
    std::size_t openRequestCount(CaptureMediaType mediaType) const;

    std::size_t captureStatusReadCount(CaptureMediaType mediaType) const;
    std::size_t requestCount(CaptureMediaType mediaType) const;
    std::size_t screenProbeCount() const;
    // The application names the automation probe was run for, in order.
    std::vector<QString> automationProbes() const;

private:
    mutable std::mutex mutex_;
    std::map<CaptureMediaType, int> status_;
    std::map<CaptureMediaType, std::deque<AccessCompletion>> open_;
    std::map<CaptureMediaType, std::size_t> reads_;
    std::map<CaptureMediaType, std::size_t> requests_;
    bool screenAllowed_ = true;
    std::size_t screenProbes_ = 0;
    AutomationAnswer automationAnswer_;
    std::vector<QString> automationProbes_;
};

} // namespace platform
