/*
 * Holds a meter value that jumps up with a louder reading and sinks with elapsed time, and keeps
 * the bounds it is normalized between. compute() filters the reading, moves the held value,
 * updates the bounds and the time, and only then decides whether the meter is lit, because that
 * decision needs all of them. The other calculations only read this state.
 */
#include "MBWVideo2/Audio/AudioLevelBallistics.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace mbw {

AudioLevelBallistics::AudioLevelBallistics(std::optional<QString> name, bool logging)
    : lastValueTime_(platform::Scheduler::defaultScheduler()->now()), loggingName_(std::move(name)), log_(logging) {}

void AudioLevelBallistics::resetBounds() {
    lowestValue_ = std::numeric_limits<float>::infinity();
    peakValue_ = -std::numeric_limits<float>::infinity();
    // With minus infinity held, the next usable reading counts as a rise and is taken as it is,
    // with no fall computed from the old time.
    lastValueDB_ = -std::numeric_limits<float>::infinity();
}

void AudioLevelBallistics::compute(const AudioLevel& reading) {
    if (reading.reset)
        resetBounds();
    compute(reading.level);
}

void AudioLevelBallistics::compute(float reading) {
    // Silence is the floor (a full meter for it would be a lie); a reading that is not a number says nothing; an
    // unbounded one (samples that overflowed) is full scale: showing an overloaded input as silent would be a lie too.
    if (std::isnan(reading))
        return;
    const float x = std::isfinite(reading) ? reading : reading > 0 ? kFullScaleDB : kFloorDB;
    const platform::Instant now = platform::Scheduler::defaultScheduler()->now();

    if (x > lastValueDB_) {
        lastValueDB_ = x;
    } else {
        // A held -10 dB with a reading of -40 dB half a second later falls by 15 to -25 dB.
        const float seconds = float(std::chrono::duration<double>(now - lastValueTime_).count());
        lastValueDB_ = lastValueDB_ - std::fabs(seconds * kFallDBPerSecond);
    }
    if (!std::isfinite(lastValueDB_))
        lastValueDB_ = kFloorDB;

    // A low bound that is unset or has sunk below -100 starts again from the present values;
    // otherwise the bound only moves down.
    if (lowestValue_ < -100.0f || !std::isfinite(lowestValue_))
        lowestValue_ = std::min(lastValueDB_, x);
    if (!std::isfinite(peakValue_))
        peakValue_ = x;
    lowestValue_ = std::min({lowestValue_, lastValueDB_, x});
    peakValue_ = std::max(peakValue_, lastValueDB_);
    lastValueTime_ = now;

    if (log_)
        qInfo().noquote() << logLine(x);

    // With bounds of -60 and -10, a held -50 gives 10 / 50 = 0.2 and is lit. A result that is not
    // a number compares false and leaves the meter unlit.
    const bool lit = normalizeSomeValue(lastValueDB_) > kLitThreshold;
    // Set only on a change, so steady readings do not set the published value again.
    if (lit != isLit_.get())
        isLit_.set(lit);
}

float AudioLevelBallistics::normalizeSomeValue(float value) const {
    float n = value;
    if (lowestValue_ < 0)
        n = value - lowestValue_;
    n = n / (peakValue_ - lowestValue_);
    if (n <= 0)
        return 0;
    if (n > 1)
        return 1;
    return n; // not a number when the bounds are equal and the value lies on them
}

float AudioLevelBallistics::linearValue(float lower, float upper) const {
    if (lastValueDB_ == -std::numeric_limits<float>::infinity())
        return 0;
    if (lowestValue_ == peakValue_ && peakValue_ == lastValueDB_)
        return 0;
    const float d = std::isfinite(lastValueDB_) ? lastValueDB_ : lower;
    // Decibels to amplitude: -20 dB becomes 0.1, which a range of 0 to 1 returns unchanged.
    const float a = std::pow(10.0f, d / 20.0f);
    // `lower` must not be above `upper`, as std::clamp requires.
    return std::clamp(a * upper + lower, lower, upper);
}

QString AudioLevelBallistics::logLine(float reading) const {
    const QString message = QString::asprintf("Value: %2.3lf. Norm: %2.4lf, LastVal: %2.3lf. Low: %2.3lf. High: %2.3lf",
                                              double(reading), double(normalizeSomeValue(lastValueDB_)),
                                              double(lastValueDB_), double(lowestValue_), double(peakValue_));
    // Name and message are filled in by one call, so a place marker inside the name stays plain
    // text.
    return QString("self: 0x%1: name: %2: %3")
        .arg(quintptr(this), 0, 16)
        .arg(loggingName_.value_or(QStringLiteral("not set")), message);
}

} // namespace mbw
