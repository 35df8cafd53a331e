#pragma once
// Keeps one layer tree in step with one scene: a black root ("base2") with one sublayer per visible stream, made
// by the layer tree builder, named with the stream's upper-case UUID, stacked by the stream's place in the scene
// (the i-th visible stream, from 1, at z = i, so later streams are drawn on top) and placed by the responsive
// layout from the store's latest state.
//
// A sync leaves the layers of streams that stay where they are (only their z is set again), adds layers for new
// streams and tears down every other sublayer of the root, in one transaction without animation. A new frame or
// image layer that shows the same source as a layer being removed, once that layer has been drawn, first takes
// over its place on screen, and 0.1 s later (on the main queue's scheduler) is laid out at its own place, moving
// there over the layout's 1.0 s. Stream layers, and the root once it has held one, never fade: their opacity
// changes at once even inside an animating transaction (contents show at once on every layer); their frames still
// move smoothly.
// A layer is kept while its stream stays, but not across a change of the stream's source (an application or web
// page given another target): the old capturer is gone then and its layer would freeze, so the layer is made anew.
//
// Main thread only; no locks. The state may be published on any thread (the layout keeps the latest).

#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/ResponsiveLayerLayout2.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerTreeBuilder.h"
#include "MBWVideo2/Composition/Layers/VisibleStreamPlacement.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/Transaction.h"

#include <QString>
#include <QUuid>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace mbw {

// The store's state as the layout reads it: each stream's latest size, offset and scale, by identifier.
template <StreamStateTruth State>
struct CompositionLayoutState {
    std::shared_ptr<const State> state;
};

template <StreamStateTruth State>
std::optional<StreamPlacement> visibleStreamPlacement(const CompositionLayoutState<State>& view, const QUuid& id) {
    if (!view.state)
        return std::nullopt;
    const std::shared_ptr<BaseStreamImpl> stream = view.state->latestOf(std::optional<QUuid>(id));
    return visiblePlacementOf(stream.get());
}

namespace composition_detail {

// How long a take-over layer stays on the old layer's place before it is laid out at its own.
inline constexpr std::chrono::milliseconds kTakeOverDelay{100};

// The root's sublayers, in order, that belong to none of `visibleIDs`: unnamed ones and ones whose name is no UUID
// included.
std::vector<std::shared_ptr<platform::Layer>> staleLayers(const platform::Layer& root,
                                                          const std::vector<QUuid>& visibleIDs);
// The first of `layers` that can be matched across scenes and shows what `matchingThis` shows.
std::shared_ptr<platform::Layer> findMatchingOtherLayer(const std::vector<std::shared_ptr<platform::Layer>>& layers,
                                                        const platform::Layer& matchingThis);
// What never animates on a stream layer and on the root.
platform::LayerProperties nonAnimatedStreamProperties();
// Corner radius, masking, z and the properties that never animate of a new stream layer.
void styleNewLayer(platform::Layer& layer, double z);
// The new layer starts where `old` is drawn now: its bounds size (keeping its own bounds origin), position and
// transform as presented.
void takeOverPlace(platform::Layer& layer, const platform::Layer& old);
// What a removal line calls a layer: its stream's name when its name is a UUID, else its name, else "unknown".
QString removalDescription(const platform::Layer& layer, const MovieCapableActions* names);
QString optionalText(const QString& text);
void logRestacked(double z, const platform::Layer& layer);
void logAdded(const platform::Layer& layer, const BaseVisibleImpl& stream, double z);
void logRebuilt(const BaseVisibleImpl& stream);
void logRemoving(const QString& description);

} // namespace composition_detail

template <StreamStateTruth State>
class LayerBasedComposition2 : public std::enable_shared_from_this<LayerBasedComposition2<State>> {
public:
    enum class Names { base };
    static QString rawValue(Names) { return QStringLiteral("base2"); }

    using LayoutState = CompositionLayoutState<State>;
    using Layout = ResponsiveLayerLayout2<LayoutState, FixedVideoRenderSettings>;

    // The context is not kept: every sync names its own.
    static std::shared_ptr<LayerBasedComposition2> create(const VideoRenderSettings& settings,
                                                          std::shared_ptr<CapturerFactory> capturerFactory,
                                                          StreamStateAndActions<State> owner,
                                                          const LayerContext& /*context*/) {
        return std::shared_ptr<LayerBasedComposition2>(
            new LayerBasedComposition2(settings, std::move(capturerFactory), std::move(owner)));
    }

    LayerBasedComposition2(const LayerBasedComposition2&) = delete;
    LayerBasedComposition2& operator=(const LayerBasedComposition2&) = delete;

    // The root of the tree, the same for the composition's life.
    const std::shared_ptr<platform::Layer>& rootLayer() const { return rootLayer_; }
    const std::shared_ptr<Layout>& layoutManager() const { return layoutManager_; }
    const VideoRenderSettings& renderSettings() const { return renderSettings_; }
    const StreamStateAndActions<State>& owner() const { return owner_; }
    LayerTreeBuilder& builder() { return builder_; }
    const std::shared_ptr<CapturerFactory>& factory() const { return factory_; }

    // New output settings: the root takes the new canvas, then every stream layer is placed again.
    void updateSettings(const VideoRenderSettings& settings) {
        renderSettings_ = FixedVideoRenderSettings(settings.targetFrameSize(), settings.targetFrameRate());
        layoutManager_->updateSettings(renderSettings_);
        layoutManager_->layoutSublayers(*rootLayer_);
        naiveForcedLayout();
    }

    // Places every sublayer of the root from its stream's current offset, scale and size.
    void naiveForcedLayout() {
        const auto sublayers = rootLayer_->sublayers();
        for (const auto& sublayer : sublayers)
            layoutManager_->layoutSublayers(*sublayer);
    }

    // The root's sublayers, in order, that show no visible stream of `scene`.
    std::vector<std::shared_ptr<platform::Layer>> layersToBeRemoved(const Scene& scene) const {
        std::vector<QUuid> ids;
        for (const auto& stream : scene.visibleStreams())
            ids.push_back(stream->id());
        return composition_detail::staleLayers(*rootLayer_, ids);
    }

    static std::shared_ptr<platform::Layer>
    findMatchingOtherLayer(const std::vector<std::shared_ptr<platform::Layer>>& layers,
                           const platform::Layer& matchingThis) {
        return composition_detail::findMatchingOtherLayer(layers, matchingThis);
    }

    // Brings the tree in step with `scene` for the tree of `context`.
    void syncWithScene(const Scene& scene, const LayerContext& context) {
        MBW_ASSERT_MAIN_QUEUE();
        namespace d = composition_detail;
        const std::vector<std::shared_ptr<BaseVisibleImpl>> visible = scene.visibleStreams();

        platform::Transaction::begin();
        platform::Transaction::setAnimationDuration(0.0);
        // New layers are placed on the canvas the root has: give it the current one first.
        layoutManager_->layoutSublayers(*rootLayer_);

        const std::vector<std::shared_ptr<platform::Layer>> stale = layersToBeRemoved(scene);
        // Layers go by stream id: a scene naming one id twice gets one layer, for its topmost stream. Letting the
        // lower one in as well would rebuild that layer twice on every sync when the two name other sources.
        std::set<QUuid> placed;
        for (std::size_t position = visible.size(); position >= 1; --position) {
            const std::shared_ptr<BaseVisibleImpl>& stream = visible[position - 1];
            const double z = double(position);
            if (!placed.insert(stream->id()).second)
                continue;
            const QString name = layout_detail::uuidDescription(stream->id());

            std::shared_ptr<platform::Layer> existing = rootLayer_->layerWithName(name);
            if (existing && sourceChanged(*stream)) {
                d::logRebuilt(*stream);
                builder_.removeLayer(existing, context);
                existing->removeFromSuperlayer();
                existing.reset();
            }
            if (existing) {
                existing->setZPosition(z);
                sources_.try_emplace(stream->id(), stream->semanticIdentity());
                d::logRestacked(z, *existing);
                continue;
            }

            const std::shared_ptr<platform::Layer> layer =
                builder_.layerForStream(*factory_, scene.name, stream, context);
            if (!layer)
                continue; // tried again at the next sync
            sources_.insert_or_assign(stream->id(), stream->semanticIdentity());
            d::styleNewLayer(*layer, z);
            rootLayer_->setNonAnimatedProperties(d::nonAnimatedStreamProperties());
            rootLayer_->addSublayer(layer);
            d::logAdded(*layer, *stream, z);

            const std::shared_ptr<platform::Layer> old =
                dynamic_cast<InterSceneAnimatable*>(layer.get()) ? findMatchingOtherLayer(stale, *layer) : nullptr;
            // A layer never drawn was seen nowhere: there is no place on screen to take over.
            if (old && old->hasBeenPresented()) {
                d::takeOverPlace(*layer, *old);
                layout_detail::systemLog(QStringLiteral("taking on position of layer that'll be removed"));
                // Runs even when the layer has left the tree by then; it holds what it lays out.
                platform::DispatchQueue::main()->asyncAfter(
                    d::kTakeOverDelay, [self = this->shared_from_this(), layer] {
                        self->layoutManager_->layoutSublayers(*layer);
                    });
            } else {
                layoutManager_->layoutSublayers(*layer);
            }
        }

        for (const auto& layer : stale) {
            d::logRemoving(d::removalDescription(*layer, owner_.actionHandler.get()));
            if (const auto id = layout_detail::parseLayerName(layer->name()))
                sources_.erase(*id);
            builder_.removeLayer(layer, context);
            layer->removeFromSuperlayer();
        }
        platform::Transaction::commit();
    }

    // Tears every stream layer down and empties the root. Nothing in the program calls it.
    void cleanUp() {
        const auto sublayers = rootLayer_->sublayers();
        for (const auto& layer : sublayers) {
            builder_.removeLayer(layer, LayerContexts::forRendering());
            layer->removeFromSuperlayer();
        }
        sources_.clear();
    }

private:
    LayerBasedComposition2(const VideoRenderSettings& settings, std::shared_ptr<CapturerFactory> capturerFactory,
                           StreamStateAndActions<State> owner)
        : rootLayer_(platform::Layer::make()),
          layoutManager_(Layout::make(FixedVideoRenderSettings(settings.targetFrameSize(), settings.targetFrameRate()),
                                      owner.provider.map([](const State& state) {
                                          return LayoutState{std::make_shared<const State>(state)};
                                      }))),
          renderSettings_(settings.targetFrameSize(), settings.targetFrameRate()), owner_(std::move(owner)),
          factory_(std::move(capturerFactory)) {
        rootLayer_->setName(rawValue(Names::base));
        rootLayer_->setBackgroundColor(Qt::black);
        rootLayer_->setMasksToBounds(true);
        rootLayer_->setLayoutManager(layoutManager_);
    }

    // Whether the stream now names another source than the one its layer was made for.
    bool sourceChanged(const BaseVisibleImpl& stream) const {
        const auto found = sources_.find(stream.id());
        return found != sources_.end() && !(found->second == stream.semanticIdentity());
    }

    std::shared_ptr<platform::Layer> rootLayer_;
    std::shared_ptr<Layout> layoutManager_;
    FixedVideoRenderSettings renderSettings_;
    StreamStateAndActions<State> owner_;
    LayerTreeBuilder builder_;
    std::shared_ptr<CapturerFactory> factory_;
    // The source each stream layer in the tree was made for, by stream.
    std::map<QUuid, SemanticIdentity> sources_;
};

} // namespace mbw
