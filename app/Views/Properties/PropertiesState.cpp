#include "app/Views/Properties/PropertiesState.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/CancellableSet.h"

#include <QEvent>
#include <QLabel>
#include <QMetaObject>
#include <QObject>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace mbw {

std::shared_ptr<PropertiesState> PropertiesState::shared() {
    // Kept to the end of the process: rows of any pane read it.
    static const std::shared_ptr<PropertiesState> state = std::make_shared<PropertiesState>();
    return state;
}

double PropertiesState::maxLabelWidth() const { return maxLabelWidth_.get(); }

void PropertiesState::reportLabelWidth(double width) {
    MBW_ASSERT_MAIN_QUEUE();
    // An equal width is taken again: observers then redraw with what they already show.
    if (width >= maxLabelWidth_.get())
        maxLabelWidth_.set(width);
}

platform::Publisher<double> PropertiesState::maxLabelWidthPublisher() const { return maxLabelWidth_.publisher(); }

namespace {

// Lives on the label: widens the label to the column, and reports the label's own width whenever it may have
// changed (shown, new font or style).
class ColumnCell final : public QObject {
public:
    explicit ColumnCell(QWidget* label) : QObject(label), label_(label) {
        label->installEventFilter(this);
        PropertiesState::shared()
            ->maxLabelWidthPublisher()
            .sink([this](double width) { applyColumnWidth(width); })
            .store(subscriptions_);
        report();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Polish:
                report();
                break;
            case QEvent::FontChange:
            case QEvent::StyleChange:
                // The label takes the new font after this filter: measure once it has.
                QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void report() const {
        // The framed width: never below the column, so only a wider label moves it.
        const double own = label_->sizeHint().width();
        const auto state = PropertiesState::shared();
        state->reportLabelWidth(std::max(own, state->maxLabelWidth()));
    }

    void applyColumnWidth(double width) const {
        const int pixels = static_cast<int>(std::ceil(width));
        if (label_->minimumWidth() != pixels)
            label_->setMinimumWidth(pixels);
    }

    QWidget* const label_;
    platform::CancellableSet subscriptions_;
};

} // namespace

void alignedPropertyLabel(QWidget* label) {
    MBW_ASSERT_MAIN_QUEUE();
    static constexpr char marker[] = "mbwPropertyColumnCell";
    if (!label || label->property(marker).toBool())
        return;
    label->setProperty(marker, true);
    if (auto* text = qobject_cast<QLabel*>(label))
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // As wide as the column, neither stretched by spare room nor squeezed below it.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Fixed);
    label->setSizePolicy(policy);
    new ColumnCell(label);
}

} // namespace mbw
