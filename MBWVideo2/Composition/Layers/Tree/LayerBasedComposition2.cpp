/*
 * The parts of a scene sync that don't depend on the state type. syncWithScene first collects the
 * stale layers, then styles each new layer and looks among the stale ones for a match whose
 * on-screen place it can take over. Only after that are the stale layers described, logged and
 * torn down, so a match is still in the tree when its place is read.
 */
#include "MBWVideo2/Composition/Layers/Tree/LayerBasedComposition2.h"

#include "MBWVideo2/Composition/Layers/Tree/LayerTypeName.h"
#include "MBWVideo2/Logging/V2Logging.h"

#include <algorithm>

namespace mbw::composition_detail {

std::vector<std::shared_ptr<platform::Layer>> staleLayers(const platform::Layer& root,
                                                          const std::vector<QUuid>& visibleIDs) {
    // A separate list of owning pointers, so the caller can take layers out of the root while
    // walking it.
    std::vector<std::shared_ptr<platform::Layer>> stale;
    for (const auto& layer : root.sublayers()) {
        // An unnamed layer goes by a name that is no UUID.
        const QString name = layer->name().isEmpty() ? QStringLiteral("1234") : layer->name();
        const std::optional<QUuid> id = layout_detail::parseLayerName(name);
        // Ids are compared after parsing, so the letter case of a layer's name makes no difference
        // here.
        if (!id || std::find(visibleIDs.begin(), visibleIDs.end(), *id) == visibleIDs.end())
            stale.push_back(layer);
    }
    return stale;
}

std::shared_ptr<platform::Layer> findMatchingOtherLayer(const std::vector<std::shared_ptr<platform::Layer>>& layers,
                                                        const platform::Layer& matchingThis) {
    // A layer without this interface has nothing to be matched by; the caller then lays it out at
    // its own place directly.
    const auto* wanted = dynamic_cast<const InterSceneAnimatable*>(&matchingThis);
    if (!wanted)
        return nullptr;
    const QVariant id = wanted->contextualSemanticID();
    // The first match wins and the list stays as it is, so two new layers showing the same source
    // can start from the same old one.
    for (const auto& layer : layers) {
        const auto* other = dynamic_cast<const InterSceneAnimatable*>(layer.get());
        if (other && other->contextualSemanticID() == id)
            return layer;
    }
    return nullptr;
}

platform::LayerProperties nonAnimatedStreamProperties() {
    // Live pictures are shown or hidden at once, never faded; their place still moves smoothly.
    return {platform::LayerProperty::Opacity};
}

void styleNewLayer(platform::Layer& layer, double z) {
    layer.setCornerRadius(5.0);
    layer.setMasksToBounds(true);
    layer.setZPosition(z);
    layer.setNonAnimatedProperties(nonAnimatedStreamProperties());
}

void takeOverPlace(platform::Layer& layer, const platform::Layer& old) {
    // Reads the presented values, not the assigned ones: if the old layer is halfway through a
    // move, the new one starts at that halfway point instead of jumping to the target.
    const platform::LayerPresentation shown = old.presentation();
    layer.setBounds(QRectF(layer.bounds().topLeft(), shown.bounds.size()));
    layer.setPosition(shown.position);
    layer.setTransform(shown.transform);
}

QString optionalText(const QString& text) {
    return text.isEmpty() ? QStringLiteral("nil") : text;
}

QString removalDescription(const platform::Layer& layer, const MovieCapableActions* names) {
    if (const auto id = layout_detail::parseLayerName(layer.name())) {
        // Without an action handler the id replaces the stream's name, so the line can still be
        // traced to a stream.
        const QString streamName = names ? names->nameForObjectWithID(*id) : layout_detail::uuidDescription(*id);
        return QStringLiteral("layer for stream: ") + streamName + QStringLiteral(", layer: ") +
               optionalText(layer.name());
    }
    return layer.name().isEmpty() ? QStringLiteral("unknown") : layer.name();
}

// Written at verbose level because each kept layer logs this at every sync, even when its z is
// unchanged.
void logRestacked(double z, const platform::Layer& layer) {
    V2Logging::layerSync()->verbose("Updated zOrder to {} for layer {}", z, optionalText(layer.name()));
}

// Called once the layer is in the root but before it is placed, so the line gives its z and no
// position.
void logAdded(const platform::Layer& layer, const BaseVisibleImpl& stream, double z) {
    V2Logging::layerSync()->info("Adding layer {}  for stream: {}, zOrder: {}, with lm: {}. ID: {}",
                                 layerTypeName(layer), stream.name(), z,
                                 layer.layoutManager() ? QStringLiteral("set") : QStringLiteral("nil"),
                                 optionalText(layer.name()));
}

// Comes before the old layer's teardown; a line from logAdded follows if the builder supplies a
// replacement.
void logRebuilt(const BaseVisibleImpl& stream) {
    V2Logging::layerSync()->info("Rebuilding layer for stream: {}, its source changed", stream.name());
}

void logRemoving(const QString& description) {
    V2Logging::layerSync()->info("Removing {}", description);
}

} // namespace mbw::composition_detail
