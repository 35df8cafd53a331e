#pragma once
// The one way the shared services show an alert: a modal question with a title, an explanation and buttons, on the
// main thread. QMessageBoxAlertPresenter shows it to the user; ScriptedAlertPresenter answers for tests.
//
//   AlertPresenter::current()->present(alert, [](AlertResult result) {
//       if (result.response == kAlertSecondButtonReturn) ...
//   });

#include <QImage>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

// Which button ended an alert: the first button 1000, the second 1001, the third 1002 and so on.
using AlertResponse = int;
inline constexpr AlertResponse kAlertFirstButtonReturn = 1000;
inline constexpr AlertResponse kAlertSecondButtonReturn = 1001;
inline constexpr AlertResponse kAlertThirdButtonReturn = 1002;
// Nobody answered: there was no user interface to show the alert in. Callers treat it as no button chosen.
inline constexpr AlertResponse kAlertNotShown = 0;

enum class AlertStyle {
    informational = 1,
    warning,
    critical,
};

struct Alert {
    // The bold first line, and the explanation under it. Both are plain text: markup in them is shown as written.
    QString messageText;
    QString informativeText;
    AlertStyle style = AlertStyle::warning;
    // In order; the first is the default (Return). None: one "OK" button. Escape and closing the window answer
    // only when there is a single button.
    std::vector<QString> buttons;
    // When set, a "don't show this again" check box with this title.
    std::optional<QString> suppressionButtonTitle;
    // Shown in place of the style's icon when not null.
    QImage icon;

    // The buttons as shown: the given ones, or "OK".
    std::vector<QString> effectiveButtons() const;

    bool operator==(const Alert&) const = default;
};

struct AlertResult {
    AlertResponse response = kAlertNotShown;
    // Whether the suppression check box was on when the alert closed (false without one).
    bool suppressionChecked = false;

    bool operator==(const AlertResult&) const = default;
};

// Presenters are held by shared_ptr: one called off the main thread keeps itself alive until its alert ran, and one
// showing alerts on the main thread until the last of them has closed and its completion returned.
class AlertPresenter : public std::enable_shared_from_this<AlertPresenter> {
public:
    using Completion = std::function<void(AlertResult)>;

    virtual ~AlertPresenter() = default;

    // Shows the alert modally on the main thread and calls `done` there with the answer. Alerts never stack: one
    // presented while another is open (from another thread, or from `done`) is shown when that one has closed.
    // On the main thread with no alert open it returns only after the alert closed and `done` ran (and after any
    // alert presented meanwhile). Otherwise it returns at once; from another thread the alert goes through the
    // main queue.
    void present(Alert alert, Completion done);

    // The process's presenter: a QMessageBoxAlertPresenter unless a test installed another. Any thread.
    static std::shared_ptr<AlertPresenter> current();
    // Installs a presenter (tests); null goes back to the message box.
    static void setCurrent(std::shared_ptr<AlertPresenter> presenter);

protected:
    // Main thread only. Shows the alert and waits for the user.
    virtual AlertResult runModal(const Alert& alert) = 0;

private:
    struct Waiting {
        Alert alert;
        Completion done;
    };
    // Main thread only.
    std::deque<Waiting> waiting_;
    bool showing_ = false;
};

} // namespace mbw
