/*
 * Samples gather per channel in running sums and in a queue of timed peaks; add() fills both and
 * read() turns them into decibels. The two sides share one state under one lock, and read()
 * changes it too: it ends the current average and drops aged peaks. The times given to both must
 * come from the same clock, since the holds are plain differences between them.
 */
#include "MBWAudioCaptureAPI/LevelMonitoring/ChannelLevelMeter.h"

#include <algorithm>
#include <cmath>

namespace mbw {

void ChannelLevelMeter::add(std::span<const float> interleaved, int channelCount, std::int64_t now) {
    if (channelCount <= 0)
        return;
    const auto channels = std::size_t(channelCount);
    std::lock_guard lock(mutex_);
    // A new layout starts the meter afresh.
    if (channels_.size() != channels)
        channels_.assign(channels, Channel{});
    std::vector<float> peaks(channels, 0.0f);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        const float s = interleaved[i];
        if (!std::isfinite(s))
            continue;
        // The position in the buffer picks the channel, so a buffer must start on channel 0: with
        // two channels, samples 0, 2, 4 go left and 1, 3, 5 right.
        Channel& channel = channels_[i % channels];
        channel.sumOfSquares += double(s) * double(s);
        ++channel.count;
        peaks[i % channels] = std::max(peaks[i % channels], std::abs(s));
    }
    // Also pruned here: nobody may read for hours while the playthrough runs.
    for (std::size_t c = 0; c < channels; ++c) {
        auto& held = channels_[c].peaks;
        held.emplace_back(now, peaks[c]);
        // The entry just added has age zero, so this loop ends before the queue is empty and
        // front() stays valid.
        while (now - held.front().first > kPeakHoldNanoseconds)
            held.pop_front();
    }
}

std::vector<ChannelLevelMeter::Reading> ChannelLevelMeter::read(std::int64_t now) {
    std::lock_guard lock(mutex_);
    std::vector<Reading> readings(channels_.size());
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        Channel& channel = channels_[c];
        if (channel.count > 0) {
            // The sum is already of squares, hence 10 and not 20: samples 1, 1, 0, 0 give 2 / 4 =
            // 0.5, about -3.01 dB.
            channel.lastAverage = float(10.0 * std::log10(channel.sumOfSquares / double(channel.count)));
            // The average hold runs from the last read that found samples, not from the time they
            // were added.
            channel.lastAverageTime = now;
            readings[c].averagePowerLevel = channel.lastAverage;
        } else if (now - channel.lastAverageTime <= kAverageHoldNanoseconds) {
            readings[c].averagePowerLevel = channel.lastAverage;
        }
        channel.sumOfSquares = 0.0;
        channel.count = 0;
        while (!channel.peaks.empty() && now - channel.peaks.front().first > kPeakHoldNanoseconds)
            channel.peaks.pop_front();
        float peak = 0.0f;
        for (const auto& [when, value] : channel.peaks)
            peak = std::max(peak, value);
        // With no peaks, or only zeros, log10(0) yields negative infinity, which is the silent
        // reading.
        readings[c].peakHoldLevel = float(20.0 * std::log10(double(peak)));
    }
    return readings;
}

std::size_t ChannelLevelMeter::heldPeaks() {
    std::lock_guard lock(mutex_);
    std::size_t held = 0;
    for (const Channel& channel : channels_)
        held += channel.peaks.size();
    return held;
}

} // namespace mbw
