#include "MBWVideo2/Composition/Layers/Rendering/PeriodicLayerRenderer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Media/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace mbw {

std::shared_ptr<PeriodicLayerRenderer> PeriodicLayerRenderer::create(RendererFactory factory) {
    return std::make_shared<PeriodicLayerRenderer>(std::move(factory));
}

PeriodicLayerRenderer::PeriodicLayerRenderer(RendererFactory factory) : renderer_(std::move(factory)) {}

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
    try {
        renderer_.initializeRenderer(settings.targetFrameSize(), layerToRender);
    } catch (const std::invalid_argument& error) {
        V2Logging::rendering()->error("Cannot render at that size: {}", error.what());
    }
    resetRenderTimer(settings);
}

void PeriodicLayerRenderer::resetRenderTimer(const VideoRenderSettings& settings) {
    if (renderTimer_) {
        renderTimer_->cancel();
        renderTimer_.reset();
    }
    const double frameRate = settings.targetFrameRate();
    if (!(frameRate > 0) || !std::isfinite(frameRate)) {
        V2Logging::rendering()->warning("Frame rate {} is not a positive number; not ticking", frameRate);
        return;
    }
    renderer_.setFrameRate(frameRate);
    // Rates past one frame a nanosecond would truncate to a zero period, which means "fire once".
    const platform::Duration period =
        std::max(platform::secondsToDuration(1.0 / frameRate), platform::Duration(1));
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
    renderer_.cleanUp();
    cleanedUp_ = true;
}

void PeriodicLayerRenderer::tick() {
    // The firing's time on the timer's grid, not the moment the main thread got to it: a tick run a few
    // milliseconds late (the main thread was busy, or waited for a core) still stamps its own frame time, so the
    // movie's frames stay evenly spaced and only a tick that is really missed leaves a gap.
    const std::optional<platform::Instant> due = renderTimer_ ? renderTimer_->firingTime() : std::nullopt;
    const platform::Instant now = due ? *due : platform::DispatchQueue::main()->scheduler()->now();
    try {
        std::shared_ptr<platform::PixelBuffer> texture = renderer_.renderLayerTreeToTexture(now);
        if (!texture)
            return;
        ++renderCount_;
        // The scheduler's clock is the host clock (a virtual one in tests).
        const platform::MediaTime presentationTime =
            platform::HostClock::timeFromNanoseconds(now.time_since_epoch().count());
        previewFrameTexture_.set(renderer_.convertTextureToCMSampleBuffer(std::move(texture), presentationTime));
    } catch (const std::exception& error) {
        // This frame is dropped; the next tick tries again.
        V2Logging::rendering()->error("Frame not rendered: {}", error.what());
    }
}

} // namespace mbw
