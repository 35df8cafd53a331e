/*
 * Takes each reading from the publisher's thread to the main queue, where apply() runs it through
 * the ballistics and moves the meter. The meter exists and shows its start value before the
 * subscription is made.
 */
#include "MBWVideo2/Audio/AudioLevelView.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QHBoxLayout>
#include <QPointer>

#include <cmath>

namespace mbw {

AudioLevelView::AudioLevelView(platform::Publisher<AudioLevel> level, std::optional<QString> loggingName,
                               bool logging, float width, QWidget* parent)
    : QWidget(parent), ballistics_(std::make_shared<AudioLevelBallistics>(std::nullopt, false)),
      meter_(new SimpleLevelMeter(qreal(width), 4.0, 7.0, this)) {
    ballistics_->setLog(logging);
    ballistics_->setLoggingName(std::move(loggingName));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(meter_);
    meter_->setLevel(powerLevel_);
    QPointer<AudioLevelView> self(this);
    // The block holds a QPointer, not this: one still queued when the view is destroyed finds null
    // and does nothing.
    subscription_ = level.sink([self](const AudioLevel& reading) {
        platform::DispatchQueue::main()->async([self, reading] {
            if (self)
                self->apply(reading);
        });
    });
}

AudioLevelView::~AudioLevelView() { subscription_.cancel(); }

void AudioLevelView::apply(const AudioLevel& reading) {
    MBW_ASSERT_MAIN_QUEUE();
    float value = 0;
    if (ballistics_) {
        ballistics_->compute(reading);
        value = ballistics_->linearValue(0.0f, 1.0f);
    }
    // powerLevel_ is the last value drawn, so small steps add up: from 0.50, 0.505 is skipped and
    // 0.512 drawn.
    if (std::fabs(value - powerLevel_) > 0.01f) {
        powerLevel_ = value;
        meter_->setLevel(value);
    }
}

} // namespace mbw
