/*
 * Copies a layer tree into nodes that can be drawn without it, then reads live pixels for them on
 * request. The passes in take run first, so capture sees their results; it then walks the tree
 * depth first, gathering the live sources and the latest animation end as it goes. Nodes name
 * their source by index, so sample keeps the order capture built.
 */
#include "Platform/Layers/LayerSnapshot.h"

#include "Platform/Layers/Transaction.h"

#include <algorithm>

namespace platform {

LayerPresentation LayerSnapshotNode::presentation(Instant at) const {
    return LayerPresentation::at(at, bounds, position, anchorPoint, transform, opacity, backgroundColor, cornerRadius);
}

std::shared_ptr<const LayerSnapshot> LayerSnapshot::take(Layer& root) {
    // Holds a reference so that the root outlives whatever the passes below run; the root must
    // already be owned by a shared_ptr.
    const auto keepRoot = root.shared_from_this();
    root.layoutIfNeeded();
    root.displayIfNeeded();
    Transaction::flush();
    root.markPresented();
    std::shared_ptr<LayerSnapshot> snapshot(new LayerSnapshot);
    std::vector<const Layer*> order;
    snapshot->capture(root, snapshot->root_, order);
    // capture skips hidden sublayers but doesn't test the layer it is given, so the root's flag is
    // recorded here.
    snapshot->root_.hidden = root.isHidden();
    return snapshot;
}

void LayerSnapshot::capture(const Layer& layer, LayerSnapshotNode& node, std::vector<const Layer*>& order) {
    node.identity = &layer;
    node.bounds = layer.bounds_;
    node.position = layer.position_;
    node.anchorPoint = layer.anchorPoint_;
    node.transform = layer.transform_;
    node.opacity = layer.opacity_;
    node.backgroundColor = layer.backgroundColor_;
    node.cornerRadius = layer.cornerRadius_;
    node.masksToBounds = layer.masksToBounds_;
    node.opaque = layer.opaque_;
    node.gravity = layer.gravity_;
    node.contents = layer.contents_;
    for (const std::optional<Instant> end : {node.bounds.end(), node.position.end(), node.transform.end(),
                                             node.opacity.end(), node.backgroundColor.end(), node.cornerRadius.end()}) {
        if (end && (!settledAt_ || *end > *settledAt_))
            settledAt_ = end;
    }
    if (auto source = layer.liveContents()) {
        const auto known = std::find(sources_.begin(), sources_.end(), source);
        // For a new source this is the current size, the slot push_back then fills: with two held,
        // the third gets 2.
        node.liveIndex = int(known - sources_.begin());
        if (known == sources_.end())
            sources_.push_back(std::move(source));
    }

    // This level sorted by z (stable: ties keep sublayer order), hidden layers left out.
    const std::size_t first = order.size();
    for (const auto& sublayer : layer.sublayers_) {
        if (!sublayer->isHidden())
            order.push_back(sublayer.get());
    }
    // Insertion sort: stable, in place, and levels are short.
    for (std::size_t i = first + 1; i < order.size(); ++i) {
        const Layer* moving = order[i];
        std::size_t j = i;
        for (; j > first && order[j - 1]->zPosition() > moving->zPosition(); --j)
            order[j] = order[j - 1];
        order[j] = moving;
    }
    node.sublayers.resize(order.size() - first);
    // All levels share order as a stack: a call appends its sublayers after its caller's and cuts
    // them off before returning, so this range stays intact. It is read by index because the
    // recursion may reallocate the vector.
    for (std::size_t i = first; i < order.size(); ++i)
        capture(*order[i], node.sublayers[i - first], order);
    order.resize(first);
}

LiveSample LayerSnapshot::sample(Instant at) const {
    LiveSample pixels;
    pixels.reserve(sources_.size());
    for (const auto& source : sources_)
        pixels.push_back(source->contentsAt(at));
    return pixels;
}

} // namespace platform
