/*
 * Builds the colour property maps for standard, high and wide-gamut HD video, and turns such a map
 * into FFmpeg's numeric tags. The three builders and ffmpegTags meet only through shared key
 * strings and MediaColorValues strings. A value that a builder puts in therefore needs a matching
 * branch in ffmpegTags, or its tag comes out as unspecified.
 */
#include "MBWVideo2/Buffers/AVFWriterVideoConstants.h"

#include "MBWVideo2/Buffers/BufferAttachments.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace mbw {

const QString AVFWriterVideoConstants::colorPrimariesKey = QStringLiteral("ColorPrimaries");
const QString AVFWriterVideoConstants::transferFunctionKey = QStringLiteral("TransferFunction");
const QString AVFWriterVideoConstants::yCbCrMatrixKey = QStringLiteral("YCbCrMatrix");

ColorProperties AVFWriterVideoConstants::sdColorProperties() {
    return {{colorPrimariesKey, MediaColorValues::primariesSMPTE_C},
            {transferFunctionKey, MediaColorValues::transferITU_R_709_2},
            {yCbCrMatrixKey, MediaColorValues::matrixITU_R_601_4}};
}

ColorProperties AVFWriterVideoConstants::hdColorProperties() {
    return {{colorPrimariesKey, MediaColorValues::primariesITU_R_709_2},
            {transferFunctionKey, MediaColorValues::transferITU_R_709_2},
            {yCbCrMatrixKey, MediaColorValues::matrixITU_R_709_2}};
}

ColorProperties AVFWriterVideoConstants::wideHDColorProperties() {
    return {{colorPrimariesKey, MediaColorValues::primariesP3_D65},
            {transferFunctionKey, MediaColorValues::transferITU_R_709_2},
            {yCbCrMatrixKey, MediaColorValues::matrixITU_R_709_2}};
}

FfmpegColorTags AVFWriterVideoConstants::ffmpegTags(const ColorProperties& properties) {
    // Looks up with find, so the caller's map is never added to; a missing key gives a null
    // QString, which equals none of the values compared below.
    const auto value = [&](const QString& key) {
        const auto found = properties.find(key);
        return found == properties.end() ? QString() : found->second;
    };
    // Each field changes only on a match, so one unknown value leaves the other two tags intact.
    // The wide HD map, for example, ends as SMPTE432 primaries with BT709 transfer and matrix.
    FfmpegColorTags tags{AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED};
    const QString primaries = value(colorPrimariesKey);
    if (primaries == MediaColorValues::primariesITU_R_709_2)
        tags.primaries = AVCOL_PRI_BT709;
    else if (primaries == MediaColorValues::primariesSMPTE_C)
        tags.primaries = AVCOL_PRI_SMPTE170M;
    else if (primaries == MediaColorValues::primariesP3_D65)
        tags.primaries = AVCOL_PRI_SMPTE432;
    if (value(transferFunctionKey) == MediaColorValues::transferITU_R_709_2)
        tags.transfer = AVCOL_TRC_BT709;
    const QString matrix = value(yCbCrMatrixKey);
    if (matrix == MediaColorValues::matrixITU_R_709_2)
        tags.matrix = AVCOL_SPC_BT709;
    else if (matrix == MediaColorValues::matrixITU_R_601_4)
        tags.matrix = AVCOL_SPC_SMPTE170M;
    return tags;
}

} // namespace mbw
