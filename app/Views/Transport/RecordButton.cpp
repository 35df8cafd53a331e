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

} // namespace

RecordButton::RecordButton(bool forToolbar, std::shared_ptr<GeneralUIState> uiState, QWidget* parent,
                           std::shared_ptr<RecordingNotices> notices)
    : QWidget(parent), forToolbar_(forToolbar), uiState_(std::move(uiState)) {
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
        return uiState_->isRecording.get() ? QStringLiteral("Stop") : QStringLiteral("Record");
    });
    QObject::connect(button_, &QToolButton::clicked, this, [this] { click(); });

    uiState_->isRecording.publisher().sink([this](bool) { refresh(); }).store(subscriptions_);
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
    if (!delegate)
        return;
    if (uiState_->isRecording.get()) {
        delegate->stopRecording();
    } else {
        delegate->startRecording();
    }
}

void RecordButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void RecordButton::refresh() {
    const bool recording = uiState_->isRecording.get();
    iconColor_ = recording ? kRecordingRed : buttonColor(true, Appearance::isDarkMode(*this));
    button_->setIcon(QIcon(templateImage(recording ? QStringLiteral("Icon/Record/Stop")
                                                   : QStringLiteral("Icon/Record/Record"),
                                         button_->iconSize(), iconColor_, devicePixelRatioF())));
    tooltip_->update();
}

} // namespace mbw
