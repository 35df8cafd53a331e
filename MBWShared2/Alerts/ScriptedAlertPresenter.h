#pragma once
// An alert presenter for tests: records each alert it is asked to show, with whether it was shown on the main
// thread, and answers with the next scripted answer (the first button when none is left). Thread-safe.

#include "MBWShared2/Alerts/AlertPresenter.h"

#include <deque>
#include <functional>
#include <mutex>

namespace mbw {

class ScriptedAlertPresenter final : public AlertPresenter {
public:
    struct Shown {
        Alert alert;
        bool onMainThread = false;
        AlertResult answer;
    };

    // Queues answers, used one per alert in order.
    void answerWith(AlertResponse response, bool suppressionChecked = false);
    // Runs while each alert is "open", on the thread that shows it, before it is answered.
    void setOnShow(std::function<void(const Alert&)> onShow);

    std::vector<Shown> shown() const;
    std::size_t shownCount() const;

protected:
    AlertResult runModal(const Alert& alert) override;

private:
    mutable std::mutex mutex_;
    std::deque<AlertResult> answers_;
    std::vector<Shown> shown_;
    std::function<void(const Alert&)> onShow_;
};

} // namespace mbw
