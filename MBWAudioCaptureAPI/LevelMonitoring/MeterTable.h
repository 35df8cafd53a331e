#pragma once
// Decibels to a meter value between 0 and 1: a table of `size` entries from `minDecibels` up to 0 dB, bent by
// `root` so that quiet signals still move the meter.

#include <memory>
#include <vector>

namespace mbw {

class MeterTable {
public:
    // Null (after logging why) when minDecibels is not negative or size is below 2.
    static std::unique_ptr<MeterTable> make(float minDecibels, int size, float root);

    // 0 below the minimum, 1 at or above 0 dB; NaN reads as 0.
    float valueAt(float decibels) const;

    float minDecibels() const { return minDecibels_; }
    float decibelResolution() const { return decibelResolution_; }
    float scaleFactor() const { return scaleFactor_; }
    const std::vector<float>& table() const { return table_; }

private:
    MeterTable(float minDecibels, int size, float root);

    float minDecibels_;
    float decibelResolution_;
    float scaleFactor_;
    std::vector<float> table_;
};

// The table every meter of the audio capture client uses: -80 dB, 800 entries, root 1.5.
class MeterTableWrapper {
public:
    static constexpr float kMinDecibels = -80.0f;
    static constexpr int kTableSize = 800;
    static constexpr float kRoot = 1.5f;

    MeterTableWrapper();
    // 0.0 to 1.0; 0.0 when there is no table.
    double valueAt(double decibels) const;

private:
    std::unique_ptr<MeterTable> table_;
};

} // namespace mbw
