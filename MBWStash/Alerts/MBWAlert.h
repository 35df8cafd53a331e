#pragma once
// Modal alerts of the audio code, shown with the application's icon.
//
//   auto alert = MBWAlert::alertWithTwoButtons(tr("Install"), tr("Install"), tr("Later"),
//                                              "The capture driver for %s is missing.", utf8(name).constData());
//   if (alert && alert->runModal() == kAlertFirstButtonReturn) ...
//
// Titles, buttons and messages are shown as plain text: markup in them is shown as written. A message is a
// printf-style format checked by the compiler; outside text (device and application names) goes in as an argument
// only, so a "%" in it is never read as a conversion.
//
// Threads: alerts are widgets and belong to the main thread; audio code elsewhere gets there through
// MBWSerializer. Without a QApplication (a program with no user interface) the factories make nothing.

#include "MBWShared2/Alerts/AlertPresenter.h"

#include <QMessageBox>
#include <QString>

#include <cstdarg>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;

namespace mbw::stash {

class MBWAlert : public QMessageBox {
public:
    // Main thread, with a QApplication.
    explicit MBWAlert(QWidget* parent = nullptr);
    ~MBWAlert() override;

    // The picture "AppIcon" of the program's resources (AppIcon.png in the main bundle's resource folder), else
    // the application's window icon, at the alert's icon size (64). With neither, the alert keeps the icon it has.
    static void setAppIconToSomething(QMessageBox& alert);

    // Adds a button after the ones already there. The first answers kAlertFirstButtonReturn (1000) and is the
    // default; the next ones 1001, 1002 and so on.
    void addAlertButton(const QString& title);
    int alertButtonCount() const { return int(buttons_.size()); }

    // A "don't show this again" check box under the message; read suppressionButton()->isChecked() after
    // runModal(). The box is made on first use.
    void setShowsSuppressionButton(bool shows);
    bool showsSuppressionButton() const { return showsSuppression_; }
    QCheckBox* suppressionButton();

    // Sets its icon (as setAppIconToSomething), runs modally and answers the chosen button's code. An alert
    // without buttons gets "OK". Escape and the close button choose the only button when there is one, and do
    // nothing while there are more. Main thread.
    int runModal();

    // A new alert: `title` as the message text, the formatted message under it, the first button, then the second
    // and third when given, and the icon. Null without a QApplication. Main thread.
    static std::unique_ptr<MBWAlert> alertWithManyButtons(const QString& title, const QString& buttonText,
                                                          const std::optional<QString>& secondButtonText,
                                                          const std::optional<QString>& thirdButtonText,
                                                          const char* format, va_list args)
        __attribute__((format(printf, 5, 0)));
    static std::unique_ptr<MBWAlert> alertWithThreeButtons(const QString& title, const QString& buttonText,
                                                           const std::optional<QString>& secondButtonText,
                                                           const std::optional<QString>& thirdButtonText,
                                                           const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    static std::unique_ptr<MBWAlert> alertWithTwoButtons(const QString& title, const QString& buttonText,
                                                         const std::optional<QString>& secondButtonText,
                                                         const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static std::unique_ptr<MBWAlert> alertWithSingleButton(const QString& title, const QString& buttonText,
                                                           const char* format, ...)
        __attribute__((format(printf, 3, 4)));

private:
    std::vector<QAbstractButton*> buttons_; // owned by the box, in order
    QCheckBox* suppression_ = nullptr;      // owned by the box once shown
    bool showsSuppression_ = false;
};

} // namespace mbw::stash
