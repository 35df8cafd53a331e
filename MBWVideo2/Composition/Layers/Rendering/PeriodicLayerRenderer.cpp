#include "MBWVideo2/Composition/Layers/Rendering/PeriodicLayerRenderer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Media/PixelBuffer.h"

#include <cmath>

namespace mbw {

namespace {

// Fine enough for every common rate: 30, 60, 25 and 29.97 (3003 ticks) frames are whole numbers of ticks.
constexpr std::int32_t kDurationTimescale = 90000;

} // namespace

std::shared_ptr<PeriodicLayerRenderer> PeriodicLayerRenderer::create(RendererFactory factory) {
    return std::make_shared<PeriodicLayerRenderer>(std::move(factory));
}

PeriodicLayerRenderer::PeriodicLayerRenderer(RendererFactory factory) : factory_(std::move(factory)) {
    if (!factory_) {
        factory_ = [](QSize size) -> std::unique_ptr<platform::LayerTreeRenderer> {
            return std::make_unique<platform::SoftwareLayerRenderer>(size);
        };
    }
}

PeriodicLayerRenderer::~PeriodicLayerRenderer() {
    if (renderTimer_)
        renderTimer_->cancel();
}

void PeriodicLayerRenderer::useLayer(const std::shared_ptr<platform::Layer>& layerToRender,
                                     const VideoRenderSettings& settings) {
    if (cleanedUp_) {
        V2Logging::rendering()->error("Renderer was cleaned up; not starting again");
        return;
    }
    const QSizeF size = settings.targetFrameSize();
    const QSize pixels(int(std::lround(size.width())), int(std::lround(size.height())));
    V2Logging::rendering()->info("Set render size to: {}x{}", pixels.width(), pixels.height());
    root_ = layerToRender;
    renderer_.reset();
    if (platform::PixelBuffer::isValidSize(pixels.width(), pixels.height()))
        renderer_ = factory_(pixels);
    resetRenderTimer(settings);
}

void PeriodicLayerRenderer::resetRenderTimer(const VideoRenderSettings& settings) {
    if (renderTimer_) {
        renderTimer_->cancel();
        renderTimer_.reset();
    }
    frameRate_ = settings.targetFrameRate();
    if (!(frameRate_ > 0) || !std::isfinite(frameRate_)) {
        V2Logging::rendering()->warning("Frame rate {} is not a positive number; not ticking", frameRate_);
        return;
    }
    const platform::Duration period = platform::secondsToDuration(1.0 / frameRate_);
    auto timer = platform::TimerSource::create(platform::DispatchQueue::main());
    std::weak_ptr<PeriodicLayerRenderer> weak = weak_from_this();
    timer->setEventHandler([weak] {
        if (const auto self = weak.lock())
            self->tick();
    });
    const auto scheduler = platform::DispatchQueue::main()->scheduler();
    timer->schedule(platform::saturatingAdd(scheduler->now(), period), period);
    timer->resume();
    renderTimer_ = std::move(timer);
}

void PeriodicLayerRenderer::cleanUp() {
    if (renderTimer_) {
        renderTimer_->cancel();
        renderTimer_.reset();
    }
    renderer_.reset();
    root_.reset();
    cleanedUp_ = true;
}

void PeriodicLayerRenderer::tick() {
    const auto root = root_.lock();
    if (!renderer_ || !root) {
        V2Logging::layers()->severe("No renderer; ignored");
        return;
    }
    ++renderCount_;
    const platform::Instant now = platform::DispatchQueue::main()->scheduler()->now();
    std::shared_ptr<platform::PixelBuffer> buffer = renderer_->render(*root, now);
    // The scheduler's clock is the host clock (a virtual one in tests).
    const platform::MediaTime presentationTime = platform::HostClock::timeFromNanoseconds(now.time_since_epoch().count());
    const platform::MediaTime duration = platform::MediaTime::makeWithSeconds(1.0 / frameRate_, kDurationTimescale);
    previewFrameTexture_.set(platform::VideoFrame(std::move(buffer), presentationTime, duration));
}

} // namespace mbw
