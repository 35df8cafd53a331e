#pragma once
// The alert that refuses an input whose source the scene shows already: the message as its title, one default
// button, no further text. It does not block: the caller goes on and learns of the dismissal through onDismissed.
// One alert per owner, reused; a second refusal while it is up only changes its text.
//
//   refusal.show(InputRefusalAlert::alreadyInSceneMessage());
//
// Main thread only.

#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace mbw {

class InputRefusalAlert {
public:
    // "Cannot add this item to the scene. There is already an item of this type in the scene"
    static const QString& alreadyInSceneMessage();

    // The alert is window-modal over `owner`'s window and goes with it.
    explicit InputRefusalAlert(QWidget* owner) : owner_(owner) {}
    ~InputRefusalAlert();
    InputRefusalAlert(const InputRefusalAlert&) = delete;
    InputRefusalAlert& operator=(const InputRefusalAlert&) = delete;

    void show(const QString& message);

    // The last message shown, kept after the dismissal.
    const QString& message() const { return message_; }
    // The alert while it is up (null otherwise).
    QMessageBox* alert() const;
    bool isShown() const;

    std::function<void()> onDismissed;

private:
    QWidget* owner_;
    QString message_;
    QPointer<QMessageBox> alert_;
};

} // namespace mbw
