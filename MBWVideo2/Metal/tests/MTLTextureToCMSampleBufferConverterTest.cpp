/*
 * Exercises the path from a rendered picture to a timed video frame: first the pixel buffer pool
 * by itself, then the converter that draws its buffers from such a pool. Conversion either takes
 * over a buffer the converter handed out or copies a picture made elsewhere, then checks the
 * buffer's colour attachments against the format extensions before wrapping both with the times.
 * The later tests teach the converter a source's colour through updateSampleBufferFormat, whose
 * effect lasts across calls, so the order of steps inside those tests matters.
 */
#include "MBWVideo2/Metal/MTLTextureToCMSampleBufferConverter.h"
#include "MBWVideo2/Logging/V2Logging.h"

#include "MBWVideo2/Composition/Layers/Preview/tests/PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mbw;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::VideoFrame;

namespace {

// Gives each pixel its own value, so that a copy with shifted columns or rows cannot pass for the
// original. For 1920 x 1080 starting at 0xFF000000, the last pixel adds 1919 + 1079 * 1920 =
// 2073599 and becomes 0xFF1FA3FF: the count never spills into the top byte.
std::shared_ptr<PixelBuffer> filled(int width, int height, std::uint32_t pixel) {
    auto buffer = PixelBuffer::make(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(buffer->scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = pixel + std::uint32_t(x + y * width);
    }
    return buffer;
}

// Goes through scanLine for the row, so padding between rows does not matter, and steps four bytes
// per pixel. Coordinates are not checked: callers must stay inside the buffer.
std::uint32_t pixel(const PixelBuffer& buffer, int x, int y) {
    std::uint32_t value = 0;
    std::memcpy(&value, buffer.scanLine(y) + x * 4, 4);
    return value;
}

const MediaTime kAt = MediaTime::make(123456, 1000);
const MediaTime kLong = MediaTime::make(1, 60);

// Only the primaries vary. Two maps made here with different arguments therefore differ in that
// one key, which lets a test pin a mismatch on the primaries alone.
QVariantMap colour(const QString& primaries) {
    return {{MediaKeys::colorPrimaries, primaries},
            {MediaKeys::transferFunction, MediaColorValues::transferITU_R_709_2},
            {MediaKeys::yCbCrMatrix, MediaColorValues::matrixITU_R_709_2}};
}

} // namespace

TEST(PixelBufferPool, FreshPoolHasNoBuffers) {
    PixelBufferPool pool;
    // An empty size must not count as set up, even on a pool that was never given any size.
    EXPECT_FALSE(pool.isSetup(QSizeF(0, 0)));
    try {
        pool.getBuffer();
        // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
        FAIL() << "a fresh pool gave a buffer";
    } catch (const PixelBufferPoolErrors& error) {
        EXPECT_EQ(error.errorCase(), PixelBufferPoolErrors::Case::poolNotSetup);
    }
}

TEST(PixelBufferPool, AttributesAreBgraOfTheSizeAndGpuCompatible) {
    const QVariantMap attributes = PixelBufferPool::poolAttributes(QSizeF(1920, 1080), true);
    // The count is pinned as well as the values: the four keys read below are then the whole map,
    // and an extra attribute would fail here.
    EXPECT_EQ(attributes.size(), 4);
    EXPECT_EQ(attributes.value(PixelBufferPool::pixelFormatTypeKey).toUInt(), 0x42475241u);
    EXPECT_EQ(attributes.value(PixelBufferPool::widthKey).toDouble(), 1920.0);
    EXPECT_EQ(attributes.value(PixelBufferPool::heightKey).toDouble(), 1080.0);
    EXPECT_TRUE(attributes.value(PixelBufferPool::metalCompatibilityKey).toBool());
}

// A size no buffer can have leaves no pool; the same size asked again tries again, and a good size then works.
TEST(PixelBufferPool, ASizeWithoutBuffersLeavesNoPool) {
    // Four ways to be unusable: empty, fractional, too wide and negative. Each gets a pool of its
    // own, so no earlier size can influence the result.
    for (const QSizeF size : {QSizeF(0, 0), QSizeF(10.5, 10), QSizeF(20000, 10), QSizeF(-4, 4)}) {
        PixelBufferPool pool;
        pool.updatePoolAttributesIfNeeded(size);
        EXPECT_FALSE(pool.isSetup(size)) << size.width();
        // The pool remembers the size it was asked for even though it has no buffers, so a
        // matching size alone does not make isSetup true.
        EXPECT_EQ(pool.poolSize(), size);
        EXPECT_THROW(pool.getBuffer(), PixelBufferPoolErrors) << size.width();
        pool.updatePoolAttributesIfNeeded(QSizeF(8, 8));
        EXPECT_EQ(pool.getBuffer()->size(), QSize(8, 8));
    }
}

TEST(Converter, ARenderedPictureBecomesABgraFrameOfItsSizeWithTheGivenTimes) {
    MTLTextureToCMSampleBufferConverter converter;
    const auto picture = filled(1920, 1080, 0xFF000000u);
    const VideoFrame frame = converter.convertToCMSampleBuffer(picture, kAt, kLong);
    // Fatal on failure, because the lines below reach through the frame's buffer.
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.width(), 1920);
    EXPECT_EQ(frame.height(), 1080);
    EXPECT_EQ(frame.buffer()->format(), platform::PixelFormat::Bgra32);
    EXPECT_EQ(frame.presentationTime(), kAt);
    EXPECT_EQ(frame.duration(), kLong);
    // A picture from elsewhere is copied into a pooled buffer, pixel for pixel.
    EXPECT_NE(frame.buffer().get(), picture.get());
    // The four corners are enough to show a wrong width, height or row step, since every source
    // pixel has a different value.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1919, 0}, std::pair{0, 1079}, std::pair{1919, 1079}})
        EXPECT_EQ(pixel(*frame.buffer(), x, y), pixel(*picture, x, y)) << x << "," << y;
    const VideoFormatDescription format = converter.formatDescription(frame);
    EXPECT_EQ(format.pixelFormat, platform::PixelFormat::Bgra32);
    EXPECT_EQ(format.width, 1920);
    EXPECT_EQ(format.height, 1080);
    // This converter has learnt no colour, so there is nothing to put in the extensions.
    EXPECT_TRUE(format.extensions.isEmpty());
}

TEST(Converter, FramesOfOneSizeReuseThePoolAndAnotherSizeReplacesIt) {
    MTLTextureToCMSampleBufferConverter converter;
    for (int i = 0; i < 5; ++i)
        converter.convertToCMSampleBuffer(filled(64, 36, 0), kAt, kLong); // each frame let go before the next
    // Five frames: the first allocates, and the other four take the buffer that the frame before
    // gave back. The pictures from filled() are made outside the pool and do not count.
    EXPECT_EQ(converter.pool().statistics().allocations, 1);
    EXPECT_EQ(converter.pool().statistics().reuses, 4);
    EXPECT_TRUE(converter.pool().isSetup(QSizeF(64, 36)));

    // Kept in a variable on purpose: its buffer is still in use when the next size replaces the
    // pool it came from.
    const VideoFrame held = converter.convertToCMSampleBuffer(filled(32, 18, 0), kAt, kLong);
    EXPECT_TRUE(converter.pool().isSetup(QSizeF(32, 18)));
    EXPECT_FALSE(converter.pool().isSetup(QSizeF(64, 36)));
    EXPECT_EQ(held.width(), 32);
    // A frame still held from the old pool stays valid after the pool changed again.
    converter.convertToCMSampleBuffer(filled(16, 16, 0), kAt, kLong);
    EXPECT_EQ(held.buffer()->width(), 32);
}

// What the renderer does: draw into a buffer the converter handed out, then convert it. No copy is made.
TEST(Converter, ItsOwnBufferIsTakenOverWithoutACopy) {
    MTLTextureToCMSampleBufferConverter converter;
    auto target = converter.createPixelBufferWithAttachments(QSizeF(40, 20));
    // Noted before the move below empties target. It serves only for comparing addresses.
    PixelBuffer* const drawn = target.get();
    const VideoFrame frame = converter.convertToCMSampleBuffer(std::move(target), kAt, kLong);
    EXPECT_EQ(frame.buffer().get(), drawn);
    // Handing out the target was the single allocation; converting it added none.
    EXPECT_EQ(converter.pool().statistics().allocations, 1);
}

TEST(Converter, TheOriginalsTimesCarryOver) {
    MTLTextureToCMSampleBufferConverter converter;
    // The original is 4 x 4 and the picture 8 x 8: they need not agree in size, as the original is
    // there for its times.
    const VideoFrame original(filled(4, 4, 0), MediaTime::make(77, 25), MediaTime::make(1, 25));
    const VideoFrame frame = converter.convertToCMSampleBuffer(filled(8, 8, 0), original);
    EXPECT_EQ(frame.presentationTime(), MediaTime::make(77, 25));
    EXPECT_EQ(frame.duration(), MediaTime::make(1, 25));
}

TEST(Converter, WrappingChecksTheBufferAgainstTheExtensions) {
    using Error = MetalTextureConverterError;
    const auto buffer = filled(8, 8, 0);
    struct Case {
        const char* what;
        QVariantMap extensions;
        BufferAttachments attachments;
        bool matches;
    };
    // BufferAttachments takes the attachments that are passed on first, then those that are not;
    // colour in either group can satisfy the extensions. Colour present on one side only is a
    // mismatch in both directions, while keys that do not describe colour may differ freely.
    const Case cases[] = {
        {"nothing on either side", {}, {}, true},
        {"the same colour on both", colour(MediaColorValues::primariesITU_R_709_2),
         BufferAttachments(colour(MediaColorValues::primariesITU_R_709_2), {}), true},
        {"the same colour, not passed on", colour(MediaColorValues::primariesP3_D65),
         BufferAttachments({}, colour(MediaColorValues::primariesP3_D65)), true},
        {"contradicting primaries", colour(MediaColorValues::primariesITU_R_709_2),
         BufferAttachments(colour(MediaColorValues::primariesSMPTE_C), {}), false},
        {"colour only in the extensions", colour(MediaColorValues::primariesITU_R_709_2), {}, false},
        {"colour only on the buffer", {}, BufferAttachments(colour(MediaColorValues::primariesITU_R_709_2), {}), false},
        {"other keys do not count", {{MediaKeys::gammaLevel, 2.2}}, BufferAttachments({{MediaKeys::fieldCount, 1}}, {}),
         true},
    };
    // Both outcomes go through the same loop: a case that wraps must be marked as matching, and
    // one that throws must not be. Either way a wrong result names its case.
    for (const Case& c : cases) {
        try {
            const VideoFrame frame = MTLTextureToCMSampleBufferConverter::createSampleBufferForPixelBuffer(
                buffer, kAt, kLong, c.extensions, c.attachments);
            EXPECT_TRUE(c.matches) << c.what;
            // Wrapping keeps the very buffer it was given, without a copy.
            EXPECT_EQ(frame.buffer().get(), buffer.get()) << c.what;
        } catch (const Error& error) {
            EXPECT_FALSE(c.matches) << c.what;
            EXPECT_EQ(error.errorCase(), Error::Case::mismatchedAttributes) << c.what;
            // Only the fixed wording is compared, so the test does not depend on how the two
            // attribute maps are printed.
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Video Format Description attrs: "))) << c.what;
            EXPECT_TRUE(error.message().contains(QStringLiteral(" do not match those of the pixelbuffer: "))) << c.what;
        }
    }
}

TEST(Converter, ANullBufferIsNoPixelBuffer) {
    MTLTextureToCMSampleBufferConverter converter;
    // Covers both ways in, the static wrapping and the full conversion. Each attempt has its own
    // try block, so the first exception does not keep the second from running.
    for (const auto& attempt : std::vector<std::function<void()>>{
             [] { MTLTextureToCMSampleBufferConverter::createSampleBufferForPixelBuffer(nullptr, kAt, kLong, {}); },
             [&] { converter.convertToCMSampleBuffer(nullptr, kAt, kLong); }}) {
        try {
            attempt();
            FAIL() << "a null buffer was wrapped";
        } catch (const MetalTextureConverterError& error) {
            EXPECT_EQ(error.errorCase(), MetalTextureConverterError::Case::pixelBufferIncorrectType);
        }
    }
}

// A converter that learnt a source's colour makes frames whose format and buffers agree on it.
TEST(Converter, LearntColourTravelsWithEveryFrame) {
    MTLTextureToCMSampleBufferConverter converter;
    QVariantMap extensions = colour(MediaColorValues::primariesITU_R_709_2);
    extensions.insert(MediaKeys::gammaLevel, 2.2); // not a colour key: not carried
    const VideoFormatDescription source{8, 8, platform::PixelFormat::Bgra32, extensions};
    const BufferAttachments sourceAttachments(colour(MediaColorValues::primariesITU_R_709_2),
                                              {{MediaKeys::fieldCount, 1}});
    converter.updateSampleBufferFormat(source, sourceAttachments);
    // The gamma level has been dropped from the extensions, and the field count from the
    // attachments below: just the colour keys are learnt on either side.
    EXPECT_EQ(converter.videoFormatExtensions(), colour(MediaColorValues::primariesITU_R_709_2));
    EXPECT_EQ(converter.propagatedAttachments(), colour(MediaColorValues::primariesITU_R_709_2));
    EXPECT_TRUE(converter.nonPropagatedAttachments().isEmpty());

    // The picture itself carries no colour. The conversion passes the match check because the
    // pooled buffer it is copied into gets the learnt attachments.
    const VideoFrame frame = converter.convertToCMSampleBuffer(filled(8, 8, 0), kAt, kLong);
    EXPECT_EQ(converter.formatDescription(frame).extensions, colour(MediaColorValues::primariesITU_R_709_2));

    // The same format again changes nothing, even with other attachments; a format without colour empties the
    // extensions.
    converter.updateSampleBufferFormat(source, BufferAttachments());
    // Had the repeated format been processed again, the empty attachments given with it would have
    // replaced these.
    EXPECT_EQ(converter.propagatedAttachments(), colour(MediaColorValues::primariesITU_R_709_2));
    // Absent attachments differ from empty ones: the format's extensions are replaced, but the
    // attachments learnt earlier stay, as the check after the next call shows.
    converter.updateSampleBufferFormat(VideoFormatDescription{8, 8, platform::PixelFormat::Bgra32, {}}, std::nullopt);
    EXPECT_TRUE(converter.videoFormatExtensions().isEmpty());
    // Absent format: nothing learnt.
    converter.updateSampleBufferFormat(std::nullopt, BufferAttachments());
    EXPECT_EQ(converter.propagatedAttachments(), colour(MediaColorValues::primariesITU_R_709_2));

    // The buffers still carry the colour the extensions lost: the frames no longer match and are refused.
    EXPECT_THROW(converter.convertToCMSampleBuffer(filled(8, 8, 0), kAt, kLong), MetalTextureConverterError);
}

TEST(Converter, LearningTheSameFormatTwiceLogsOnce) {
    preview_test::LogCapture log({{V2Logging::rendering, V2Logging::setRendering}});
    MTLTextureToCMSampleBufferConverter converter;
    const VideoFormatDescription source{8, 8, platform::PixelFormat::Bgra32,
                                        colour(MediaColorValues::primariesSMPTE_C)};
    converter.updateSampleBufferFormat(source, std::nullopt);
    converter.updateSampleBufferFormat(source, std::nullopt);
    // Fatal on failure, because the next line indexes the first entry.
    ASSERT_EQ(log.texts().size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(log.texts()[0].rfind("Setup our extensions to be: {", 0), 0u) << log.texts()[0];
}
