#include "MBWShared2/Alerts/AlertPresenter.h"

#include "MBWShared2/Alerts/QMessageBoxAlertPresenter.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/ProcessWide.h"


namespace mbw {

std::vector<QString> Alert::effectiveButtons() const {
    if (buttons.empty())
        return {QStringLiteral("OK")};
    return buttons;
}

void AlertPresenter::present(Alert alert, Completion done) {
    if (!platform::DispatchQueue::isMainThread()) {
        // The presenter stays alive until its alert has been shown.
        platform::DispatchQueue::main()->async(
            [self = shared_from_this(), alert = std::move(alert), done = std::move(done)]() mutable {
                self->present(std::move(alert), std::move(done));
            });
        return;
    }
    waiting_.push_back({std::move(alert), std::move(done)});
    if (showing_)
        return; // the loop below, further up this thread's stack, shows it next
    // A completion may drop the last reference to this presenter; it lives until the loop is done with it.
    const std::shared_ptr<AlertPresenter> keepAlive = weak_from_this().lock();
    showing_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{showing_};
    while (!waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        const AlertResult result = runModal(next.alert);
        if (next.done)
            next.done(result);
    }
}

namespace {
// Never destroyed: a refused permission question on the global queue reaches it, also while the process exits.
platform::ProcessWide<AlertPresenter, QMessageBoxAlertPresenter>& presenters() {
    static auto* const instance = new platform::ProcessWide<AlertPresenter, QMessageBoxAlertPresenter>;
    return *instance;
}
} // namespace

std::shared_ptr<AlertPresenter> AlertPresenter::current() {
    return presenters().get();
}

void AlertPresenter::setCurrent(std::shared_ptr<AlertPresenter> presenter) {
    presenters().set(std::move(presenter));
}

} // namespace mbw
