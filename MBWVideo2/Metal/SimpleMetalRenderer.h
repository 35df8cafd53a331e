#pragma once
// A view that shows the latest accepted frame, scaled to fit its size with the aspect kept and centred (black
// bands on the other axis). The whole picture is drawn, whatever the view's size. Main thread.

#include "Platform/Media/VideoFrame.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace mbw {

// Told about each accepted frame and each drawn one. Held weakly.
class SimpleRenderDelegate {
public:
    virtual ~SimpleRenderDelegate() = default;
    virtual void renderDidMakeTexture(const platform::VideoFrame& texture, const platform::VideoFrame& original) = 0;
    // `drawn` is the view's size in device pixels; `original` the frame drawn.
    virtual void renderDidDrawFrame(QSize drawn, const platform::VideoFrame& original) = 0;
};

class SimpleMetalRenderer : public QWidget {
public:
    explicit SimpleMetalRenderer(QWidget* parent = nullptr);

    // Keeps `sample` to draw and schedules a repaint of what it changes: nothing for the picture shown already
    // (the same buffer), the areas it names as changed since the one shown (PixelBuffer::changedSince), else
    // the whole view. A null frame changes nothing.
    void acceptSample(const platform::VideoFrame& sample);
    const platform::VideoFrame& sample() const { return sample_; }
    // Lets go of the sample and shows black until the next one.
    void flushAndRemoveImage();

    std::shared_ptr<SimpleRenderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<SimpleRenderDelegate>& delegate) { delegate_ = delegate; }

    // Where a picture of `source` lands in a view of `view`: scaled to fit, centred.
    static QRectF fittedRect(QSizeF source, QSizeF view);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::VideoFrame sample_;
    std::weak_ptr<SimpleRenderDelegate> delegate_;
};

} // namespace mbw
