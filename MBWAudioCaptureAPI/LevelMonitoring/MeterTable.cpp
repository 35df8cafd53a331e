/*
 * Powers and roots are worked out once into a table, so a lookup costs one multiplication and an
 * index. Entry 0 stands for 0 dB and later entries go down to the minimum.
 */
#include "MBWAudioCaptureAPI/LevelMonitoring/MeterTable.h"

#include "MBWStash/Logging/LoggingBridge.h"

#include <cmath>

namespace mbw {

std::unique_ptr<MeterTable> MeterTable::make(float minDecibels, int size, float root) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(minDecibels < 0.0f)) {
        MBW_APP_LOG(1, "MeterTable inMinDecibels must be negative");
        return nullptr;
    }
    // The constructor divides by size - 1.
    if (size < 2)
        return nullptr;
    return std::unique_ptr<MeterTable>(new MeterTable(minDecibels, size, root));
}

// Both step and scale are negative: -80 dB over 800 entries gives about -0.1001 dB per entry, so
// -40 dB lands at 399.5, cut to entry 399, which holds about 0.046.
MeterTable::MeterTable(float minDecibels, int size, float root)
    : minDecibels_(minDecibels), decibelResolution_(minDecibels / float(size - 1)),
      scaleFactor_(1.0f / decibelResolution_), table_(std::size_t(size)) {
    const double minAmplitude = std::pow(10.0, 0.05 * minDecibels);
    const double ampRange = 1.0 - minAmplitude;
    const double rroot = 1.0 / root;
    for (int i = 0; i < size; ++i) {
        const double amp = std::pow(10.0, 0.05 * i * decibelResolution_);
        table_[std::size_t(i)] = float(std::pow((amp - minAmplitude) / ampRange, rroot));
    }
}

float MeterTable::valueAt(float decibels) const {
    if (std::isnan(decibels) || decibels < minDecibels_)
        return 0.0f;
    if (decibels >= 0.0f)
        return 1.0f;
    // Rounding can carry the minimum itself one step past the last entry.
    const auto index = std::min(std::size_t(decibels * scaleFactor_), table_.size() - 1);
    return table_[index];
}

MeterTableWrapper::MeterTableWrapper() : table_(MeterTable::make(kMinDecibels, kTableSize, kRoot)) {}

double MeterTableWrapper::valueAt(double decibels) const {
    return table_ ? double(table_->valueAt(float(decibels))) : 0.0;
}

} // namespace mbw
