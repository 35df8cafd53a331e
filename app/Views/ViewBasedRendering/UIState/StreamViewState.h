#pragma once
// The view state of one stream on the desk of a scene: the geometry its view measures (canvas area, picture size),
// the fitted frame derived from it, the conversions between points of the canvas and stream offsets, and a resize
// from its start to its commit. While a handle is dragged only this object changes; stopResize() dispatches the
// new scale ("Change scale") and the offset correction that keeps the anchored side in place.
//
// Units: points of the canvas area (x right, y down); frame pixels of the render settings' targetFrameSize; stream
// offsets as fractions of the target frame from its centre. k = the scale that fits the output frame into the
// canvas area.
//
// Degenerate geometry never reaches the store: with k = 0, a zero target frame or a non-finite value, the
// conversions give none and nothing is dispatched; a resize keeps each axis at least twice the handle size (or its
// starting size, when that is smaller), leaves an axis of size 0 alone, and commits only a finite, positive scale.
//
// Main thread only.

#include "app/Model/Store/Slices.h"
#include "app/Views/ViewBasedRendering/UIState/Alignment.h"
#include "app/Views/ViewBasedRendering/UIState/GenericMovableState.h"

#include "MBWVideo2/Capture/Core/StreamDebugger.h"
#include "Platform/Reactive/CancellableSet.h"

#include <QSizeF>

#include <memory>
#include <optional>

namespace mbw {

// The side of a resize handle in points; a resized frame keeps at least twice this on each axis.
inline constexpr double handleSize = 10.0;

class StreamViewState final : public GenericMovableState, public std::enable_shared_from_this<StreamViewState> {
public:
    // Needs the application store (OveltaVidmixStore::shared()) to be set: it follows its interface state.
    static std::shared_ptr<StreamViewState> create(std::shared_ptr<VideoSettingsSlice> settings,
                                                   std::shared_ptr<StreamSlice> stream);
    ~StreamViewState() override;

    const std::shared_ptr<VideoSettingsSlice> settings;
    const std::shared_ptr<StreamSlice> stream;

    // The stream's picture size, frame pixels.
    platform::Published<QSizeF> mediaSize{*this, QSizeF(0, 0)};
    platform::Published<bool> resizeInProgress{*this, false};
    platform::Published<QSizeF> fitSizeAtStartOfResize{*this, QSizeF(0, 0)};
    platform::Published<UnitPoint> resizeAnchorPoint{*this, UnitPoint::center()};
    platform::Published<Alignment> resizeAlignment{*this, Alignment::center()};
    // The resize's size over fitSizeAtStartOfResize, per axis.
    platform::Published<QSizeF> scale{*this, QSizeF(1, 1)};
    // The resize's drag translation, points.
    platform::Published<QSizeF> translation{*this, QSizeF(0, 0)};
    QSizeF resizeTranslationModifier{1, 1};
    // Handed to the stream's capturer by the desk; the debug overlay reads it.
    const std::shared_ptr<SimpleStreamDebugger> debugger;

    // The fit scale k; 1 for a zero target frame.
    double fitScale() const;
    // The stream's offset in frame pixels.
    QSizeF pixelOffset() const;
    // Sets fitRect to (0, 0, size) unless it already has that size within 1 point.
    void updateFitRect(QSizeF size);
    // Recomputes fitRect from the canvas area, the picture size, the target frame and the stream's scale.
    void updateFit();
    // Stream offset to points of the canvas; none when it has no finite value.
    std::optional<QSizeF> viewOffset(QSizeF fromStreamOffset) const;
    // Points of the canvas to a stream offset; none when k or the target frame is 0 or the result is not finite.
    std::optional<QSizeF> streamOffset(QSizeF fromViewOffset) const;

    // A resize: start (records anchor, alignment and the fitted size; nothing without a fitted frame), then
    // resizeDragChanged for every drag change (writes translation and scale, the size clamped to at least twice
    // the handle size), then stopResize (dispatches the scale, then the offset correction; nothing when either has
    // no finite, positive value). Calls outside a resize are ignored.
    void startResize(UnitPoint anchorPoint, Alignment alignment);
    void resizeDragChanged(QSizeF translation);
    void stopResize();
    // Ends a resize that will see no release (its view went, the mouse was taken away): nothing is dispatched.
    void cancelResize();

private:
    struct Key {};

public:
    StreamViewState(Key, std::shared_ptr<VideoSettingsSlice> settings, std::shared_ptr<StreamSlice> stream);

private:
    QSizeF targetFrameSize() const;
    // The translation along one axis that the clamp allows; 0 for an axis that takes no part.
    static double clampedAxis(double start, double modifier, double translation);

    std::shared_ptr<UISlice> ui_;
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
