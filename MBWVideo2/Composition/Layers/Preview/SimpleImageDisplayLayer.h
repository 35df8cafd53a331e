#pragma once
// Shows one still picture, fixed at creation, stretched to the bounds. Main thread.

#include "Platform/Layers/Layer.h"

#include <QImage>

namespace mbw {

class SimpleImageDisplayLayer : public platform::Layer {
public:
    // A layer with no picture.
    SimpleImageDisplayLayer();
    explicit SimpleImageDisplayLayer(const QImage& image);
    ~SimpleImageDisplayLayer() override;

    // Makes the picture the contents.
    void display() override;

private:
    QImage image_;
};

} // namespace mbw
