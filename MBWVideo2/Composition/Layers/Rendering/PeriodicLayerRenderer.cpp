#include "MBWVideo2/Composition/Layers/Rendering/PeriodicLayerRenderer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Layers/Transaction.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Media/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace mbw {

// What the two threads share. The snapshot hand-over and the counters are guarded (a mutex, atomics); the rest
// belongs to the render queue: only work queued there touches it.
struct PeriodicLayerRenderer::Core {
    Core(RendererFactory factory, std::shared_ptr<platform::DispatchQueue> renderQueue)
        : queue(std::move(renderQueue)), renderer(std::move(factory)) {}

    const std::shared_ptr<platform::DispatchQueue> queue;
    platform::Published<platform::VideoFrame> frames{platform::VideoFrame()};

    // The hand-over: the newest snapshot, and whether the tree it came from lives.
    std::mutex mutex;
    std::shared_ptr<const platform::LayerSnapshot> newest;
    std::weak_ptr<platform::Layer> root;

    std::atomic<std::uint64_t> ticks{0}, composed{0}, partial{0}, reused{0}, missed{0}, heldAtSwitch{0}, repeated{0};

    // --- render queue only
    LayerRenderer renderer;
    std::shared_ptr<platform::TimerSource> timer;
    std::uint64_t coalescedSeen = 0;
    // What the last frame showed.
    std::shared_ptr<const platform::LayerSnapshot> drawn;
    platform::LiveSample drawnSample;
    std::optional<platform::Instant> drawnAt;
    platform::VideoFrame lastFrame;
    // Since when a newer snapshot has waited for its inputs' first frames, and for which: a snapshot that brings
    // another input with none (a scene chosen during the hold) starts a wait of its own.
    std::optional<platform::Instant> waitingSince;
    std::vector<std::shared_ptr<platform::LiveContentsSource>> waitingFor;

    void handOver(std::shared_ptr<const platform::LayerSnapshot> snapshot, std::weak_ptr<platform::Layer> from) {
        std::shared_ptr<const platform::LayerSnapshot> replaced;
        std::lock_guard lock(mutex);
        replaced = std::exchange(newest, std::move(snapshot));
        root = std::move(from);
        // `replaced` goes after the lock is let go: its sources may hold buffers of a pool.
    }

    void stopTimer() {
        // On the render queue, outside the handler: nothing to wait for.
        if (timer) {
            timer->cancel();
            timer.reset();
        }
    }

    void startTimer(platform::Duration period) {
        stopTimer();
        auto made = platform::TimerSource::create(queue);
        // The core owns the timer and cancels it on this queue before it goes.
        made->setEventHandler([this] { tick(); });
        const auto scheduler = queue->scheduler();
        made->schedule(platform::saturatingAdd(scheduler->now(), period), period);
        made->resume();
        timer = std::move(made);
        coalescedSeen = 0;
    }

    // The live layers that `next` brings (those the frame shown has not) with no pixels yet.
    std::vector<std::shared_ptr<platform::LiveContentsSource>> inputsPending(const platform::LayerSnapshot& next,
                                                                             const platform::LiveSample& sample) const {
        std::vector<std::shared_ptr<platform::LiveContentsSource>> pending;
        const auto& sources = next.liveSources();
        const auto& shown = drawn->liveSources();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (!sample[i] && std::find(shown.begin(), shown.end(), sources[i]) == shown.end())
                pending.push_back(sources[i]);
        }
        return pending;
    }

    void stopWaiting() {
        waitingSince.reset();
        waitingFor.clear();
    }

    void tick();
};

void PeriodicLayerRenderer::Core::tick() {
    ticks.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t coalesced = timer ? timer->coalescedCount() : 0;
    missed.fetch_add(coalesced - std::min(coalesced, coalescedSeen), std::memory_order_relaxed);
    coalescedSeen = coalesced;
    // The firing's time on the timer's grid, not the moment the render thread got to it: a tick run a few
    // milliseconds late still stamps its own frame time, so the movie's frames stay evenly spaced and only a tick
    // that is really missed leaves a gap.
    const std::optional<platform::Instant> due = timer ? timer->firingTime() : std::nullopt;
    const platform::Instant at = due ? *due : queue->scheduler()->now();

    if (!renderer.renderSize() || !renderer.layerRenderer() || !renderer.sampleBufferConverter()) {
        V2Logging::layers()->severe("No renderer; ignored");
        return;
    }
    std::shared_ptr<const platform::LayerSnapshot> next;
    {
        std::lock_guard lock(mutex);
        if (root.expired()) {
            V2Logging::layers()->severe("The layer to render is gone; ignored");
            return;
        }
        next = newest;
    }
    if (!next)
        return;

    try {
        std::shared_ptr<const platform::LayerSnapshot> shown = next;
        platform::LiveSample sample = next->sample(at);
        if (drawn && next != drawn) {
            auto pending = inputsPending(*next, sample);
            if (pending.empty()) {
                stopWaiting();
            } else {
                const bool another = std::any_of(pending.begin(), pending.end(), [&](const auto& source) {
                    return std::find(waitingFor.begin(), waitingFor.end(), source) == waitingFor.end();
                });
                if (!waitingSince || another)
                    waitingSince = at;
                waitingFor = std::move(pending);
                if (at - *waitingSince < kSwitchWait) {
                    shown = drawn;
                    sample = drawn->sample(at);
                    heldAtSwitch.fetch_add(1, std::memory_order_relaxed);
                } else {
                    stopWaiting();
                }
            }
        } else {
            stopWaiting();
        }

        const auto& shownSources = shown->liveSources();
        const bool standsStill = std::any_of(shownSources.begin(), shownSources.end(),
                                             [at](const auto& source) { return source->isBehindAt(at); });

        const platform::MediaTime presentationTime =
            platform::HostClock::timeFromNanoseconds(at.time_since_epoch().count());
        platform::VideoFrame frame;
        // Nothing changed since the last frame: the same snapshot, the same live pixels, no animation that was
        // still running when it was drawn.
        const bool same = shown == drawn && sample == drawnSample && drawnAt && !lastFrame.isNull() &&
                          !(shown->settledAt() && *drawnAt < *shown->settledAt());
        // Otherwise only what differs from the last picture is drawn, over a copy of it; when nothing does, the
        // last picture goes out again.
        LayerRenderer::Update update;
        if (!same && !lastFrame.isNull())
            update = renderer.renderSnapshotChangesToTexture(*shown, sample, at, *lastFrame.buffer());
        if (same || (!lastFrame.isNull() && !update.texture)) {
            frame = platform::VideoFrame(lastFrame.buffer(), presentationTime, renderer.frameDuration());
            reused.fetch_add(1, std::memory_order_relaxed);
        } else {
            if (!update.texture)
                update.texture = renderer.renderSnapshotToTexture(*shown, sample, at);
            frame = renderer.convertTextureToCMSampleBuffer(std::move(update.texture), presentationTime);
            composed.fetch_add(1, std::memory_order_relaxed);
            if (update.partial)
                partial.fetch_add(1, std::memory_order_relaxed);
        }
        drawn = std::move(shown);
        drawnSample = std::move(sample);
        drawnAt = at;
        lastFrame = frame;
        // Counted before the frame goes out: whoever takes it on this queue reads the count that includes it.
        if (standsStill)
            repeated.fetch_add(1, std::memory_order_relaxed);
        frames.set(frame);
    } catch (const std::exception& error) {
        // This frame is dropped; the next tick tries again.
        V2Logging::rendering()->error("Frame not rendered: {}", error.what());
    }
}

std::shared_ptr<PeriodicLayerRenderer>
PeriodicLayerRenderer::create(RendererFactory factory, std::shared_ptr<platform::DispatchQueue> renderQueue) {
    return std::make_shared<PeriodicLayerRenderer>(std::move(factory), std::move(renderQueue));
}

PeriodicLayerRenderer::PeriodicLayerRenderer(RendererFactory factory,
                                             std::shared_ptr<platform::DispatchQueue> renderQueue)
    : core_(std::make_shared<Core>(std::move(factory),
                                   renderQueue ? std::move(renderQueue)
                                               : platform::DispatchQueue::makeDedicated(kQueueLabel))) {}

PeriodicLayerRenderer::~PeriodicLayerRenderer() {
    // Our own entry has expired by now; a live one is another renderer's, which took the tree since.
    if (const auto root = root_.lock(); root && !root->treeObserver())
        root->setTreeObserver(nullptr);
    // The render queue lets go of the timer and the renderer; releasing never waits for it.
    core_->queue->async([core = core_] {
        core->stopTimer();
        core->drawn.reset();
        core->drawnSample.clear();
        core->stopWaiting();
    });
}

void PeriodicLayerRenderer::useLayer(const std::shared_ptr<platform::Layer>& layerToRender,
                                     const VideoRenderSettings& settings) {
    if (cleanedUp_) {
        V2Logging::rendering()->error("Renderer was cleaned up; not starting again");
        return;
    }
    if (const auto previous = root_.lock(); previous && previous != layerToRender)
        stopObserving(*previous);
    root_ = layerToRender;
    outputSize_ = settings.targetFrameSize();
    const QSizeF size = settings.targetFrameSize();
    core_->queue->async([core = core_, size] {
        try {
            core->renderer.initializeRenderer(size);
        } catch (const std::invalid_argument& error) {
            V2Logging::rendering()->error("Cannot render at that size: {}", error.what());
        }
        // A new size starts a new picture: nothing of the old one is reused.
        core->drawn.reset();
        core->drawnSample.clear();
        core->lastFrame = platform::VideoFrame();
        core->stopWaiting();
    });
    if (layerToRender) {
        layerToRender->setTreeObserver(std::static_pointer_cast<platform::LayerTreeObserver>(shared_from_this()));
        snapshotNow();
    }
    resetRenderTimer(settings);
}

void PeriodicLayerRenderer::snapshotNow() {
    const auto root = root_.lock();
    if (!root || cleanedUp_)
        return;
    if (outputSize_ && std::isfinite(outputSize_->width()) && std::isfinite(outputSize_->height()) &&
        outputSize_->width() >= 1 && outputSize_->height() >= 1) {
        // The root is the frame: forced, not animated.
        const QRectF bounds(QPointF(0, 0), *outputSize_);
        if (root->bounds() != bounds) {
            platform::ScopedTransaction transaction;
            platform::Transaction::setDisableActions(true);
            root->setBounds(bounds);
        }
    }
    auto snapshot = platform::LayerSnapshot::take(*root);
    // Changes the passes made are in the snapshot.
    root->clearTreeChanged();
    snapshots_.fetch_add(1, std::memory_order_relaxed);
    core_->handOver(std::move(snapshot), root);
}

void PeriodicLayerRenderer::layerTreeChanged(platform::Layer&) {
    // A tree changed on another thread (a capture callback that set a layer's contents instead of enqueueing a
    // frame) races the snapshots taken on the main thread: stop there in debug builds.
    MBW_ASSERT_MAIN_QUEUE();
    if (snapshotQueued_)
        return;
    snapshotQueued_ = true;
    std::weak_ptr<PeriodicLayerRenderer> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->snapshotQueued_ = false;
        // A snapshot taken since (useLayer's) already holds the change.
        if (const auto root = self->root_.lock(); root && root->hasTreeChanged())
            self->snapshotNow();
    });
}

void PeriodicLayerRenderer::resetRenderTimer(const VideoRenderSettings& settings) {
    const double frameRate = settings.targetFrameRate();
    if (!(frameRate > 0) || !std::isfinite(frameRate)) {
        V2Logging::rendering()->warning("Frame rate {} is not a positive number; not ticking", frameRate);
        core_->queue->async([core = core_] { core->stopTimer(); });
        return;
    }
    frameRate_ = frameRate;
    // Rates past one frame a nanosecond would truncate to a zero period, which means "fire once".
    const platform::Duration period =
        std::max(platform::secondsToDuration(1.0 / frameRate), platform::Duration(1));
    core_->queue->async([core = core_, frameRate, period] {
        core->renderer.setFrameRate(frameRate);
        core->startTimer(period);
    });
}

void PeriodicLayerRenderer::stopObserving(platform::Layer& root) {
    // Only our own: another renderer may have been given the tree since.
    if (root.treeObserver().get() == this)
        root.setTreeObserver(nullptr);
}

void PeriodicLayerRenderer::cleanUp() {
    if (const auto root = root_.lock())
        stopObserving(*root);
    root_.reset();
    core_->handOver(nullptr, {});
    core_->queue->async([core = core_] {
        core->stopTimer();
        core->renderer.cleanUp();
        core->drawn.reset();
        core->drawnSample.clear();
        core->stopWaiting();
    });
    cleanedUp_ = true;
}

platform::VideoFrame PeriodicLayerRenderer::previewFrameTexture() const { return core_->frames.get(); }

platform::Publisher<platform::VideoFrame> PeriodicLayerRenderer::previewFrameTexturePublisher() const {
    return core_->frames.publisher();
}

const std::shared_ptr<platform::DispatchQueue>& PeriodicLayerRenderer::renderQueue() const { return core_->queue; }

LayerRenderer& PeriodicLayerRenderer::renderer() { return core_->renderer; }

std::uint64_t PeriodicLayerRenderer::renderCount() const {
    return core_->composed.load(std::memory_order_relaxed) + core_->reused.load(std::memory_order_relaxed);
}

PeriodicLayerRenderer::Statistics PeriodicLayerRenderer::statistics() const {
    Statistics s;
    s.ticks = core_->ticks.load(std::memory_order_relaxed);
    s.composed = core_->composed.load(std::memory_order_relaxed);
    s.partial = core_->partial.load(std::memory_order_relaxed);
    s.reused = core_->reused.load(std::memory_order_relaxed);
    s.missed = core_->missed.load(std::memory_order_relaxed);
    s.heldAtSwitch = core_->heldAtSwitch.load(std::memory_order_relaxed);
    s.repeated = core_->repeated.load(std::memory_order_relaxed);
    return s;
}

} // namespace mbw
