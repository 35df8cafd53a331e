#include "MBWShared2/Views/ActionTrampoline.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QPointer>

namespace mbw {

ActionTrampoline::ActionTrampoline(QAbstractButton& control, std::function<void()> action)
    : QObject(&control), action_(std::make_shared<const std::function<void()>>(std::move(action))) {
    connect(&control, &QAbstractButton::clicked, this, &ActionTrampoline::action);
}

ActionTrampoline* ActionTrampoline::of(const QAbstractButton& control) {
    for (auto* trampoline : control.findChildren<ActionTrampoline*>(Qt::FindDirectChildrenOnly)) {
        if (!trampoline->retired_)
            return trampoline;
    }
    return nullptr;
}

void ActionTrampoline::action() {
    MBW_ASSERT_MAIN_QUEUE();
    if (retired_)
        return;
    // The action may rebind or delete the control (and with it this trampoline): keep the closure alive until it
    // returns, and touch nothing of this object afterwards unless it is still there.
    const auto run = action_;
    QPointer<ActionTrampoline> self(this);
    ++running_;
    (*run)();
    if (self)
        --running_;
}

void ActionTrampoline::retire() {
    if (retired_)
        return;
    retired_ = true;
    if (parent())
        disconnect(parent(), nullptr, this, nullptr);
    if (running_ > 0)
        deleteLater();
    else
        delete this;
}

namespace detail {

void bindAction(QAbstractButton& control, std::function<void()> action) {
    MBW_ASSERT_MAIN_QUEUE();
    for (auto* previous : control.findChildren<ActionTrampoline*>(Qt::FindDirectChildrenOnly))
        previous->retire();
    new ActionTrampoline(control, std::move(action));
}

} // namespace detail
} // namespace mbw
