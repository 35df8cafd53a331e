/*
 * Builds a dialog with a camera row and a screen row, and offers checks that tell whether it is
 * needed at all. Those checks read the platform's permission authority directly, while the dialog
 * and its rows ask through AskPermission. Each row listens to an ObservablePermission, whose timer
 * on the main queue reads the status again and emits changed(), which repaints the row's dot. The
 * camera result taken in the constructor is kept apart from these updates: it fixes the bottom
 * button and the note. Closing runs through done(), which stops both timers.
 */
#include "MBWVideo2/Capture/Apps/PermissionPromptPanel.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Permissions/PermissionAuthority.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mbw {
namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("PermissionPromptPanel", text);
}

QPixmap dot(const QColor& color) {
    QPixmap pixmap(18, 18);
    // A new pixmap has undefined contents, so the corners around the circle must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(pixmap.rect());
    return pixmap;
}

// Returned without a parent: the layout it is added to hands it to the panel, which then deletes
// it.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// One row: picture, title, status dot and the button that shows how to grant the permission.
QWidget* row(const QString& title, ObservablePermission* permission) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* icon = new QLabel;
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QPixmap::fromImage(image(permission->type())
                                           .scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    layout->addWidget(icon);
    layout->addWidget(new QLabel(title));

    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("statusDot"));
    status->setFixedSize(38, 38); // 18 x 18 with 10 around it
    status->setAlignment(Qt::AlignCenter);
    status->setPixmap(dot(permission->color()));
    // The label is the connection's context, so the update ends when either the label or the
    // permission is destroyed and never paints a deleted label.
    QObject::connect(permission, &ObservablePermission::changed, status,
                     [status, permission] { status->setPixmap(dot(permission->color())); });
    layout->addWidget(status);

    auto* button = new QPushButton(title + tr(" permissions"));
    // Copied out, so that a click needs only the value and not the permission object.
    const PermissionTarget target = permission->type();
    QObject::connect(button, &QPushButton::clicked, button, [target] { openPreferences(target); });
    layout->addWidget(button);
    return widget;
}

} // namespace

ObservablePermission::ObservablePermission(PermissionTarget type, QObject* parent)
    : QObject(parent), type_(type), result_(type, AskAuthorizationStatus::notDetermined) {
    const std::shared_ptr<platform::DispatchQueue> main = platform::DispatchQueue::main();
    timer_ = platform::TimerSource::create(main);
    // A tick may be on its way when the object is destroyed; the QPointer is null by then and the
    // tick does nothing.
    timer_->setEventHandler([self = QPointer<ObservablePermission>(this)] {
        if (self)
            self->checkAgain();
    });
    const platform::Duration interval = platform::secondsToDuration(kCheckInterval);
    // With an interval of 1.0 the first tick comes one second from now and the next ones a second
    // apart.
    timer_->schedule(platform::saturatingAdd(main->scheduler()->now(), interval), interval);
    timer_->resume();
}

ObservablePermission::~ObservablePermission() {
    stop();
}

QColor ObservablePermission::colorFor(AskAuthorizationStatus status) {
    switch (status) {
    case AskAuthorizationStatus::authorized:
        return QColor(52, 199, 89);
    case AskAuthorizationStatus::denied:
    case AskAuthorizationStatus::restricted:
        return QColor(255, 59, 48);
    // Leaves the switch for the gray below, which also serves a value outside the enumerators.
    case AskAuthorizationStatus::notDetermined:
        break;
    }
    return QColor(142, 142, 147);
}

QColor ObservablePermission::color() const {
    return colorFor(result_.result);
}

void ObservablePermission::checkAgain() {
    result_ = AskPermission().determinePermissionsFor(type_);
    // Only the camera's result is logged; the screen's check runs just as often but silently.
    if (type_ == PermissionTarget::camera) {
        V2Logging::permissions()->info(
            "Check permissions for {} again. Result: PermissionResponse(type: {}, result: {})", debugName(type_),
            debugName(type_), debugName(result_.result));
    }
    // Sent after every check, even when the status is the same as before, so listeners must bear
    // repeated calls.
    Q_EMIT changed();
}

void ObservablePermission::stop() {
    if (!timer_)
        return;
    timer_->cancel();
    // An empty timer_ makes isChecking() false and turns a second stop() into a no-op, such as the
    // destructor's after the panel has closed.
    timer_.reset();
}

bool PermissionPromptPanel::doWeNeedToPrompt() {
    // Read straight from the platform: asking through the permission service would start the camera question
    // for an undecided camera, and this only looks.
    const auto authority = platform::PermissionAuthority::current();
    const AskAuthorizationStatus camera =
        askAuthorizationStatusFromPlatform(authority->captureAuthorizationStatus(platform::CaptureMediaType::video));
    // An undecided camera counts as missing here even on a machine that has none;
    // aRowNeedsTheUser() makes that exception.
    return camera != AskAuthorizationStatus::authorized || !authority->canRecordScreen();
}

bool PermissionPromptPanel::noCameraToAsk() {
    // A camera already authorized, denied or restricted returns false before the device list is
    // read.
    const auto authority = platform::PermissionAuthority::current();
    if (authority->captureAuthorizationStatus(platform::CaptureMediaType::video) !=
        platform::CaptureAuthorization::notDetermined)
        return false;
    // Devices without video do not count: with only a microphone connected the loop finds nothing
    // and the answer is true.
    for (const auto& device : platform::CaptureDeviceRegistry::current()->devices()) {
        if (device && device->hasMediaType(platform::CaptureDeviceMediaType::Video))
            return false;
    }
    return true;
}

// With no camera, an undecided status and a recordable screen this is false, while
// doWeNeedToPrompt() is true for the same machine.
bool PermissionPromptPanel::aRowNeedsTheUser() {
    const auto authority = platform::PermissionAuthority::current();
    const bool cameraNeedsTheUser =
        authority->captureAuthorizationStatus(platform::CaptureMediaType::video) !=
            platform::CaptureAuthorization::authorized &&
        !noCameraToAsk();
    return cameraNeedsTheUser || !authority->canRecordScreen();
}

PermissionPromptPanel::PermissionPromptPanel(std::function<void()> onProceed, QWidget* parent)
    : QDialog(parent),
      // A machine without a camera has nothing to grant: it may go on.
      cameraOK_(noCameraToAsk() || AskPermission().determinePermissionsFor(PermissionTarget::camera).granted()),
      onProceed_(std::move(onProceed)), terminate_([] {
          // quit() returns here, so the true is what keeps bottomButtonClicked() from going on to
          // proceed.
          QCoreApplication::quit();
          return true;
      }) {
    setWindowTitle(tr("Permissions"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 10, 20, 20);
    // Keeps the panel at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(tr("Permissions"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    title->setFont(titleFont);
    title->setContentsMargins(0, 0, 0, 10);
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto* prompt = new QLabel(tr("Please give the app permissions, so we can start Vidmixing!"));
    prompt->setStyleSheet(QStringLiteral("color: gray"));
    layout->addWidget(prompt, 0, Qt::AlignHCenter);
    layout->addWidget(divider());

    // Both are children of the panel and start their timers now, so each dot is gray until its
    // first check, even when cameraOK_ is already true.
    camera_ = new ObservablePermission(PermissionTarget::camera, this);
    screen_ = new ObservablePermission(PermissionTarget::screen, this);
    auto* rows = new QVBoxLayout;
    rows->addWidget(row(QStringLiteral("Camera"), camera_));
    rows->addWidget(row(QStringLiteral("Screen"), screen_));
    layout->addLayout(rows);
    layout->addWidget(divider());

    if (!cameraOK_) {
        restartNote_ = new QLabel(tr("You will need to restart the app after changing camera permissions"));
        layout->addWidget(restartNote_, 0, Qt::AlignHCenter);
    }
    button_ = new QPushButton(cameraOK_ ? tr("Proceed") : tr("Quit App"));
    connect(button_, &QPushButton::clicked, this, [this] { bottomButtonClicked(); });
    layout->addWidget(button_, 0, Qt::AlignHCenter);
}

// Covers a panel destroyed without being closed; the two permissions are still alive here, since
// child objects are deleted only after this body.
PermissionPromptPanel::~PermissionPromptPanel() {
    stopChecking();
}

void PermissionPromptPanel::bottomButtonClicked() {
    // An empty terminate_ or one that returns false falls through, and the panel then proceeds
    // although the camera is missing.
    if (!cameraOK_ && terminate_ && terminate_())
        return;
    V2Logging::permissions()->info("Proceed Clicked");
    if (onProceed_)
        onProceed_();
    // Comes after the callback, so the panel is still open and its checks are still active while
    // onProceed_ runs; accept() then ends them through done().
    accept();
}

// accept(), reject() and the window's close button all arrive here, which makes it the one place
// to stop the checks on closing.
void PermissionPromptPanel::done(int result) {
    stopChecking();
    QDialog::done(result);
}

void PermissionPromptPanel::stopChecking() {
    if (camera_)
        camera_->stop();
    if (screen_)
        screen_->stop();
}

} // namespace mbw
