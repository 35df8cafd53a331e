#include "app/Views/Helpers/InputRefusalAlert.h"

#include <QMessageBox>

namespace mbw {

const QString& InputRefusalAlert::alreadyInSceneMessage() {
    static const QString message =
        QStringLiteral("Cannot add this item to the scene. There is already an item of this type in the scene");
    return message;
}

InputRefusalAlert::~InputRefusalAlert() {
    // The alert may outlive this object (it goes with its window): it must not call back.
    if (alert_)
        QObject::disconnect(alert_, &QMessageBox::finished, nullptr, nullptr);
}

void InputRefusalAlert::show(const QString& message) {
    message_ = message;
    // A closed alert is deleted on the loop's next turn: a refusal before then gets an alert of its own, or it
    // would vanish with the old one.
    if (alert_ && !alert_->isVisible()) {
        QObject::disconnect(alert_, &QMessageBox::finished, nullptr, nullptr);
        alert_ = nullptr;
    }
    if (!alert_) {
        alert_ = new QMessageBox(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok, owner_);
        alert_->setObjectName(QStringLiteral("refusalAlert"));
        // The message may one day carry an input's name: never markup.
        alert_->setTextFormat(Qt::PlainText);
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(alert_, &QMessageBox::finished, alert_, [this] {
            if (onDismissed)
                onDismissed();
        });
    }
    alert_->setText(message_);
    alert_->open();
}

QMessageBox* InputRefusalAlert::alert() const { return alert_; }

bool InputRefusalAlert::isShown() const { return alert_ && alert_->isVisible(); }

} // namespace mbw
