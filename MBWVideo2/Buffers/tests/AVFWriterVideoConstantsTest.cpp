// The writer's colour properties and the FFmpeg tags they become.
#include "MBWVideo2/Buffers/AVFWriterVideoConstants.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

using namespace mbw;

// Three ready-made colour property maps are checked together with the FFmpeg tags they turn into.
// Each table row sends one map through string lookups and then through ffmpegTags, so a change to
// the strings or to the translation fails under the name of its case. The remaining tests cover
// values that have no tag and show that a caller may change the map it was given.
TEST(AVFWriterVideoConstants, PropertySetsAndTheirTags) {
    struct Case {
        const char* what;
        ColorProperties properties;
        QString primaries, transfer, matrix;
        FfmpegColorTags tags;
    };
    const std::vector<Case> cases{
        {"standard definition", AVFWriterVideoConstants::sdColorProperties(), "SMPTE_C", "ITU_R_709_2", "ITU_R_601_4",
         {AVCOL_PRI_SMPTE170M, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M}},
        {"high definition", AVFWriterVideoConstants::hdColorProperties(), "ITU_R_709_2", "ITU_R_709_2", "ITU_R_709_2",
         {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709}},
        {"wide high definition", AVFWriterVideoConstants::wideHDColorProperties(), "P3_D65", "ITU_R_709_2",
         "ITU_R_709_2", {AVCOL_PRI_SMPTE432, AVCOL_TRC_BT709, AVCOL_SPC_BT709}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lookups below would not notice a fourth key; the size does.
        EXPECT_EQ(c.properties.size(), 3u);
        EXPECT_EQ(c.properties.at(AVFWriterVideoConstants::colorPrimariesKey), c.primaries);
        EXPECT_EQ(c.properties.at(AVFWriterVideoConstants::transferFunctionKey), c.transfer);
        EXPECT_EQ(c.properties.at(AVFWriterVideoConstants::yCbCrMatrixKey), c.matrix);
        EXPECT_EQ(AVFWriterVideoConstants::ffmpegTags(c.properties), c.tags);
    }
}

TEST(AVFWriterVideoConstants, UnknownOrMissingValuesStayUnspecified) {
    EXPECT_EQ(AVFWriterVideoConstants::ffmpegTags({}),
              (FfmpegColorTags{AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED}));
    // Here the key is present with a value that has no tag, unlike the empty map above.
    EXPECT_EQ(AVFWriterVideoConstants::ffmpegTags({{AVFWriterVideoConstants::colorPrimariesKey, "Other"}}).primaries,
              AVCOL_PRI_UNSPECIFIED);
}

TEST(AVFWriterVideoConstants, EachReadIsANewMap) {
    ColorProperties mine = AVFWriterVideoConstants::hdColorProperties();
    // If reads shared storage, this would empty the next one as well.
    mine.clear();
    EXPECT_EQ(AVFWriterVideoConstants::hdColorProperties().size(), 3u);
}
