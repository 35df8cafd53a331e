#pragma once
// Makes the layer that shows one visible stream in one layer tree, and tears such layers down again.
//
// For each request the builder asks the capturer factory for the stream's capturer and picks the display layer
// by what the capturer offers, first match wins:
//   frames (AVFSampleBufferPublishableCapturer)   MBWAVSampleBufferDisplayLayer, only for a video stream
//   images (AVFCGImagePublishableCapturer)        MBWCGImageDisplayLayer, only for a video stream
//   a movie player (MovieCapable)                 CacheableAVPlayerLayer
//   a document (StillImageCapable, pages)         PDFDisplayLayer
//   a picture (StillImageCapable, no pages)       SimpleImageDisplayLayer, only when there is a picture
// The layer is named with the stream's upper-case UUID (every other part finds it by that name) and, when it can
// be matched across scenes, tagged with the source's identity within the context. The builder keeps no reference
// to what it makes: the caller owns the layer.
//
// Main thread only; no locks. The callback runs on the caller's thread before layerForStream returns.

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerCache.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"
#include "Platform/Layers/Layer.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>

namespace mbw {

class BaseVisibleImpl;

class LayerTreeBuilder {
public:
    enum class Names { base };
    static QString rawValue(Names name);

    // How long an entry of the builder's layer cache lives unused, in seconds.
    static constexpr double kLayerCacheExpiration = 5.0;

    // Given the capturer and the context's id, on the workspace only, for layers the pool can take.
    using CapturerCallback = std::function<void(const std::shared_ptr<AbstractCapturer>& capturer, const QUuid& id)>;

    LayerTreeBuilder();

    const std::shared_ptr<LayerCache>& layerCache() const { return layerCache_; }
    void setLayerCache(std::shared_ptr<LayerCache> cache) { layerCache_ = std::move(cache); }
    const std::shared_ptr<LayerCache::Signal>& layerCacheUpdated() const { return layerCache_->layerCacheUpdated(); }

    // The identity of a source within a context (see ContextBasedSemanticID).
    static ContextBasedSemanticID contextBasedSemanticID(const SemanticIdentity& id, const LayerContext& context);

    // A new display layer for `stream` in the tree of `context`; null (with an emergency line on the layers
    // channel) when the factory has no capturer for it or no layer fits the capturer. `sceneName` is only for
    // those lines.
    std::shared_ptr<platform::Layer> layerForStream(CapturerFactory& factory, const QString& sceneName,
                                                    const std::shared_ptr<BaseVisibleImpl>& stream,
                                                    const LayerContext& context,
                                                    const CapturerCallback& callback = {});

    // Tears `layer` and its sublayer tree down, depth first, parent before children: a sample-buffer layer leaves
    // its superlayer, and every pooled-layer kind is cleaned up. Other layers stay as they are; the caller takes
    // `layer` itself out of its tree afterwards. Null is ignored; the context is not used.
    void removeLayer(const std::shared_ptr<platform::Layer>& layer, const LayerContext& context);

    // Whether the cache holds a layer for the source in the context.
    bool alreadyInUse(const SemanticIdentity& semanticIdentity, const LayerContext& context) const;

    // A build pass: counts passes (process-wide), lays out the root through its layout manager, and lets the
    // cache consider a sweep.
    void beginPass();
    void endPass(platform::Layer& rootLayer);
    void doImportantThingsAfterBuildPass();
    // Passes begun so far in this process.
    static std::int64_t pass();

private:
    static void cleanupLayer(const std::shared_ptr<platform::Layer>& layer);

    std::shared_ptr<LayerCache> layerCache_;
};

} // namespace mbw
