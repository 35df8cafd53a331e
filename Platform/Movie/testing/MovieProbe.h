#pragma once
// Reads a movie back with libavformat and libavcodec, for tests and benchmarks of what was written: its tracks as
// the container states them, and the decoded pictures and sound with their times.

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

struct MovieTrackInfo {
    std::string mediaType; // "video", "audio" or another FFmpeg media type name
    std::string codec;     // FFmpeg codec name: "h264", "aac"
    std::string name;      // the handler name; the muxer's generic "SoundHandler" or "VideoHandler" when none given
    // Video.
    int width = 0;
    int height = 0;
    std::string colorPrimaries; // FFmpeg names: "bt709", "unknown"...
    std::string colorTransfer;
    std::string colorSpace;
    std::string colorRange; // "tv" (limited) or "pc" (full)
    // Audio.
    int sampleRate = 0;
    int channelCount = 0;
    // Seconds, from the container; -1 when it does not say.
    double start = -1;
    double duration = -1;
    long long packetCount = 0; // packets read from the whole file
};

struct MovieInfo {
    std::string formatName; // the demuxer's name list, "mov,mp4,m4a,3gp,3g2,mj2" for a QuickTime movie
    double duration = -1;   // seconds
    std::vector<MovieTrackInfo> tracks;
};

// One decoded picture: its time and the mean of each plane over the whole picture (8-bit values).
struct PictureSample {
    double time = 0;
    double y = 0;
    double cb = 0;
    double cr = 0;
};

// One decoded audio track: the time of its first sample and every sample of its first channel.
struct SoundSamples {
    double start = 0;
    int sampleRate = 0;
    int channelCount = 0;
    std::vector<float> firstChannel;
};

// Throws std::runtime_error when the file cannot be opened or read.
MovieInfo probeMovie(const QString& path);
// Every picture of the first video track, in presentation order.
std::vector<PictureSample> decodePictures(const QString& path);
// Audio track `audioIndex` (0: the first audio track), decoded.
SoundSamples decodeSound(const QString& path, int audioIndex);

// The boxes at the top of a QuickTime file, in order, by type ("ftyp", "moov", "moof", "mdat"...). `whole` is false
// when the last one runs past the file's end (a write cut off part way) or the file ends inside a box's header.
struct MovieBoxes {
    std::vector<std::string> types;
    bool whole = true;
    long long size = 0; // the file's, in bytes
};
MovieBoxes topLevelBoxes(const QString& path);

// The time of the first picture whose mean luma exceeds `luma`, if any.
std::optional<double> firstPictureBrighterThan(const std::vector<PictureSample>& pictures, double luma);
// The time of the first sample whose magnitude exceeds `amplitude`, if any.
std::optional<double> firstSoundLouderThan(const SoundSamples& sound, float amplitude);

} // namespace platform::testing
