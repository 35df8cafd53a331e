/*
 * Turns a stream into a display layer and takes such layers down again. layerForStream gets the
 * capturer, lets displayLayerFor choose the layer by the capturer's interfaces, then adds the
 * contextual identity and the name before handing the layer out. Taking down is a recursive walk
 * over the sublayers. A build pass is bracketed by beginPass and endPass, and the request for a
 * cache sweep comes after it; the layer cache itself is only read and prompted here, never filled.
 */
#include "MBWVideo2/Composition/Layers/Tree/LayerTreeBuilder.h"

#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/MBWAVSampleBufferDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/MBWCGImageDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/PDFDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/SimpleImageDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/ResponsiveLayerLayout2.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

#include <atomic>
#include <vector>

namespace mbw {

namespace {

// Only a count that orders no other memory, so relaxed access is enough; it is shared by all
// builders.
std::atomic<std::int64_t> passCounter{0};

// The display layer for the first capability the capturer offers; null when it offers none, or when the one it
// offers does not fit the stream.
std::shared_ptr<platform::Layer> displayLayerFor(const std::shared_ptr<AbstractCapturer>& capturer,
                                                 const std::shared_ptr<BaseVisibleImpl>& stream) {
    // Null for a visible stream that is not video. A capturer of frames or images then yields null
    // at once; the later capabilities are not tried for it.
    const auto video = std::dynamic_pointer_cast<BaseVideoImpl>(stream);
    if (const auto frames = std::dynamic_pointer_cast<AVFSampleBufferPublishableCapturer>(capturer))
        return video ? MBWAVSampleBufferDisplayLayer::create(frames->publisherForStream(), video) : nullptr;
    if (const auto images = std::dynamic_pointer_cast<AVFCGImagePublishableCapturer>(capturer))
        return video ? MBWCGImageDisplayLayer::create(images->publisherForStream()) : nullptr;
    // From here on the stream's type no longer matters: a movie or still capturer gets its layer
    // for any visible stream.
    if (const auto movie = std::dynamic_pointer_cast<MovieCapable>(capturer))
        return std::make_shared<CacheableAVPlayerLayer>(movie->player());
    if (const auto still = std::dynamic_pointer_cast<StillImageCapable>(capturer)) {
        std::shared_ptr<platform::Layer> layer;
        // Pages are asked about first, so a capturer that offers both pages and a picture is shown
        // as a document.
        if (still->usePagePublisher()) {
            layer = PDFDisplayLayer::create(still);
        } else if (const auto pictures = still->picturePublisher()) {
            // The picture may still be on its way: the layer shows it once it comes.
            layer = SimpleImageDisplayLayer::following(pictures);
        } else {
            const QImage image = still->image();
            // With no publisher to wait for, a null image would never be replaced, so no layer is
            // made and layerForStream reports it.
            if (image.isNull())
                return nullptr;
            layer = std::make_shared<SimpleImageDisplayLayer>(image);
        }
        // Set here for the document and picture layers alike; the frame, image and movie branches
        // have returned before this.
        layer->setContentsGravity(platform::ContentsGravity::ResizeAspectFill);
        layer->setNeedsDisplay();
        return layer;
    }
    return nullptr;
}

} // namespace

QString LayerTreeBuilder::rawValue(Names) {
    return QStringLiteral("base");
}

LayerTreeBuilder::LayerTreeBuilder() : layerCache_(std::make_shared<LayerCache>(kLayerCacheExpiration)) {}

ContextBasedSemanticID LayerTreeBuilder::contextBasedSemanticID(const SemanticIdentity& id,
                                                                const LayerContext& context) {
    return mbw::contextBasedSemanticID(id, context);
}

std::shared_ptr<platform::Layer> LayerTreeBuilder::layerForStream(CapturerFactory& factory, const QString& sceneName,
                                                                  const std::shared_ptr<BaseVisibleImpl>& stream,
                                                                  const LayerContext& context,
                                                                  const CapturerCallback& callback) {
    if (!stream)
        return nullptr;
    const std::shared_ptr<AbstractCapturer> capturer = factory.capturerForStream(stream);
    if (!capturer) {
        V2Logging::layers()->emergency("ERROR: cannot create a capturer for scene: {}, input: {}", sceneName,
                                       stream->name());
        return nullptr;
    }
    // Built from the source's semantic identity, while the name set below comes from the stream's
    // own id. Two streams of one source thus get equal tags but different names.
    const ContextBasedSemanticID contextual = contextBasedSemanticID(stream->semanticIdentity(), context);

    const std::shared_ptr<platform::Layer> layer = displayLayerFor(capturer, stream);
    if (!layer) {
        // The capturer stays with the factory, which drops it when nothing asks for it any more.
        V2Logging::layers()->emergency(
            "ERROR: created a capturer for {}, but I don't know how to stick it into the layer graph. Scene: {}, "
            "input: {}",
            stream->description(), sceneName, stream->name());
        return nullptr;
    }
    if (auto* animatable = dynamic_cast<InterSceneAnimatable*>(layer.get()))
        animatable->setContextualSemanticID(QVariant::fromValue(contextual));
    layer->setName(layout_detail::uuidDescription(stream->id()));
    // Contexts compare by id and name, so another context that is merely called "workspace" does
    // not count here. An empty callback is skipped, as calling an empty std::function throws.
    if (dynamic_cast<CacheableLayer*>(layer.get()) && context == LayerContexts::forWorkspace() && callback)
        callback(capturer, context.id);
    return layer;
}

void LayerTreeBuilder::removeLayer(const std::shared_ptr<platform::Layer>& layer, const LayerContext&) {
    cleanupLayer(layer);
}

void LayerTreeBuilder::cleanupLayer(const std::shared_ptr<platform::Layer>& layer) {
    if (!layer)
        return;
    // Leaving the superlayer comes before cleanUp, while the caller's pointer or the copied list
    // below still holds the layer alive.
    if (auto* frames = dynamic_cast<MBWAVSampleBufferDisplayLayer*>(layer.get()))
        frames->removeFromSuperlayer();
    if (auto* cacheable = dynamic_cast<CacheableLayer*>(layer.get()))
        cacheable->cleanUp();
    // A copy: a sample-buffer sublayer leaves this list while the walk is on it.
    const std::vector<std::shared_ptr<platform::Layer>> sublayers = layer->sublayers();
    for (const auto& sublayer : sublayers)
        cleanupLayer(sublayer);
}

bool LayerTreeBuilder::alreadyInUse(const SemanticIdentity& semanticIdentity, const LayerContext& context) const {
    // Looks at the key only: asking does not refresh the entry's age, so it cannot keep a layer
    // from being swept.
    return layerCache_->cache().contains(contextBasedSemanticID(semanticIdentity, context));
}

void LayerTreeBuilder::beginPass() {
    passCounter.fetch_add(1, std::memory_order_relaxed);
}

std::int64_t LayerTreeBuilder::pass() {
    return passCounter.load(std::memory_order_relaxed);
}

void LayerTreeBuilder::endPass(platform::Layer& rootLayer) {
    // A root without a layout manager is left as it is.
    if (const auto& manager = rootLayer.layoutManager())
        manager->layoutSublayers(rootLayer);
}

void LayerTreeBuilder::doImportantThingsAfterBuildPass() {
    // Only asks: the throttle decides when the sweep runs, so old entries may still be there on
    // return.
    layerCache_->considerEviction();
}

} // namespace mbw
