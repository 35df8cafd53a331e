#pragma once
// Shows one still picture, fixed at creation or following a subject of pictures, stretched to the bounds. Main
// thread.

#include "Platform/Layers/Layer.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <QImage>

#include <memory>

namespace mbw {

class SimpleImageDisplayLayer : public platform::Layer {
public:
    // A layer with no picture.
    SimpleImageDisplayLayer();
    explicit SimpleImageDisplayLayer(const QImage& image);
    ~SimpleImageDisplayLayer() override;

    // Shows the subject's picture, and each newer one (taken on the main queue); nothing while it is null.
    static std::shared_ptr<SimpleImageDisplayLayer>
    following(const std::shared_ptr<platform::CurrentValueSubject<QImage>>& pictures);

    // Makes the picture the contents.
    void display() override;

private:
    QImage image_;
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
