// Colour attachments of buffers and extensions of format descriptions.
#include "MBWVideo2/Buffers/BufferAttachments.h"

#include <gtest/gtest.h>

using namespace mbw;

// Attachments live in two maps, one that propagates and one that does not, and these tests pin
// down how the maps are merged, written and filtered. The filter for colour keys is checked on
// buffers, where each key must stay in its own mode, and on a format description, which has a
// single map of extensions. The last test ties a buffer's size to its pixels.
TEST(BufferAttachments, AllAttachmentsPreferThePropagatableValue) {
    BufferAttachments attachments({{MediaKeys::colorPrimaries, "P3_D65"}, {"only-propagated", 1}},
                                  {{MediaKeys::colorPrimaries, "SMPTE_C"}, {"only-kept", 2}});
    const QVariantMap all = attachments.allAttachments();
    EXPECT_EQ(all.value(MediaKeys::colorPrimaries).toString(), "P3_D65");
    EXPECT_EQ(all.value("only-propagated").toInt(), 1);
    EXPECT_EQ(all.value("only-kept").toInt(), 2);
    // Two entries per mode with one key in common make three: the shared colour primaries count
    // once, with the propagated value.
    EXPECT_EQ(all.size(), 3);
}

TEST(BufferAttachments, ApplyingSetsKeysInOneModeOnly) {
    BufferAttachments attachments({{MediaKeys::yCbCrMatrix, "ITU_R_601_4"}, {"kept", true}}, {});
    // Applying merges into the map: the matrix is overwritten, while "kept" survives because the
    // new map does not name it.
    attachments.applyPropagatedAttachments({{MediaKeys::yCbCrMatrix, "ITU_R_709_2"}});
    attachments.applyNonPropagatedAttachments({{MediaKeys::gammaLevel, 2.2}});
    EXPECT_EQ(attachments.propagatableAttachments(),
              (QVariantMap{{MediaKeys::yCbCrMatrix, "ITU_R_709_2"}, {"kept", true}}));
    EXPECT_EQ(attachments.nonPropagatableAttachments(), (QVariantMap{{MediaKeys::gammaLevel, 2.2}}));
}

TEST(BufferAttachments, CommonAttachmentsKeepOnlyTheColourKeys) {
    struct Case {
        const char* what;
        BufferAttachments attachments;
        QVariantMap propagated;
        QVariantMap kept;
    };
    // Gamma level, the ICC profile and unknown keys must be dropped, so the first case comes out
    // empty although both its maps held something.
    const std::vector<Case> cases{
        {"no colour attachments", BufferAttachments({{MediaKeys::gammaLevel, 2.2}}, {{"other", 1}}), {}, {}},
        {"nothing at all", BufferAttachments(), {}, {}},
        {"colour keys in both modes",
         BufferAttachments({{MediaKeys::colorPrimaries, "ITU_R_709_2"}, {MediaKeys::iccProfile, QByteArray("x")}},
                           {{MediaKeys::transferFunction, "ITU_R_709_2"}, {MediaKeys::yCbCrMatrix, "ITU_R_709_2"}}),
         {{MediaKeys::colorPrimaries, "ITU_R_709_2"}},
         {{MediaKeys::transferFunction, "ITU_R_709_2"}, {MediaKeys::yCbCrMatrix, "ITU_R_709_2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The propagated map comes first in the pair; both have the same type, so swapping the
        // names would still compile.
        const auto [propagated, kept] = c.attachments.copyCommonAttachments();
        EXPECT_EQ(propagated, c.propagated);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(BufferAttachments, KeyLists) {
    // String lists compare in sequence, so this fixes the order of the keys too.
    EXPECT_EQ(BufferAttachments::allowableExtensionNamesForCreatingCMSampleBuffer(),
              (QStringList{MediaKeys::colorPrimaries, MediaKeys::transferFunction, MediaKeys::yCbCrMatrix}));
    const QStringList common = BufferAttachments::commonExtensionNames();
    // Checks a subset, not equality: the common names may hold further keys.
    for (const QString& key : BufferAttachments::allowableExtensionNamesForCreatingCMSampleBuffer())
        EXPECT_TRUE(common.contains(key)) << key.toStdString();
}

TEST(VideoFormatDescription, CommonExtensionsAreThoseColourKeysPresent) {
    VideoFormatDescription description{1920, 1080, platform::PixelFormat::Bgra32,
                                       {{MediaKeys::colorPrimaries, "ITU_R_709_2"}, {MediaKeys::fieldCount, 1}}};
    // The field count is an extension but no colour key, so it is left out.
    EXPECT_EQ(description.extractCommonVideoExtensions(), (QVariantMap{{MediaKeys::colorPrimaries, "ITU_R_709_2"}}));
    description.extensions.clear();
    EXPECT_TRUE(description.extractCommonVideoExtensions().isEmpty());
}

TEST(BufferSize, IsThePixelSize) {
    // Unequal, odd sides show up a swap of width and height or a rounding to even sizes.
    const auto buffer = platform::PixelBuffer::make(33, 17);
    EXPECT_EQ(sizeOf(*buffer), QSizeF(33, 17));
}
