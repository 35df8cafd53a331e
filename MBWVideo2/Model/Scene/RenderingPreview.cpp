/*
 * Holds two independent published values, one for timed frames and one for bare buffers, each fed
 * by its own overload.
 */
#include "MBWVideo2/Model/Scene/RenderingPreview.h"

namespace mbw {

RenderingPreviewObservable::RenderingPreviewObservable()
    : lastSampleBuffer_(*this, platform::VideoFrame()), lastPixelBuffer_(*this, nullptr) {}

void RenderingPreviewObservable::rendererProducedAnotherFrame(const platform::VideoFrame& sampleBuffer) {
    lastSampleBuffer_.set(sampleBuffer);
}

void RenderingPreviewObservable::rendererProducedAnotherFrame(
    const std::shared_ptr<const platform::PixelBuffer>& pixelBuffer) {
    lastPixelBuffer_.set(pixelBuffer);
}

void RenderingPreviewObservable::nothingToShow() {
    // Without this test, repeated calls while nothing is shown would publish null each time.
    if (lastPixelBuffer_.get())
        lastPixelBuffer_.set(nullptr);
}

} // namespace mbw
