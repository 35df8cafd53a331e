/*
 * Draws snapshots of a layer tree into pooled pixel buffers and stamps the results as video
 * frames. The inner class settles the whole-pixel frame size and passes drawing to a platform tree
 * renderer; the outer one takes buffers from the converter, has them filled, and later sends them
 * through the same converter with a time and a duration. initializeRenderer() has to succeed
 * before anything can be drawn, while converting needs only the converter, which exists from
 * construction until cleanUp(). Without a renderer, drawing logs and returns nothing; without a
 * converter, converting throws.
 */
#include "MBWVideo2/Composition/Layers/Rendering/LayerRenderer.h"

#include "MBWVideo2/Buffers/MediaTimeExtensions.h"
#include "MBWVideo2/Logging/V2Logging.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace mbw {

namespace {

// Fine enough for the common fractional rates: 29.97 frames last 3003 ticks, 23.976 frames 3754.
constexpr std::int32_t kDurationTimescale = 90000;
// One billion still fits the 32-bit timescale, whose limit is 2147483647.
constexpr std::int32_t kFineTimescale = 1000000000;

// Cuts off fractions, and gives an invalid QSize for anything that cannot be a frame, which the
// constructor then turns into its exception.
QSize wholePixels(QSizeF size) {
    // The range is checked before the casts because converting an out-of-range double to int is
    // undefined, and NaN would slip through the comparisons alone. The + 1 lets a side of kMaxSide
    // + 0.5 through, as it truncates to kMaxSide; exactly kMaxSide + 1 also passes here and is
    // left to isValidSize().
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() < 1 || size.height() < 1 ||
        size.width() > platform::PixelBuffer::kMaxSide + 1 || size.height() > platform::PixelBuffer::kMaxSide + 1)
        return {};
    return QSize(int(size.width()), int(size.height()));
}

} // namespace

CALayerToMetalRenderer::CALayerToMetalRenderer(QSizeF renderSize, const TreeRendererFactory& factory)
    : renderSize_(renderSize), textureSize_(wholePixels(renderSize)) {
    // Has to come before the factory runs, so that no tree renderer is ever asked for an
    // impossible size.
    if (!platform::PixelBuffer::isValidSize(textureSize_.width(), textureSize_.height()))
        throw std::invalid_argument("CALayerToMetalRenderer: no frame can have that render size");
    if (factory)
        renderer_ = factory(textureSize_);
    // Covers both an empty factory and one that returned null, so renderer_ is set once
    // construction succeeds.
    if (!renderer_)
        renderer_ = std::make_unique<platform::SoftwareLayerRenderer>(textureSize_);
}

void CALayerToMetalRenderer::renderSnapshotToMTLTexture(const platform::LayerSnapshot& snapshot,
                                                        const platform::LiveSample& live, platform::Instant at,
                                                        platform::PixelBuffer& target) {
    renderer_->renderInto(snapshot, live, at, target);
}

std::optional<std::vector<QRect>> CALayerToMetalRenderer::renderSnapshotChangesToMTLTexture(
    const platform::LayerSnapshot& snapshot, const platform::LiveSample& live, platform::Instant at,
    const platform::PixelBuffer& previous, platform::PixelBuffer& target) {
    return renderer_->renderChangesInto(snapshot, live, at, previous, target);
}

LayerRenderer::LayerRenderer(TreeRendererFactory factory)
    : factory_(std::move(factory)), sampleBufferConverter_(std::make_unique<MTLTextureToCMSampleBufferConverter>()) {}

// The size is stored before it is validated, so after a throw renderSize_ is set while
// layerRenderer_ is null. That is why the drawing methods test both.
void LayerRenderer::initializeRenderer(QSizeF size) {
    renderSize_ = size;
    V2Logging::rendering()->info("Set render size to: ({}, {})", size.width(), size.height());
    // Dropped before the new one is built: if construction throws, no renderer of the former size
    // stays in use.
    layerRenderer_.reset();
    if (!sampleBufferConverter_)
        sampleBufferConverter_ = std::make_unique<MTLTextureToCMSampleBufferConverter>();
    layerRenderer_ = std::make_unique<CALayerToMetalRenderer>(size, factory_);
}

void LayerRenderer::cleanUp() {
    layerRenderer_.reset();
    sampleBufferConverter_.reset();
}

void LayerRenderer::setFrameRate(double rate) {
    // NaN fails the first comparison and infinity the second test, so frameRate_ stays positive
    // and finite and frameDuration() can divide by it.
    if (rate > 0 && std::isfinite(rate))
        frameRate_ = rate;
}

platform::MediaTime LayerRenderer::frameDuration() const {
    // A whole rate becomes the timescale itself, so it must fit 32 bits: 30 gives 1/30. A rate of
    // 0.5 is not whole and gives 180000 ticks of 90 kHz.
    if (frameRate_ == std::floor(frameRate_) && frameRate_ <= double(std::numeric_limits<std::int32_t>::max()))
        return platform::MediaTime::make(1, std::int32_t(frameRate_));
    // Past 90 kHz a frame is shorter than a tick and would round to nothing: nanoseconds keep it.
    const std::int32_t timescale = frameRate_ <= double(kDurationTimescale) ? kDurationTimescale : kFineTimescale;
    const platform::MediaTime duration = platform::MediaTime::makeWithSeconds(1.0 / frameRate_, timescale);
    // A frame lasts something, however high the rate: never less than a nanosecond.
    if (duration.value() > 0 || duration.isPositiveInfinity())
        return duration;
    // Reached, for example, at 3000000000 frames a second: too large for the whole-rate branch,
    // and a third of a nanosecond rounds to zero.
    return platform::MediaTime::make(1, kFineTimescale);
}

std::shared_ptr<platform::PixelBuffer>
LayerRenderer::renderSnapshotToTexture(const platform::LayerSnapshot& snapshot, const platform::LiveSample& live,
                                       platform::Instant at) {
    if (!renderSize_ || !layerRenderer_ || !sampleBufferConverter_) {
        V2Logging::layers()->severe("No renderer; ignored");
        return nullptr;
    }
    // Sized from textureSize(), not renderSize_, because the target must match the truncated size
    // exactly.
    auto texture = sampleBufferConverter_->createPixelBufferWithAttachments(QSizeF(layerRenderer_->textureSize()));
    layerRenderer_->renderSnapshotToMTLTexture(snapshot, live, at, *texture);
    return texture;
}

LayerRenderer::Update LayerRenderer::renderSnapshotChangesToTexture(const platform::LayerSnapshot& snapshot,
                                                                   const platform::LiveSample& live,
                                                                   platform::Instant at,
                                                                   const platform::PixelBuffer& previous) {
    if (!renderSize_ || !layerRenderer_ || !sampleBufferConverter_) {
        V2Logging::layers()->severe("No renderer; ignored");
        return {};
    }
    // Holding the last picture already, brought up to date from an earlier one where that is all it takes.
    auto texture = previous.size() == layerRenderer_->textureSize()
                       ? sampleBufferConverter_->createPixelBufferHolding(previous)
                       : sampleBufferConverter_->createPixelBufferWithAttachments(QSizeF(layerRenderer_->textureSize()));
    // Three answers are told apart: no value means the whole picture was drawn, an empty list
    // means nothing differs from `previous`, and a filled list names the areas redrawn.
    const auto drawn = layerRenderer_->renderSnapshotChangesToMTLTexture(snapshot, live, at, previous, *texture);
    if (drawn && drawn->empty())
        return {}; // the buffer goes back to the pool unused
    return {std::move(texture), drawn.has_value()};
}

std::shared_ptr<platform::PixelBuffer> LayerRenderer::convertTextureToPixelBuffer(
    std::shared_ptr<platform::PixelBuffer> texture) {
    if (!sampleBufferConverter_)
        throw std::logic_error("LayerRenderer: converting after cleanUp()");
    return sampleBufferConverter_->convertToPixelBuffer(std::move(texture), MediaTimeExtensions::now(),
                                                        frameDuration());
}

platform::VideoFrame LayerRenderer::convertTextureToCMSampleBuffer(std::shared_ptr<platform::PixelBuffer> texture,
                                                                   std::optional<platform::MediaTime> presentationTime) {
    if (!sampleBufferConverter_)
        throw std::logic_error("LayerRenderer: converting after cleanUp()");
    // Taken before the conversion starts.
    const platform::MediaTime at = presentationTime ? *presentationTime : MediaTimeExtensions::now();
    return sampleBufferConverter_->convertToCMSampleBuffer(std::move(texture), at, frameDuration());
}

} // namespace mbw
