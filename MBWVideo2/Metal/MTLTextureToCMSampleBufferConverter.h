#pragma once
// Makes the frame currency out of rendered pictures: a VideoFrame over a pooled 32-bit BGRA buffer of the
// picture's size, with the presentation time and duration the caller chooses. The renderer draws straight into
// buffers of this converter's pool (createPixelBufferWithAttachments), so its pictures become frames without a
// copy; a picture from anywhere else is copied into a pooled buffer.
//
// Colour: a converter can carry the colour keys of a source (primaries, transfer function, Y'CbCr matrix) onto
// what it makes: updateSampleBufferFormat() learns them as format extensions and buffer attachments. Pixel
// buffers have no attachment slot, so both stay here, with the converter: formatDescription() tells a consumer
// (the movie writer) what a frame made here carries. On the output path nothing is learnt and both stay empty.
//
// Threads: one thread at a time (the renderer's). The static createSampleBufferForPixelBuffer() keeps no state
// and may be called from any thread. Frames made here may go to any thread.

#include "MBWVideo2/Buffers/BufferAttachments.h"
#include "MBWVideo2/Buffers/PixelBufferPool.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/VideoFrame.h"

#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace mbw {

// Why no frame was made. No texts of their own: callers log the case (what() names it with its payload).
class MetalTextureConverterError : public std::exception {
public:
    enum class Case {
        couldNotCreateSampleBuffer, // payload: status
        mismatchedAttributes,       // payload: message
        pixelBufferIncorrectType,
    };
    static MetalTextureConverterError couldNotCreateSampleBuffer(std::int32_t status);
    static MetalTextureConverterError mismatchedAttributes(QString message);
    static MetalTextureConverterError pixelBufferIncorrectType();

    Case errorCase() const { return case_; }
    std::int32_t status() const { return status_; }
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    MetalTextureConverterError(Case errorCase, std::int32_t status, QString message, std::string description);
    Case case_;
    std::int32_t status_ = 0;
    QString message_;
    std::string description_;
};

class MTLTextureToCMSampleBufferConverter {
public:
    // Empty extensions and attachments, nothing learnt, a pool with no size yet.
    MTLTextureToCMSampleBufferConverter() = default;

    // The extensions of every format a frame made here carries (see formatDescription()).
    QVariantMap videoFormatExtensions() const { return videoFormatExtensions_; }
    void setVideoFormatExtensions(QVariantMap extensions) { videoFormatExtensions_ = std::move(extensions); }
    // What every output buffer carries, in the passing-on mode and in the staying mode.
    QVariantMap propagatedAttachments() const { return propagatedAttachments_; }
    void setPropagatedAttachments(QVariantMap newVal) { propagatedAttachments_ = std::move(newVal); }
    QVariantMap nonPropagatedAttachments() const { return nonPropagatedAttachments_; }
    void setNonPropagatedAttachments(QVariantMap newVal) { nonPropagatedAttachments_ = std::move(newVal); }
    // Both attachment sets as one buffer's attachments.
    BufferAttachments outputAttachments() const { return {propagatedAttachments_, nonPropagatedAttachments_}; }

    // An output buffer of `size` from the pool (made anew when the size changed), contents unspecified. Throws
    // PixelBufferPoolErrors.
    std::shared_ptr<platform::PixelBuffer> createPixelBufferWithAttachments(QSizeF size);
    // The same, of the size of `of` and holding its picture, to draw a change over (see
    // PixelBufferPool::getBufferCopying).
    std::shared_ptr<platform::PixelBuffer> createPixelBufferHolding(const platform::PixelBuffer& of);

    // The picture as an output buffer: a buffer this converter handed out (the renderer drew into it) is taken
    // over as it is; any other is copied into a pooled buffer of its size. The times are accepted and not used.
    // Throws PixelBufferPoolErrors; pixelBufferIncorrectType for a null picture.
    std::shared_ptr<platform::PixelBuffer> convertToPixelBuffer(std::shared_ptr<platform::PixelBuffer> texture,
                                                                platform::MediaTime presentationTime,
                                                                platform::MediaTime duration);

    // Wraps a pixel buffer as a frame with the given times. `extensions` become the frame's format extensions;
    // they must agree with the buffer's colour attachments (`bufferAttachments`): a colour key that one holds and
    // the other lacks or holds with another value fails with mismatchedAttributes. pixelBufferIncorrectType for
    // a null buffer.
    static platform::VideoFrame createSampleBufferForPixelBuffer(std::shared_ptr<const platform::PixelBuffer> pixelBuffer,
                                                                 platform::MediaTime presentationTime,
                                                                 platform::MediaTime duration,
                                                                 const QVariantMap& extensions,
                                                                 const BufferAttachments& bufferAttachments = {});

    // convertToPixelBuffer, then the wrapping with this converter's extensions and attachments.
    platform::VideoFrame convertToCMSampleBuffer(std::shared_ptr<platform::PixelBuffer> texture,
                                                 platform::MediaTime presentationTime, platform::MediaTime duration);
    // The same with the presentation time and duration of `original`.
    platform::VideoFrame convertToCMSampleBuffer(std::shared_ptr<platform::PixelBuffer> texture,
                                                 const platform::VideoFrame& original);

    // Learns the colour of a source: its format (absent: nothing happens) and, when it has pixels, its buffer's
    // attachments. A format equal to the one already learnt changes nothing. A new format replaces the
    // extensions by its colour keys (logged once); the attachments are replaced by the buffer's colour ones.
    void updateSampleBufferFormat(const std::optional<VideoFormatDescription>& format,
                                  const std::optional<BufferAttachments>& imageBufferAttachments);
    const std::optional<VideoFormatDescription>& sampleFormat() const { return sampleFormat_; }

    // The format of a frame made here: its size, BGRA and this converter's extensions.
    VideoFormatDescription formatDescription(const platform::VideoFrame& frame) const;

    PixelBufferPool& pool() { return pool_; }

private:
    PixelBufferPool pool_;
    std::optional<VideoFormatDescription> sampleFormat_;
    QVariantMap videoFormatExtensions_;
    QVariantMap propagatedAttachments_;
    QVariantMap nonPropagatedAttachments_;
};

} // namespace mbw
