#include "MBWStash/Alerts/MBWAlert.h"

#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace mbw::stash {

namespace {

// The size the platform's alerts show their icon at.
constexpr int kIconSide = 64;
constexpr int kInformativeMinimumWidth = 320;

bool haveUserInterface() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The informative label appears with the first informative text; it must never read its text as markup.
void keepInformativeTextPlain(QMessageBox& box) {
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
        // The box sizes itself to its title: a short title would wrap a sentence into a narrow column.
        informative->setMinimumWidth(kInformativeMinimumWidth);
    }
}

} // namespace

MBWAlert::MBWAlert(QWidget* parent) : QMessageBox(parent) {
    MBW_ASSERT_MAIN_QUEUE();
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QApplication::applicationDisplayName());
    setTextFormat(Qt::PlainText);
    setIcon(QMessageBox::Warning);
}

MBWAlert::~MBWAlert() = default;

void MBWAlert::setAppIconToSomething(QMessageBox& alert) {
    QPixmap pixmap(platform::Bundle::main().pathForResource(QStringLiteral("AppIcon.png")));
    if (pixmap.isNull())
        pixmap = QApplication::windowIcon().pixmap(kIconSide, kIconSide);
    if (pixmap.isNull())
        return;
    // Icons never grow on their own: a small picture is brought to the alert's size too.
    if (pixmap.width() != kIconSide && pixmap.height() != kIconSide)
        pixmap = pixmap.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    alert.setIconPixmap(pixmap);
}

void MBWAlert::addAlertButton(const QString& title) {
    // The first button accepts; the others are actions, so that with two or more there is no escape button and
    // Escape or the close button choose nothing.
    QPushButton* button = addButton(title, buttons_.empty() ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
    if (buttons_.empty())
        setDefaultButton(button);
    buttons_.push_back(button);
}

void MBWAlert::setShowsSuppressionButton(bool shows) {
    if (shows == showsSuppression_)
        return;
    showsSuppression_ = shows;
    if (shows) {
        setCheckBox(suppressionButton()); // the box owns it
        suppression_->setVisible(true);   // with the alert
    } else {
        setCheckBox(nullptr); // and the box lets it go
        suppression_ = nullptr;
    }
}

QCheckBox* MBWAlert::suppressionButton() {
    if (!suppression_) {
        suppression_ = new QCheckBox(QCoreApplication::translate("Stash", "Don't show this again"), this);
        suppression_->hide(); // not in the layout until shown
    }
    return suppression_;
}

int MBWAlert::runModal() {
    MBW_ASSERT_MAIN_QUEUE();
    setAppIconToSomething(*this);
    if (buttons_.empty())
        addAlertButton(QCoreApplication::translate("Stash", "OK"));
    keepInformativeTextPlain(*this);
    exec();
    const auto chosen = std::find(buttons_.begin(), buttons_.end(), clickedButton());
    // A single button is also the escape button, so closing the alert chooses it.
    if (chosen == buttons_.end())
        return kAlertFirstButtonReturn;
    return kAlertFirstButtonReturn + int(chosen - buttons_.begin());
}

std::unique_ptr<MBWAlert> MBWAlert::alertWithManyButtons(const QString& title, const QString& buttonText,
                                                         const std::optional<QString>& secondButtonText,
                                                         const std::optional<QString>& thirdButtonText,
                                                         const char* format, va_list args) {
    if (!haveUserInterface()) {
        MBW_APP_LOG(2, "No user interface to show the alert \"%s\" in", title.toUtf8().constData());
        return nullptr;
    }
    auto alert = std::make_unique<MBWAlert>();
    alert->setText(title);
    alert->setInformativeText(format ? QString::vasprintf(format, args) : QString());
    keepInformativeTextPlain(*alert);
    alert->addAlertButton(buttonText);
    if (secondButtonText)
        alert->addAlertButton(*secondButtonText);
    if (thirdButtonText)
        alert->addAlertButton(*thirdButtonText);
    setAppIconToSomething(*alert);
    return alert;
}

std::unique_ptr<MBWAlert> MBWAlert::alertWithThreeButtons(const QString& title, const QString& buttonText,
                                                          const std::optional<QString>& secondButtonText,
                                                          const std::optional<QString>& thirdButtonText,
                                                          const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto alert = alertWithManyButtons(title, buttonText, secondButtonText, thirdButtonText, format, args);
    va_end(args);
    return alert;
}

std::unique_ptr<MBWAlert> MBWAlert::alertWithTwoButtons(const QString& title, const QString& buttonText,
                                                        const std::optional<QString>& secondButtonText,
                                                        const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto alert = alertWithManyButtons(title, buttonText, secondButtonText, std::nullopt, format, args);
    va_end(args);
    return alert;
}

std::unique_ptr<MBWAlert> MBWAlert::alertWithSingleButton(const QString& title, const QString& buttonText,
                                                          const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto alert = alertWithManyButtons(title, buttonText, std::nullopt, std::nullopt, format, args);
    va_end(args);
    return alert;
}

} // namespace mbw::stash
