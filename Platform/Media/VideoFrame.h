#pragma once
// One video frame as passed between capture, compositor, renderer and writer: a shared, read-only pixel buffer
// with its presentation time and duration on the host clock. A plain value: copying shares the pixels.
//
// Frames cross threads as VideoFrame, never as the QImage from image(): make the image on the thread that reads
// it and let it go there (see PixelBuffer.h). A producer paints through PixelBuffer::writableImage(), then makes
// the frame from WritableImage::finish().

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

#include <QImage>

#include <memory>
#include <utility>

namespace platform {

class VideoFrame {
public:
    // The null frame: no pixels, invalid times.
    VideoFrame() = default;
    // Takes a share of `buffer`; its producer must not write it any more.
    VideoFrame(std::shared_ptr<const PixelBuffer> buffer, MediaTime presentationTime, MediaTime duration)
        : buffer_(std::move(buffer)), presentationTime_(presentationTime), duration_(duration) {}

    bool isNull() const { return !buffer_; }
    const std::shared_ptr<const PixelBuffer>& buffer() const { return buffer_; }
    MediaTime presentationTime() const { return presentationTime_; }
    MediaTime duration() const { return duration_; }
    // Pixel size; 0 x 0 for the null frame.
    int width() const { return buffer_ ? buffer_->width() : 0; }
    int height() const { return buffer_ ? buffer_->height() : 0; }

    // The pixels as a read-only QImage sharing the buffer's memory (see PixelBuffer::readOnlyImage). For use on the
    // calling thread only: hand the frame, not the image, to another thread.
    QImage image() const { return PixelBuffer::readOnlyImage(buffer_); }

    // Same buffer (by identity) and equal times.
    friend bool operator==(const VideoFrame&, const VideoFrame&) = default;

private:
    std::shared_ptr<const PixelBuffer> buffer_;
    MediaTime presentationTime_;
    MediaTime duration_;
};

} // namespace platform
