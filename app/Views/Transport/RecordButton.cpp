#include "app/Views/Transport/RecordButton.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/Paddings.h"
#include "app/Views/Helpers/TemplateImage.h"
#include "app/Views/Helpers/Tooltip.h"
#include "app/Views/Transport/IconButton.h"

#include "MBWShared2/Views/Appearance.h"
#include "MBWVideo2/Buffers/MediaTimeExtensions.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace mbw {
namespace {

const QColor kRecordingRed(235, 64, 52);
const QString kIdleText = QStringLiteral("00:00");

// The elapsed time is at least as wide as "00:00" in the 15-point system font.
int minimumDurationWidth() {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(15);
    return QFontMetrics(font).horizontalAdvance(kIdleText);
}

// The icon of a button that offers nothing now: its own colour, faded, where Qt's would be grey (a stop icon that
// waits for its movie to complete stays red).
QPixmap faded(const QPixmap& icon) {
    QPixmap picture(icon.size());
    picture.setDevicePixelRatio(icon.devicePixelRatio());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setOpacity(0.4);
    painter.drawPixmap(QPointF(0, 0), icon);
    return picture;
}

} // namespace

RecordButton::RecordButton(bool forToolbar, std::shared_ptr<RecordingController> recording,
                           std::shared_ptr<GeneralUIState> uiState, QWidget* parent,
                           std::shared_ptr<RecordingNotices> notices)
    : QWidget(parent), forToolbar_(forToolbar), recording_(std::move(recording)), uiState_(std::move(uiState)) {
    auto* row = new QHBoxLayout(this);
    if (forToolbar_)
        row->setContentsMargins(0, 0, 0, 0);
    else
        row->setContentsMargins(horizontalPadding, bottomPadding, horizontalPadding, bottomPadding);

    button_ = makeIconButton(QStringLiteral("recordButton"), this);
    row->addWidget(button_, 0, Qt::AlignVCenter);

    duration_ = new QLabel(kIdleText, this);
    duration_->setObjectName(QStringLiteral("recordingDuration"));
    duration_->setFont(fontFor(TextStyle::subheadline));
    duration_->setAlignment(Qt::AlignCenter);
    duration_->setMinimumWidth(minimumDurationWidth());
    row->addWidget(duration_, 0, Qt::AlignVCenter);

    // Before the button: a toolbar keeps its items to the right, so the notice grows leftwards and the button and
    // its time stay where the operator's pointer is.
    notice_ = new RecordingNoticeLabel(std::move(notices), this);
    // Shortened rather than pushing the button out of a narrow toolbar.
    notice_->setShortensToFit(true);
    row->insertWidget(0, notice_, 0, Qt::AlignVCenter);

    tooltip_ = std::make_unique<Tooltip>(button_, [this] {
        if (!recording_ || !recording_->isRecording())
            return QStringLiteral("Record");
        return recording_->toggle() == RecordingController::Toggle::stop ? QStringLiteral("Stop")
                                                                         : QStringLiteral("Finishing the recording");
    });
    QObject::connect(button_, &QToolButton::clicked, this, [this] { click(); });

    // Every phase, not the flag alone: a start asked while a movie completes makes Stop available again with the
    // flag on throughout.
    if (recording_) {
        recording_->state.publisher()
            .sink([this](const RecordingController::State&) { refresh(); })
            .store(subscriptions_);
    } else {
        refresh();
    }
    // At most one text a second, the latest of it, timed on the main queue's scheduler.
    uiState_->recordingDurationState->throttle(1.0, platform::DispatchQueue::main(), /*latest*/ true)
        .sink([this](const platform::MediaTime& elapsed) {
            duration_->setText(MediaTimeExtensions::hhmmssLabel(elapsed));
        })
        .store(subscriptions_);
}

RecordButton::~RecordButton() { subscriptions_.clear(); }

QString RecordButton::recordingDuration() const { return duration_->text(); }

void RecordButton::click() {
    AppDelegate* delegate = AppDelegate::current();
    if (!delegate || !recording_)
        return;
    switch (recording_->toggle()) {
    case RecordingController::Toggle::stop:
        delegate->stopRecording();
        return;
    case RecordingController::Toggle::start:
        delegate->startRecording();
        return;
    case RecordingController::Toggle::none:
        return;
    }
}

void RecordButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void RecordButton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void RecordButton::refresh() {
    const bool recording = recording_ && recording_->isRecording();
    const bool offered = recording_ && recording_->toggle() != RecordingController::Toggle::none;
    iconColor_ = recording ? kRecordingRed : buttonColor(true, Appearance::isDarkMode(*this));
    const QPixmap picture = templateImage(recording ? QStringLiteral("Icon/Record/Stop")
                                                    : QStringLiteral("Icon/Record/Record"),
                                          button_->iconSize(), iconColor_, devicePixelRatioF());
    QIcon icon(picture);
    icon.addPixmap(faded(picture), QIcon::Disabled);
    button_->setIcon(icon);
    button_->setEnabled(offered);
    tooltip_->update();
}

} // namespace mbw
