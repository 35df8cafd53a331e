#pragma once
// The colour properties the movie writer puts into its video settings: standard, high and wide high definition.
// Each read makes a new map. Any thread.

#include <QString>

#include <map>

namespace mbw {

// Keys: AVFWriterVideoConstants::colorPrimariesKey, transferFunctionKey, yCbCrMatrixKey.
using ColorProperties = std::map<QString, QString>;

// The tags FFmpeg writes for a set of colour properties (its AVColorPrimaries, AVColorTransferCharacteristic and
// AVColorSpace values).
struct FfmpegColorTags {
    int primaries = 2;       // unspecified
    int transfer = 2;        // unspecified
    int matrix = 2;          // unspecified
    friend bool operator==(const FfmpegColorTags&, const FfmpegColorTags&) = default;
};

class AVFWriterVideoConstants {
public:
    AVFWriterVideoConstants() = delete;

    static const QString colorPrimariesKey;   // "ColorPrimaries"
    static const QString transferFunctionKey; // "TransferFunction"
    static const QString yCbCrMatrixKey;      // "YCbCrMatrix"

    // SMPTE C primaries, BT.709 transfer, BT.601 matrix.
    static ColorProperties sdColorProperties();
    // BT.709 throughout.
    static ColorProperties hdColorProperties();
    // P3 D65 primaries, BT.709 transfer and matrix.
    static ColorProperties wideHDColorProperties();

    // The FFmpeg tags for these properties; a missing or unknown value stays unspecified.
    static FfmpegColorTags ffmpegTags(const ColorProperties& properties);
};

} // namespace mbw
