/*
 * Shows a column of caption and value rows under an error box and rewrites them all whenever the
 * poller publishes an error or a state. The constructor builds the labels once, subscribes to both
 * published values and runs a first refresh; from then on only texts and the box's visibility
 * change. Each value label carries its caption as object name, and valueOf finds the row again by
 * that name.
 */
#include "MBWAudioCaptureAPI/Diagnostics/StatsView.h"

#include "MBWAudioCaptureAPI/DriverProperties/CaptureDriverLink.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <limits>

namespace mbw {

namespace {

// Red text on a rounded red plate at 0.3 opacity, at most six lines high; wraps, never widens the view.
class ErrorBox final : public QLabel {
public:
    explicit ErrorBox(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("errorBox"));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignLeading | Qt::AlignTop);
        setContentsMargins(8, 8, 8, 8);
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, QColor(Qt::red).darker(130));
        setPalette(colours);
        // Maximum lets the layout shrink the box below its size hint but not stretch it, so a
        // short error does not grow into free space.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        // The 16 is the top and bottom margin of 8 each. With a line spacing of 15, for example,
        // the box stops at 6 * 15 + 16 = 106 pixels.
        setMaximumHeight(StatsView::kErrorMaxLines * fontMetrics().lineSpacing() + 16);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // Lives in its own block so that it ends before QLabel paints: a widget takes only one
            // active painter at a time. The plate has to come first to lie under the text.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill(Qt::red);
            fill.setAlphaF(0.3f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()), 4.0, 4.0);
        }
        QLabel::paintEvent(event);
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

StatsView::StatsView(std::function<double()> versionOfBundleOnDisk, std::shared_ptr<MBWStatePoller> halState,
                     QWidget* parent)
    : QWidget(parent), versionOfBundleOnDisk_(std::move(versionOfBundleOnDisk)), halState_(std::move(halState)) {
    MBW_ASSERT_MAIN_QUEUE();
    setObjectName(QStringLiteral("StatsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    errorBox_ = new ErrorBox(this);
    errorBox_->setVisible(false);
    layout->addWidget(errorBox_);

    auto* rows = new QVBoxLayout;
    rows->setAlignment(Qt::AlignLeading);
    versionOnDisk_ = addRow(rows, kVersionOnDisk);
    versionInMem_ = addRow(rows, kVersionInMem);
    rows->addWidget(divider(this));
    knownClient_ = addRow(rows, kKnownClient);
    havePing_ = addRow(rows, kHavePing);
    playingMsg_ = addRow(rows, kPlayingMsg);
    rows->addWidget(divider(this));
    sampleRate_ = addRow(rows, kSampleRate);
    layout->addLayout(rows);
    layout->addStretch(1);

    // The poller publishes on the main queue, so these run there.
    errorSubscription_ = halState_->error.publisher().sink([this](const QString&) { refresh(); });
    dictSubscription_ = halState_->dict.publisher().sink([this](const QVariantMap&) { refresh(); });
    // Comes last because refresh writes to every label made above; it fills the rows without
    // waiting for the next publication.
    refresh();
}

StatsView::~StatsView() {
    // Both sinks hold a plain this, and the poller can outlive the view, so they must be cut
    // before the labels go.
    errorSubscription_.cancel();
    dictSubscription_.cancel();
}

QLabel* StatsView::addRow(QVBoxLayout* rows, const char* label) {
    auto* row = new QHBoxLayout;
    auto* name = new QLabel(QString::fromUtf8(label) + ":", this);
    auto* value = new QLabel(this);
    value->setObjectName(QString::fromUtf8(label));
    // Without this QLabel guesses the format, and a driver string that looks like markup would be
    // rendered instead of shown as it is.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addWidget(value, 0, Qt::AlignVCenter);
    row->addStretch(1);
    rows->addLayout(row);
    return value;
}

void StatsView::refresh() {
    const QString error = halState_->error.get();
    // With no error the text is just the prefix, which stays unseen because the next line hides
    // the box.
    errorBox_->setText(QStringLiteral("Err: ") + error);
    errorBox_->setVisible(!error.isEmpty());
    // Asked again on every refresh, so a bundle replaced on disk shows up with the next
    // publication; an empty function counts as unreadable and shows "nan".
    const double onDisk =
        versionOfBundleOnDisk_ ? versionOfBundleOnDisk_() : std::numeric_limits<double>::quiet_NaN();
    versionOnDisk_->setText(MBWStatePoller::doubleText(onDisk));
    versionInMem_->setText(MBWStatePoller::doubleText(MBWAudioCaptureAPIVersionNumber));
    const MBWStatePoller& state = *halState_;
    knownClient_->setText(state[QString::fromUtf8(kDriverStateKnownClient)]);
    havePing_->setText(state[QString::fromUtf8(kDriverStateRecentPing)]);
    playingMsg_->setText(state[QString::fromUtf8(kDriverStatePlayingMsg)]);
    sampleRate_->setText(state[QString::fromUtf8(kDriverStateSampleRate)]);
}

QString StatsView::valueOf(const QString& label) const {
    const auto* value = findChild<QLabel*>(label);
    return value ? value->text() : QString();
}

// Visibility is taken relative to this view, so an error is reported even while the view itself or
// its window is hidden.
QLabel* StatsView::errorBox() const { return errorBox_->isVisibleTo(this) ? errorBox_ : nullptr; }

StatsView* makeStatsView(std::function<double()> versionOfBundleOnDisk, QWidget* parent) {
    return new StatsView(std::move(versionOfBundleOnDisk), MBWStatePoller::shared(), parent);
}

} // namespace mbw
