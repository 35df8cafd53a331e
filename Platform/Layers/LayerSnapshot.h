#pragma once
// An immutable picture of a layer tree as the renderer needs it, made on the thread that drives the tree and drawn
// on any other: per layer its model values with their running animations (the drawing thread evaluates them at
// each frame's instant), the sublayers in drawing order (z resolved, hidden ones left out), masks, opacity flags,
// contents and gravity, and for a layer fed live (LatestFrameLayer, a movie) the source of its pixels, asked at
// each frame. A snapshot refers to no layer: the tree may change, or go, while it is drawn.
//
//   auto snapshot = LayerSnapshot::take(*root);          // the tree's thread: passes, then the picture
//   renderer.renderInto(*snapshot, at, target);          // any thread
//
// Threads: take() on the thread that drives the tree; the snapshot and its sources may then be used, shared and
// released on any thread.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/AnimatedValue.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerTypes.h"
#include "Platform/Layers/LiveContents.h"
#include "Platform/Media/PixelBuffer.h"

#include <memory>
#include <vector>

namespace platform {

struct LayerSnapshotNode {
    // The layer it was taken from, as a key for caches from frame to frame; never dereferenced.
    const void* identity = nullptr;
    AnimatedValue<QRectF> bounds;
    AnimatedValue<QPointF> position;
    QPointF anchorPoint{0.5, 0.5};
    AnimatedValue<LayerTransform> transform;
    AnimatedValue<double> opacity;
    AnimatedValue<QColor> backgroundColor;
    AnimatedValue<double> cornerRadius;
    bool hidden = false; // the root only: hidden sublayers are left out
    bool masksToBounds = false;
    bool opaque = false;
    ContentsGravity gravity = ContentsGravity::Resize;
    std::shared_ptr<const PixelBuffer> contents;
    // Index into LayerSnapshot::liveSources(); -1 for a layer with no live pixels.
    int liveIndex = -1;
    // In drawing order: lowest z first, ties in sublayer order.
    std::vector<LayerSnapshotNode> sublayers;

    LayerPresentation presentation(Instant at) const;
};

// The pixels each live source gave for one frame, in the order of LayerSnapshot::liveSources().
using LiveSample = std::vector<std::shared_ptr<const PixelBuffer>>;

class LayerSnapshot {
public:
    // Runs the tree's layout and display passes, ends the transaction birth period, marks the tree as presented,
    // then takes the snapshot. The tree's thread.
    static std::shared_ptr<const LayerSnapshot> take(Layer& root);

    const LayerSnapshotNode& root() const { return root_; }
    // Every live source of the tree, once each, in tree order.
    const std::vector<std::shared_ptr<LiveContentsSource>>& liveSources() const { return sources_; }
    // When the last animation in it ends; none when nothing animates. From then on only live pixels change.
    std::optional<Instant> settledAt() const { return settledAt_; }
    bool isAnimating(Instant at) const { return settledAt_ && at < *settledAt_; }

    // Asks every live source for its pixels at `at`. Any thread.
    LiveSample sample(Instant at) const;

private:
    LayerSnapshot() = default;
    void capture(const Layer& layer, LayerSnapshotNode& node, std::vector<const Layer*>& order);

    LayerSnapshotNode root_;
    std::vector<std::shared_ptr<LiveContentsSource>> sources_;
    std::optional<Instant> settledAt_;
};

} // namespace platform
