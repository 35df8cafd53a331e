#pragma once
// Writes small movie files for the tests with FFmpeg: grey MPEG-4 part 2 frames, one or more video tracks, each
// with its own size, frame rate and frame count, in a QuickTime container. Throws std::runtime_error on failure.

#include <QString>

#include <vector>

namespace testmovies {

struct Track {
    int width = 64;
    int height = 48;
    int rateNumerator = 25; // frames per second = numerator / denominator
    int rateDenominator = 1;
    int frames = 5;
};

void writeMovie(const QString& path, const std::vector<Track>& tracks);

} // namespace testmovies
