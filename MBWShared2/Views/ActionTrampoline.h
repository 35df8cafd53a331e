#pragma once
// Closures as a control's action. onAction(control, action) makes the control call `action`, passing itself,
// each time it sends its action (a button's click); binding again replaces the earlier action, which never runs
// again. The control keeps at most one ActionTrampoline, as a child object, for as long as it lives.
// Main thread, like the controls.

#include <QAbstractButton>
#include <QObject>

#include <concepts>
#include <functional>
#include <memory>

namespace mbw {

class ActionTrampoline final : public QObject {
    Q_OBJECT
public:
    // Made only with its action, as a child of `control`, and connected to the control's clicked signal.
    ActionTrampoline(QAbstractButton& control, std::function<void()> action);

    // The trampoline `control` uses now; null when it has none.
    static ActionTrampoline* of(const QAbstractButton& control);

    // Runs the action.
    void action();

    // Disconnects from the control, so the action never runs again, and goes: at once, or after the action
    // when that is running now (an action may rebind its own control).
    void retire();

private:
    std::shared_ptr<const std::function<void()>> action_;
    int running_ = 0;
    bool retired_ = false;
};

namespace detail {
void bindAction(QAbstractButton& control, std::function<void()> action);
}

template <std::derived_from<QAbstractButton> Control>
void onAction(Control& control, std::function<void(Control&)> action) {
    // The trampoline is the control's child: it never outlives the reference it holds.
    detail::bindAction(control, [&control, action = std::move(action)] { action(control); });
}

} // namespace mbw
