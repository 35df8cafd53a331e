/*
 * Keeps scripted permission answers and a record of the calls made to it, all behind one mutex.
 * Setters replace the stored answers, and the probing methods hand them back while counting the
 * call or noting its application name. Capture requests take a longer path: they queue per media
 * type until answerRequest takes one out, stores the outcome as the new status and runs its
 * completion.
 */
#include "Platform/Permissions/FakePermissionAuthority.h"

namespace platform {

FakePermissionAuthority::FakePermissionAuthority() {
    status_[CaptureMediaType::audio] = CaptureAuthorization::notDetermined;
    status_[CaptureMediaType::video] = CaptureAuthorization::notDetermined;
}

void FakePermissionAuthority::setCaptureStatus(CaptureMediaType mediaType, int rawStatus) {
    std::lock_guard lock(mutex_);
    status_[mediaType] = rawStatus;
}

void FakePermissionAuthority::setScreenRecordingAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    screenAllowed_ = allowed;
}

void FakePermissionAuthority::setAutomationAnswer(AutomationAnswer answer) {
    std::lock_guard lock(mutex_);
    automationAnswer_ = std::move(answer);
}

int FakePermissionAuthority::captureAuthorizationStatus(CaptureMediaType mediaType) {
    std::lock_guard lock(mutex_);
    // Counted under the same lock as the read, so count and returned status belong together.
    ++reads_[mediaType];
    return status_[mediaType];
}

void FakePermissionAuthority::requestCaptureAccess(CaptureMediaType mediaType, AccessCompletion completion) {
    std::lock_guard lock(mutex_);
    ++requests_[mediaType];
    // Only queued: the status stays as it was, and the completion does not run during this call.
    open_[mediaType].push_back(std::move(completion));
}

bool FakePermissionAuthority::canRecordScreen() {
    std::lock_guard lock(mutex_);
    ++screenProbes_;
    return screenAllowed_;
}

AutomationAnswer FakePermissionAuthority::probeAutomation(const QString& applicationName) {
    std::lock_guard lock(mutex_);
    automationProbes_.push_back(applicationName);
    return automationAnswer_;
}

bool FakePermissionAuthority::answerRequest(CaptureMediaType mediaType, bool granted) {
    AccessCompletion completion;
    {
        std::lock_guard lock(mutex_);
        // Indexing creates an empty queue for a media type never requested, which the check below
        // then treats as nothing to answer.
        auto& open = open_[mediaType];
        if (open.empty())
            return false;
        completion = std::move(open.front());
        // Removed before the completion runs, so a completion that calls openRequestCount no
        // longer finds its own request there.
        open.pop_front();
        status_[mediaType] = granted ? CaptureAuthorization::authorized : CaptureAuthorization::denied;
    }
    // Outside the lock: the completion may read the status again.
    completion(granted);
    return true;
}

std::size_t FakePermissionAuthority::openRequestCount(CaptureMediaType mediaType) const {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(mediaType);
    return it == open_.end() ? 0 : it->second.size();
}

std::size_t FakePermissionAuthority::captureStatusReadCount(CaptureMediaType mediaType) const {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(mediaType);
    return it == reads_.end() ? 0 : it->second;
}

std::size_t FakePermissionAuthority::requestCount(CaptureMediaType mediaType) const {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(mediaType);
    // Answers do not lower this total: after two requests and one answer it is 2, while
    // openRequestCount gives 1.
    return it == requests_.end() ? 0 : it->second;
}

std::size_t FakePermissionAuthority::screenProbeCount() const {
    std::lock_guard lock(mutex_);
    return screenProbes_;
}

std::vector<QString> FakePermissionAuthority::automationProbes() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can walk it without the lock while further probes are added.
    return automationProbes_;
}

} // namespace platform
