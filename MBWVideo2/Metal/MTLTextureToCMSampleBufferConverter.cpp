/*
 * Turns a picture into a timed VideoFrame in two steps: first settle which buffer holds the
 * pixels, then check the colour description against the attachments and wrap that buffer.
 * convertToCMSampleBuffer runs both steps, and failures leave as exceptions, not as null frames.
 * The steps share the pool, which is sized for one picture size at a time, and the colour maps,
 * which updateSampleBufferFormat or the setters must fill before the conversion they are meant
 * for.
 */
#include "MBWVideo2/Metal/MTLTextureToCMSampleBufferConverter.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <cstring>

namespace mbw {

// The description is composed up front and stored, so what() can be noexcept and return a pointer
// that stays valid as long as the error object does.
MetalTextureConverterError::MetalTextureConverterError(Case errorCase, std::int32_t status, QString message,
                                                       std::string description)
    : case_(errorCase), status_(status), message_(std::move(message)), description_(std::move(description)) {}

MetalTextureConverterError MetalTextureConverterError::couldNotCreateSampleBuffer(std::int32_t status) {
    return {Case::couldNotCreateSampleBuffer, status, {}, "couldNotCreateSampleBuffer(" + std::to_string(status) + ")"};
}

MetalTextureConverterError MetalTextureConverterError::mismatchedAttributes(QString message) {
    // Built before the return statement, which moves message away.
    std::string description = "mismatchedAttributes(" + message.toStdString() + ")";
    return {Case::mismatchedAttributes, 0, std::move(message), std::move(description)};
}

MetalTextureConverterError MetalTextureConverterError::pixelBufferIncorrectType() {
    return {Case::pixelBufferIncorrectType, 0, {}, "pixelBufferIncorrectType"};
}

namespace {

// "{key: value, ...}" in key order.
QString printed(const QVariantMap& map) {
    // QVariantMap iterates in key order, so equal maps print alike; an empty map gives "{}".
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries << it.key() + QStringLiteral(": ") + it.value().toString();
    return QStringLiteral("{") + entries.join(QStringLiteral(", ")) + QStringLiteral("}");
}

QString printed(const VideoFormatDescription& format) {
    // The map's text goes in last: each arg() replaces the lowest numbered marker left, so a "%1"
    // inside an extension value would otherwise be filled by a later argument.
    return QStringLiteral("<VideoFormatDescription BGRA %1 x %2 extensions %3>")
        .arg(format.width)
        .arg(format.height)
        .arg(printed(format.extensions));
}

QString printed(const platform::PixelBuffer& buffer, const BufferAttachments& attachments) {
    return QStringLiteral("<PixelBuffer BGRA %1 x %2 attachments %3>")
        .arg(buffer.width())
        .arg(buffer.height())
        .arg(printed(attachments.allAttachments()));
}

// The match test of a format against a buffer: pixel format, size and each colour key (absent on both sides, or
// the same value on both).
bool matches(const VideoFormatDescription& format, const platform::PixelBuffer& buffer,
             const BufferAttachments& attachments) {
    if (format.pixelFormat != buffer.format() || format.width != buffer.width() || format.height != buffer.height())
        return false;
    // Both attachment modes count here: a colour key is compared whichever of the two sets holds
    // it.
    const QVariantMap carried = attachments.allAttachments();
    for (const QString& key : BufferAttachments::allowableExtensionNamesForCreatingCMSampleBuffer()) {
        const bool inFormat = format.extensions.contains(key);
        // Catches a key held by one side only. With a colour key in the extensions and empty
        // attachments, inFormat is true and contains() false, so the match fails. Keys outside the
        // allowable list are never compared.
        if (inFormat != carried.contains(key))
            return false;
        if (inFormat && format.extensions.value(key) != carried.value(key))
            return false;
    }
    return true;
}

} // namespace

std::shared_ptr<platform::PixelBuffer> MTLTextureToCMSampleBufferConverter::createPixelBufferWithAttachments(QSizeF size) {
    // Sizing comes before getBuffer(), since a new converter's pool has no size and a later
    // picture may differ from the last one.
    pool_.updatePoolAttributesIfNeeded(size);
    // The attachments are this converter's, kept beside its buffers (outputAttachments()).
    return pool_.getBuffer();
}

std::shared_ptr<platform::PixelBuffer>
MTLTextureToCMSampleBufferConverter::createPixelBufferHolding(const platform::PixelBuffer& of) {
    pool_.updatePoolAttributesIfNeeded(QSizeF(of.width(), of.height()));
    return pool_.getBufferCopying(of);
}

std::shared_ptr<platform::PixelBuffer> MTLTextureToCMSampleBufferConverter::convertToPixelBuffer(
    std::shared_ptr<platform::PixelBuffer> texture, platform::MediaTime, platform::MediaTime) {
    if (!texture)
        throw MetalTextureConverterError::pixelBufferIncorrectType();
    const QSizeF size(texture->width(), texture->height());
    // Both tests must hold. If a 1280 x 720 buffer was drawn and the pool has since moved to 1920
    // x 1080, isSetup() fails, the picture is copied, and the call below sets the pool back to
    // 1280 x 720.
    if (pool_.isSetup(size) && pool_.handedOut(texture.get()))
        return texture; // drawn straight into our own buffer: nothing to copy
    auto buffer = createPixelBufferWithAttachments(size);
    // Only the visible pixels of a row are copied, 1920 x 4 = 7680 bytes for a width of 1920.
    // Going row by row lets the two buffers differ in row stride.
    const std::size_t rowBytes = std::size_t(texture->width()) * platform::PixelBuffer::kBytesPerPixel;
    for (int y = 0; y < texture->height(); ++y)
        std::memcpy(buffer->scanLine(y), texture->scanLine(y), rowBytes);
    return buffer;
}

platform::VideoFrame MTLTextureToCMSampleBufferConverter::createSampleBufferForPixelBuffer(
    std::shared_ptr<const platform::PixelBuffer> pixelBuffer, platform::MediaTime presentationTime,
    platform::MediaTime duration, const QVariantMap& extensions, const BufferAttachments& bufferAttachments) {
    // Must precede the format below, which dereferences the buffer.
    if (!pixelBuffer)
        throw MetalTextureConverterError::pixelBufferIncorrectType();
    // Size and pixel format come from the buffer itself, so in the check that follows only the
    // colour keys can disagree.
    const VideoFormatDescription format{pixelBuffer->width(), pixelBuffer->height(), pixelBuffer->format(), extensions};
    if (!matches(format, *pixelBuffer, bufferAttachments)) {
        throw MetalTextureConverterError::mismatchedAttributes(
            QStringLiteral("Video Format Description attrs: ") + printed(format) +
            QStringLiteral(" do not match those of the pixelbuffer: ") + printed(*pixelBuffer, bufferAttachments));
    }
    // The frame shares the buffer and takes only the times; extensions and attachments are checked
    // above and not handed to it, which is why formatDescription() exists.
    return platform::VideoFrame(std::move(pixelBuffer), presentationTime, duration);
}

platform::VideoFrame MTLTextureToCMSampleBufferConverter::convertToCMSampleBuffer(
    std::shared_ptr<platform::PixelBuffer> texture, platform::MediaTime presentationTime, platform::MediaTime duration) {
    auto buffer = convertToPixelBuffer(std::move(texture), presentationTime, duration);
    return createSampleBufferForPixelBuffer(std::move(buffer), presentationTime, duration, videoFormatExtensions_,
                                            outputAttachments());
}

platform::VideoFrame MTLTextureToCMSampleBufferConverter::convertToCMSampleBuffer(
    std::shared_ptr<platform::PixelBuffer> texture, const platform::VideoFrame& original) {
    // Only the times of the original are used; its pixels are not read.
    return convertToCMSampleBuffer(std::move(texture), original.presentationTime(), original.duration());
}

void MTLTextureToCMSampleBufferConverter::updateSampleBufferFormat(
    const std::optional<VideoFormatDescription>& format, const std::optional<BufferAttachments>& imageBufferAttachments) {
    if (!format)
        return;
    // This return also skips the attachments passed along, and leaves extensions set by hand since
    // then untouched.
    if (sampleFormat_ && *sampleFormat_ == *format)
        return;
    sampleFormat_ = format;
    videoFormatExtensions_ = format->extractCommonVideoExtensions();
    V2Logging::rendering()->info("Setup our extensions to be: {}", printed(videoFormatExtensions_).toStdString());
    if (imageBufferAttachments) {
        auto [propagated, nonPropagated] = imageBufferAttachments->copyCommonAttachments();
        propagatedAttachments_ = std::move(propagated);
        nonPropagatedAttachments_ = std::move(nonPropagated);
    }
}

VideoFormatDescription MTLTextureToCMSampleBufferConverter::formatDescription(const platform::VideoFrame& frame) const {
    // Uses the extensions held now, not those in force when the frame was made, so ask before
    // another format is learnt.
    return VideoFormatDescription{frame.width(), frame.height(), platform::PixelFormat::Bgra32, videoFormatExtensions_};
}

} // namespace mbw
