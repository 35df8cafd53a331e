#pragma once
// Hosts a stream's display layer on the desk: paints the layer's newest frame scaled to the item's rect, at most
// at the output frame rate, the latest frame only. A new layer (a replugged camera, a layer evicted from the cache)
// replaces the old one and is shown.
//
// The layer is drawn as the root of a tree of its own, at the item's size in device pixels: the layer takes that
// size (its origin stays), so documents and pictures are drawn for the size they are shown at. A picture is drawn
// again only when something in the layer's tree changed (a new frame, new contents, a pending display or layout,
// an animation) or the item's size did, and then, at the same size, only where it differs from the last picture,
// which is all the item paints again. The caller owns the layer: the wrapper neither feeds nor tears it down.
//
// Main thread only (the refresh ticks on the main queue, through Platform/Dispatch); the layer may take frames on
// other threads.

#include <QGraphicsObject>
#include <QImage>

#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Declared only: moc cannot read the C++20 headers that Layer.h reaches.
namespace platform {
class Layer;
class PixelBuffer;
}

namespace mbw {

class ViewWithLayerWrapper : public QGraphicsObject {
    Q_OBJECT
public:
    // An empty wrapper (no picture) when `layer` is null.
    explicit ViewWithLayerWrapper(std::shared_ptr<platform::Layer> layer, QGraphicsItem* parent = nullptr);
    ~ViewWithLayerWrapper() override;

    static constexpr double kDefaultFramesPerSecond = 30.0;
    static constexpr double kMinimumFramesPerSecond = 1.0;
    static constexpr double kMaximumFramesPerSecond = 240.0;

    const std::shared_ptr<platform::Layer>& layer() const { return layer_; }
    // Shows `layer` from the next paint on; null empties the wrapper.
    void setLayer(std::shared_ptr<platform::Layer> layer);
    // The stream view gives its content the frame through this.
    Q_INVOKABLE void setRect(const QRectF& rect);
    QRectF rect() const { return rect_; }
    // How often the layer is looked at for a new picture: the output frame rate. Not finite or outside 1...240
    // (the output's own range): 30.
    void setFramesPerSecond(double framesPerSecond);
    double framesPerSecond() const;

    // Times the layer's tree was drawn into a new picture. For tests.
    std::uint64_t renders() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void startRefresh();
    // Whether the wrapper is in a shown view.
    bool tick();
    // The layer's picture at `pixels`, drawn again when stale.
    QImage picture(QSize pixels);
    // Draws the picture again over the last one at the same size, unless it cannot (another size, none drawn
    // yet): false then. `changed` says where it differs (empty: nowhere; absent: drawn whole).
    bool redraw(QSize pixels, std::optional<std::vector<QRect>>& changed);
    void sizeLayerTo(QSize pixels);
    // Makes `drawn` the picture shown.
    void showPicture(std::shared_ptr<platform::PixelBuffer> drawn);

    struct Refresh;
    std::shared_ptr<platform::Layer> layer_;
    QRectF rect_;
    std::unique_ptr<Refresh> refresh_;
};

} // namespace mbw
