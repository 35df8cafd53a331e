#pragma once
// Sinks of output frames, and the observable one that keeps the latest frame for everybody who shows or records
// it. A frame is a VideoFrame (pixels with presentation time and duration); a bare pixel buffer is a frame
// without times.

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <memory>

namespace mbw {

class RenderingPreview {
public:
    virtual ~RenderingPreview() = default;
    virtual void rendererProducedAnotherFrame(const platform::VideoFrame& sampleBuffer) = 0;
    virtual void rendererProducedAnotherFrame(const std::shared_ptr<const platform::PixelBuffer>& pixelBuffer) = 0;
    virtual void nothingToShow() = 0;
};

// Keeps the last frame and the last bare buffer it was given and publishes every assignment (the same frame
// twice is published twice), synchronously on the assigning thread, after announcing the change on
// objectWillChange(). No locks: used from the thread that feeds it (the main thread); subscribers that need
// another thread hop there themselves.
class RenderingPreviewObservable final : public platform::ObservableObject, public RenderingPreview {
public:
    RenderingPreviewObservable();

    // The null frame while none was given.
    platform::VideoFrame lastSampleBuffer() const { return lastSampleBuffer_.get(); }
    platform::Publisher<platform::VideoFrame> lastSampleBufferPublisher() const {
        return lastSampleBuffer_.publisher();
    }
    // Null while none was given, or after nothingToShow().
    std::shared_ptr<const platform::PixelBuffer> lastPixelBuffer() const { return lastPixelBuffer_.get(); }
    platform::Publisher<std::shared_ptr<const platform::PixelBuffer>> lastPixelBufferPublisher() const {
        return lastPixelBuffer_.publisher();
    }

    void rendererProducedAnotherFrame(const platform::VideoFrame& sampleBuffer) override;
    void rendererProducedAnotherFrame(const std::shared_ptr<const platform::PixelBuffer>& pixelBuffer) override;
    // Clears the last bare buffer, when there is one (publishing the null buffer); the last frame stays.
    void nothingToShow() override;

private:
    platform::Published<platform::VideoFrame> lastSampleBuffer_;
    platform::Published<std::shared_ptr<const platform::PixelBuffer>> lastPixelBuffer_;
};

} // namespace mbw
