#pragma once
// What every output stage is told about the program output: the frame size (pixels, canvas units) and the frame
// rate. The application's render-settings state conforms; so may any plain value.

#include <QSizeF>

namespace mbw {

class VideoRenderSettings {
public:
    virtual ~VideoRenderSettings() = default;
    virtual QSizeF targetFrameSize() const = 0;
    virtual double targetFrameRate() const = 0;
};

// A plain value with only a size and a rate.
class FixedVideoRenderSettings final : public VideoRenderSettings {
public:
    FixedVideoRenderSettings(QSizeF size, double rate) : size_(size), rate_(rate) {}
    QSizeF targetFrameSize() const override { return size_; }
    double targetFrameRate() const override { return rate_; }

private:
    QSizeF size_;
    double rate_;
};

} // namespace mbw
