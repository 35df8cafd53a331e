/*
 * Builds the row once from the input it is given, icon beside name, and from then on changes
 * nothing but opacity. Each published state of the scene reaches refresh(), which looks the input
 * up by id and sets the graphics effect to match its connection. The name label keeps the whole
 * text apart from the cut one, so a resize can cut it afresh.
 */
#include "app/Views/Scene/StreamRow.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>

namespace mbw {
namespace {

constexpr double kDimmed = 0.5;

// One line of plain text, cut at the end to the width it is given.
class OneLineName final : public QLabel {
public:
    OneLineName(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        // Takes what the row leaves it, never asks for the whole text.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
        elide();
    }

protected:
    // Cuts again from full_ at the new width, so widening the row brings back letters an earlier
    // cut removed.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        // Line breaks of a pasted name would make a second line.
        QString line = full_;
        line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        setText(fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, contentsRect().width())));
    }
    QString full_;
};

} // namespace

StreamRow::StreamRow(std::shared_ptr<SceneSlice> scene, StreamRef stream, QWidget* parent)
    : QWidget(parent), scene_(std::move(scene)), stream_(std::move(stream)) {
    setObjectName(QStringLiteral("streamRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("streamIcon"));
    icon_->setFixedSize(kIconSide, kIconSide);
    icon_->setAlignment(Qt::AlignCenter);
    // The icon is scaled in device pixels and then tagged with the ratio, which keeps it sharp at
    // its logical size. At ratio 2 a 200x100 image becomes 64x32 pixels and is drawn as 32x16.
    const qreal ratio = devicePixelRatioF();
    QImage image = stream_ ? stream_->imageForStream() : QImage();
    if (!image.isNull()) {
        QPixmap fitted = QPixmap::fromImage(image.scaled(QSize(kIconSide, kIconSide) * ratio, Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation));
        fitted.setDevicePixelRatio(ratio);
        icon_->setPixmap(fitted);
    }
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    name_ = new OneLineName(stream_ ? stream_->name() : QString(), this);
    name_->setObjectName(QStringLiteral("streamName"));
    row->addWidget(name_, 1, Qt::AlignVCenter);

    dimming_ = new QGraphicsOpacityEffect(this);
    dimming_->setOpacity(1.0);
    // An effect on the row itself covers its children too, so icon and name dim together.
    setGraphicsEffect(dimming_);

    scene_->statePublisher().sink([this](const Scene& now) { refresh(now); }).store(subscriptions_);
}

StreamRow::~StreamRow() { subscriptions_.clear(); }

double StreamRow::opacity() const { return dimming_->opacity(); }

void StreamRow::refresh(const Scene& scene) {
    // The scene's present copy tells the connection, since stream_ stays as it was at
    // construction. A null stream, or one the scene no longer holds, leaves the row at full
    // opacity.
    const StreamRef current = stream_ ? scene[stream_->id()] : nullptr;
    dimming_->setOpacity(current && !current->connected() ? kDimmed : 1.0);
}

} // namespace mbw
