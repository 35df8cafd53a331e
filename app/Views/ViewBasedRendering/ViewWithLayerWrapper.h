#pragma once
// Hosts a stream's display layer on the desk: paints the layer's newest frame scaled to the item's rect, at most
// at the output frame rate, the latest frame only. A new layer (a replugged camera, a layer evicted from the cache)
// replaces the old one and is shown.
//
// Main thread only; the layer may take frames on other threads.

#include "Platform/Layers/Layer.h"

#include <QGraphicsObject>

#include <memory>

namespace mbw {

class ViewWithLayerWrapper : public QGraphicsObject {
    Q_OBJECT
public:
    // An empty wrapper (no picture) when `layer` is null.
    explicit ViewWithLayerWrapper(std::shared_ptr<platform::Layer> layer, QGraphicsItem* parent = nullptr);
    ~ViewWithLayerWrapper() override;

    const std::shared_ptr<platform::Layer>& layer() const { return layer_; }
    void setLayer(std::shared_ptr<platform::Layer> layer);
    void setRect(const QRectF& rect);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    struct Refresh;
    std::shared_ptr<platform::Layer> layer_;
    QRectF rect_;
    std::unique_ptr<Refresh> refresh_;
};

} // namespace mbw
