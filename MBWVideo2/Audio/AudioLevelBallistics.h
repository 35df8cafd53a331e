#pragma once
// Level-meter ballistics: raw readings in dB become a meter value with instant attack and a fall of 30 dB per
// second, a running low and peak bound, and whether the meter is lit. There is no timer: the held value falls only
// when readings arrive, by the time since the previous one on the default scheduler's clock.
//
// Readings of minus infinity (silence, or no source) count as the meter's floor, -100 dB, so a silent meter shows
// empty; readings of plus infinity (overflowed samples) count as full scale, 0 dB; readings that are not numbers are
// dropped. A held value that turns non-finite becomes the floor too.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QString>

#include <limits>
#include <optional>

namespace mbw {

struct AudioLevel {
    AudioLevel() = default;
    explicit AudioLevel(float level) : level(level) {}
    AudioLevel(float level, bool reset) : level(level), reset(reset) {}

    float level = -std::numeric_limits<float>::infinity(); // dB; minus infinity: no reading
    bool reset = false;                                     // reset bounds and held value before this reading
    friend bool operator==(const AudioLevel&, const AudioLevel&) = default;
};

class AudioLevelBallistics : public platform::ObservableObject {
public:
    static constexpr float kFloorDB = -100.0f;
    static constexpr float kFullScaleDB = 0.0f;
    static constexpr float kFallDBPerSecond = 30.0f;
    static constexpr float kLitThreshold = 0.15f;

    explicit AudioLevelBallistics(std::optional<QString> name = std::nullopt, bool logging = false);

    float lastValueDB() const { return lastValueDB_; }
    platform::Instant lastValueTime() const { return lastValueTime_; }
    float lowestValue() const { return lowestValue_; }
    float peakValue() const { return peakValue_; }
    const std::optional<QString>& loggingName() const { return loggingName_; }
    void setLoggingName(std::optional<QString> name) { loggingName_ = std::move(name); }
    bool log() const { return log_; }
    void setLog(bool log) { log_ = log; }
    bool isLit() const { return isLit_.get(); }
    platform::Publisher<bool> isLitPublisher() const { return isLit_.publisher(); }

    // The held value placed between the bounds, 0 ... 1 (not a number while the bounds are equal).
    float normalizedValue() const { return normalizeSomeValue(lastValueDB_); }

    void resetBounds();
    void compute(const AudioLevel& reading);
    void compute(float db);
    float normalizeSomeValue(float value) const;
    // The held value as a linear amplitude within [lower, upper]; 0 without a held value or with all equal.
    float linearValue(float lower, float upper) const;

    // The line compute() writes when logging is on (tests).
    QString logLine(float reading) const;

private:
    float lastValueDB_ = -std::numeric_limits<float>::infinity();
    platform::Instant lastValueTime_;
    float lowestValue_ = std::numeric_limits<float>::infinity();
    float peakValue_ = -std::numeric_limits<float>::infinity();
    std::optional<QString> loggingName_;
    bool log_ = false;
    platform::Published<bool> isLit_{*this, false};
};

} // namespace mbw
