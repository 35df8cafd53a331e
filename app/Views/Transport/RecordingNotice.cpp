#include "app/Views/Transport/RecordingNotice.h"

#include "app/Views/Helpers/Constants.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include "MBWShared2/Views/Appearance.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>

namespace mbw {

namespace {

// The fewest characters a shortened notice keeps, about: enough to say what it is about.
constexpr int kShortestCharacters = 12;

// Orange, readable on the light and the dark toolbar alike.
const QColor kLightWarning(200, 95, 0);
const QColor kDarkWarning(255, 159, 10);

} // namespace

std::shared_ptr<RecordingNotices> RecordingNotices::shared() {
    static const auto notices = std::make_shared<RecordingNotices>();
    return notices;
}

void RecordingNotices::show(Notice notice) {
    MBW_ASSERT_MAIN_QUEUE();
    const std::uint64_t shown = ++shown_;
    const bool passing = notice.kind == Kind::passing && !notice.text.isEmpty();
    if (current.get() != notice)
        current.set(notice);
    if (!passing)
        return;
    platform::DispatchQueue::main()->asyncAfter(kPassingShown, [weak = weak_from_this(), shown] {
        const auto self = weak.lock();
        if (self && self->shown_ == shown)
            self->clear();
    });
}

RecordingNoticeLabel::RecordingNoticeLabel(std::shared_ptr<RecordingNotices> notices, QWidget* parent)
    : QLabel(parent), notices_(std::move(notices)) {
    setObjectName(QStringLiteral("recordingNotice"));
    setFont(fontFor(TextStyle::subheadline));
    setTextFormat(Qt::PlainText);
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    fade_ = std::make_unique<OpacityFade>(
        [this, effect](double value) {
            effect->setOpacity(value);
            // Faded out: it takes no more room.
            if (value <= 0.0 && shown_.text.isEmpty())
                hide();
        },
        1.0);
    hide();
    notices_->current.publisher()
        .sink([this](const RecordingNotices::Notice& notice) { follow(notice); })
        .store(subscriptions_);
}

RecordingNoticeLabel::~RecordingNoticeLabel() { subscriptions_.clear(); }

double RecordingNoticeLabel::opacity() const { return fade_->value(); }

void RecordingNoticeLabel::follow(const RecordingNotices::Notice& notice) {
    if (notice.text.isEmpty()) {
        setToolTip(QString());
        if (shown_.kind == RecordingNotices::Kind::passing && !shown_.text.isEmpty() && isVisible()) {
            // A return goes gently; its text stays while it fades.
            shown_.text.clear();
            fade_->animateTo(0.0, RecordingNotices::kFade);
        } else {
            shown_ = notice;
            fade_->jumpTo(1.0);
            hide();
        }
        return;
    }
    shown_ = notice;
    fade_->jumpTo(1.0);
    setText(notice.text);
    // A tooltip takes what looks like markup as rich text; a notice is plain text (a device's name in it is the
    // device's own), so it goes as rich text of its own with every character escaped.
    setToolTip(Qt::convertFromPlainText(notice.toolTip.isEmpty() ? notice.text : notice.toolTip, Qt::WhiteSpaceNormal));
    paintColour();
    show();
}

void RecordingNoticeLabel::setShortensToFit(bool shortens) {
    if (shortensToFit_ == shortens)
        return;
    shortensToFit_ = shortens;
    updateGeometry();
    update();
}

QSize RecordingNoticeLabel::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    if (!shortensToFit_)
        return whole;
    const QMargins margins = contentsMargins();
    const int shortest = fontMetrics().averageCharWidth() * kShortestCharacters + margins.left() + margins.right();
    return {std::min(whole.width(), shortest), whole.height()};
}

void RecordingNoticeLabel::paintEvent(QPaintEvent* event) {
    const QRect room = contentsRect();
    if (!shortensToFit_ || fontMetrics().horizontalAdvance(text()) <= room.width()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(),
                          fontMetrics().elidedText(text(), Qt::ElideRight, room.width()), foregroundRole());
}

void RecordingNoticeLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new appearance: the warning's orange for it.
    if (event->type() == QEvent::PaletteChange && shown_.kind == RecordingNotices::Kind::lasting)
        paintColour();
}

void RecordingNoticeLabel::paintColour() {
    if (shown_.kind != RecordingNotices::Kind::lasting) {
        // The text colour the label inherits.
        setPalette(QPalette());
        return;
    }
    QPalette own = palette();
    // Both text roles: in a toolbar a label writes in the button text's (its background is the button's).
    const QColor warning = Appearance::isDarkMode() ? kDarkWarning : kLightWarning;
    own.setColor(QPalette::WindowText, warning);
    own.setColor(QPalette::ButtonText, warning);
    // Setting the same palette again sends no change, so this ends.
    setPalette(own);
}

} // namespace mbw
