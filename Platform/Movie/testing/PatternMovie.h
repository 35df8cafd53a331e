#pragma once
// Movies made at run time for tests and benchmarks of playback: every frame shows its own index as bars, so a
// picture coming back from a player says which frame it is, and the sound is a steady tone.

#include "Platform/Media/VideoFrame.h"

#include <QSize>
#include <QString>

namespace platform::testing {

struct PatternMovieSpec {
    QSize size{320, 240};
    int framesPerSecond = 30;
    int frameCount = 30;
    // A stereo sine tone under the whole movie.
    bool tone = false;
    double toneFrequency = 1000;
    double toneAmplitude = 0.5;
    // Fills the picture around the bars with a moving, grainy texture, so that it costs what camera pictures
    // cost to encode and decode.
    bool texture = false;
};

// Bars: kPatternBits vertical bars over the top half of the picture, lowest bit on the left, white for 1.
inline constexpr int kPatternBits = 8;

// Writes the movie with MovieWriter (H.264 and AAC in a QuickTime file). Frame i starts at i / framesPerSecond
// seconds, rounded down to milliseconds. Throws std::runtime_error when writing fails.
void writePatternMovie(const QString& path, const PatternMovieSpec& spec);

// The index a frame of such a movie shows; -1 when a bar is neither clearly black nor clearly white.
int patternIndex(const VideoFrame& frame);

} // namespace platform::testing
