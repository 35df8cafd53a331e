/*
 * Answers alerts from a queue instead of showing them, and records each one with its answer. The
 * inherited present() decides when and on which thread runModal runs; the mutex lets a test script
 * answers and read records from another thread.
 */
#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"

#include "Platform/Dispatch/DispatchQueue.h"

namespace mbw {

void ScriptedAlertPresenter::answerWith(AlertResponse response, bool suppressionChecked) {
    std::lock_guard lock(mutex_);
    answers_.push_back({response, suppressionChecked});
}

void ScriptedAlertPresenter::setOnShow(std::function<void(const Alert&)> onShow) {
    std::lock_guard lock(mutex_);
    onShow_ = std::move(onShow);
}

std::vector<ScriptedAlertPresenter::Shown> ScriptedAlertPresenter::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::size_t ScriptedAlertPresenter::shownCount() const {
    std::lock_guard lock(mutex_);
    return shown_.size();
}

AlertResult ScriptedAlertPresenter::runModal(const Alert& alert) {
    std::function<void(const Alert&)> onShow;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it runs without the lock: a hook that calls shown() would otherwise
        // deadlock.
        onShow = onShow_;
    }
    if (onShow)
        onShow(alert);
    std::lock_guard lock(mutex_);
    AlertResult answer{kAlertFirstButtonReturn, false};
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    // Recorded after the hook, so an alert still open is not counted yet.
    shown_.push_back({alert, platform::DispatchQueue::isMainThread(), answer});
    return answer;
}

} // namespace mbw
