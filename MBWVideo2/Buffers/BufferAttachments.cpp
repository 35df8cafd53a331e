/*
 * Merges buffer attachments held in two maps and cuts maps down to chosen keys. Buffers and format
 * descriptions are both filtered by keepOnly with the same list of colour keys, so a change to
 * that list alters both results.
 */
#include "MBWVideo2/Buffers/BufferAttachments.h"

namespace mbw {
namespace {

// Walks the wanted keys, not the map, so a key the map lacks is left out instead of appearing with
// an invalid value.
QVariantMap keepOnly(const QVariantMap& map, const QStringList& keys) {
    QVariantMap kept;
    for (const QString& key : keys) {
        const auto found = map.constFind(key);
        if (found != map.constEnd())
            kept.insert(key, *found);
    }
    return kept;
}

} // namespace

QVariantMap BufferAttachments::allAttachments() const {
    QVariantMap all = nonPropagated_;
    // Inserting a map overwrites equal keys, so the propagated set has to go in second to win.
    all.insert(propagated_);
    return all;
}

void BufferAttachments::applyPropagatedAttachments(const QVariantMap& attachments) {
    // This merges: keys absent from the argument keep their present values, and an empty map
    // changes nothing.
    propagated_.insert(attachments);
}

void BufferAttachments::applyNonPropagatedAttachments(const QVariantMap& attachments) {
    nonPropagated_.insert(attachments);
}

std::pair<QVariantMap, QVariantMap> BufferAttachments::copyCommonAttachments() const {
    const QStringList keys = allowableExtensionNamesForCreatingCMSampleBuffer();
    return {keepOnly(propagated_, keys), keepOnly(nonPropagated_, keys)};
}

QStringList BufferAttachments::allowableExtensionNamesForCreatingCMSampleBuffer() {
    return {MediaKeys::colorPrimaries, MediaKeys::transferFunction, MediaKeys::yCbCrMatrix};
}

QStringList BufferAttachments::commonExtensionNames() {
    return {MediaKeys::cleanAperture,          MediaKeys::colorPrimaries,
            MediaKeys::transferFunction,       MediaKeys::yCbCrMatrix,
            MediaKeys::pixelAspectRatio,       MediaKeys::fieldCount,
            MediaKeys::chromaLocationTopField, MediaKeys::chromaLocationBottomField,
            MediaKeys::gammaLevel,             MediaKeys::iccProfile};
}

QVariantMap VideoFormatDescription::extractCommonVideoExtensions() const {
    return keepOnly(extensions, BufferAttachments::allowableExtensionNamesForCreatingCMSampleBuffer());
}

QSizeF sizeOf(const platform::PixelBuffer& buffer) {
    return QSizeF(buffer.width(), buffer.height());
}

} // namespace mbw
