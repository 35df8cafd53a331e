#pragma once
// Per-channel levels of a stream of interleaved float samples, as a level meter reads them: the average power over
// everything since the previous read (a read with nothing new keeps the last average: audio servers deliver in
// blocks that can be far apart, and a meter must not drop to nothing between them), and the peak over the last
// second. Fed on the audio thread, read on the
// monitor's tick; both sides take the meter's lock briefly.

#include <QString>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace mbw {

class ChannelLevelMeter {
public:
    static constexpr std::int64_t kPeakHoldNanoseconds = 1'000'000'000;
    // How long the last average stands while nothing new comes; then the channel reads as silent.
    static constexpr std::int64_t kAverageHoldNanoseconds = 5'000'000'000;

    // Decibels relative to full scale; negative infinity for silence or nothing heard.
    struct Reading {
        float averagePowerLevel = -std::numeric_limits<float>::infinity();
        float peakHoldLevel = -std::numeric_limits<float>::infinity();
    };

    // `now`: host nanoseconds. Samples that are not finite numbers are left out.
    void add(std::span<const float> interleaved, int channelCount, std::int64_t now);
    // One reading per channel of the last samples added (none before any); starts the next average.
    std::vector<Reading> read(std::int64_t now);
    // The per-add peaks kept for the hold, across channels.
    std::size_t heldPeaks();

private:
    struct Channel {
        double sumOfSquares = 0.0;
        std::int64_t count = 0;
        float lastAverage = -std::numeric_limits<float>::infinity();
        std::int64_t lastAverageTime = 0;
        std::deque<std::pair<std::int64_t, float>> peaks; // (when, peak of one add), oldest first
    };
    std::mutex mutex_;
    std::vector<Channel> channels_;
};

// A stream being metered for the device with this UID.
struct MeteredInput {
    QString deviceUID;
    std::shared_ptr<ChannelLevelMeter> meter;
};

// Something whose streams the level monitor can meter (the playthrough engine's record streams).
class LevelSource {
public:
    virtual ~LevelSource() = default;
    // Any thread.
    virtual std::vector<MeteredInput> meteredInputs() const = 0;
};

} // namespace mbw
