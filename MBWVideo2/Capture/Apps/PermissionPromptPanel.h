#pragma once
// The panel shown at launch when the camera or screen-recording permission is missing: one row per permission
// with its picture, a status dot that follows the permission (checked again every second) and a button that
// shows how to grant it; at the bottom "Proceed" when the camera was granted when the panel was built, else
// "Quit App" with a note that the program must be restarted after the camera permission changes.
//
// The re-checks belong to the panel: they stop when it closes (done()) and with it, so no check outlives it.
//
// Main thread only. The re-check timers run on the main queue, timed by its scheduler.

#include "MBWShared2/Permissions/AskPermission.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/TimerSource.h"

#include <QColor>
#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace mbw {

// The last known status of one permission, checked again every second while it runs.
class ObservablePermission : public QObject {
    Q_OBJECT
public:
    static constexpr double kCheckInterval = 1.0;

    // Starts the re-check; the first check comes one interval after creation, until then the status is not
    // determined.
    explicit ObservablePermission(PermissionTarget type, QObject* parent = nullptr);
    ~ObservablePermission() override;

    PermissionTarget type() const { return type_; }
    const AskPermission::PermissionResponse& result() const { return result_; }
    // Green when authorized, red when denied or restricted, gray otherwise.
    QColor color() const;
    static QColor colorFor(AskAuthorizationStatus status);

    // Reads the status once and announces it (changed()).
    void checkAgain();
    // Ends the re-check for good; idempotent.
    void stop();
    bool isChecking() const { return timer_ != nullptr; }

Q_SIGNALS:
    void changed();

private:
    const PermissionTarget type_;
    AskPermission::PermissionResponse result_;
    std::shared_ptr<platform::TimerSource> timer_;
};

class PermissionPromptPanel : public QDialog {
public:
    // Whether the panel is needed: camera or screen recording not authorized. Only reads; asks nothing.
    static bool doWeNeedToPrompt();
    // The camera is undecided only because the machine has none: nothing to answer. Only reads.
    static bool noCameraToAsk();
    // Whether one of the panel's rows needs the user: a camera that is there but not granted, or a screen that
    // cannot be recorded. What the panel shows no row for (the microphone) never opens it. Only reads.
    static bool aRowNeedsTheUser();

    // `onProceed` runs when the bottom button lets the program go on (may be empty).
    explicit PermissionPromptPanel(std::function<void()> onProceed = {}, QWidget* parent = nullptr);
    ~PermissionPromptPanel() override;

    // The camera status read when the panel was built; the button and the note keep it.
    bool cameraOK() const { return cameraOK_; }
    ObservablePermission* cameraPermission() const { return camera_; }
    ObservablePermission* screenPermission() const { return screen_; }
    QPushButton* bottomButton() const { return button_; }
    // Present only when the camera is missing.
    QLabel* restartNote() const { return restartNote_; }

    // How "Quit App" ends the program: true when it is ending (then nothing else happens), false when it
    // refused (then the panel proceeds as for "Proceed"). The default quits the application and says true.
    void setTerminate(std::function<bool()> terminate) { terminate_ = std::move(terminate); }

    // Closing the panel, however it is closed, stops the re-checks.
    void done(int result) override;

private:
    void bottomButtonClicked();
    void stopChecking();

    const bool cameraOK_;
    std::function<void()> onProceed_;
    std::function<bool()> terminate_;
    ObservablePermission* camera_ = nullptr;
    ObservablePermission* screen_ = nullptr;
    QPushButton* button_ = nullptr;
    QLabel* restartNote_ = nullptr;
};

} // namespace mbw
