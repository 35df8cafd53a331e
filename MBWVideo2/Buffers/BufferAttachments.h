#pragma once
// Colour information that travels with video buffers and their format descriptions: the attachments of a pixel
// buffer (two sets, those that pass on to buffers made from it and those that do not) and the extensions of a
// video format description. Plain values; any thread.
//
// Platform/Media's PixelBuffer has no attachment slot: a producer that needs them keeps a BufferAttachments beside
// its frames (the sample-buffer converter keeps one per pool).

#include "Platform/Media/PixelBuffer.h"

#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace mbw {

// The attachment and extension keys, the same strings for buffers and format descriptions.
namespace MediaKeys {
inline const QString colorPrimaries = QStringLiteral("CVImageBufferColorPrimaries");
inline const QString transferFunction = QStringLiteral("CVImageBufferTransferFunction");
inline const QString yCbCrMatrix = QStringLiteral("CVImageBufferYCbCrMatrix");
inline const QString pixelAspectRatio = QStringLiteral("CVPixelAspectRatio");
inline const QString cleanAperture = QStringLiteral("CVCleanAperture");
inline const QString fieldCount = QStringLiteral("CVFieldCount");
inline const QString chromaLocationTopField = QStringLiteral("CVImageBufferChromaLocationTopField");
inline const QString chromaLocationBottomField = QStringLiteral("CVImageBufferChromaLocationBottomField");
inline const QString gammaLevel = QStringLiteral("CVImageBufferGammaLevel");
inline const QString iccProfile = QStringLiteral("CVImageBufferICCProfile");
} // namespace MediaKeys

// The values the colour keys take.
namespace MediaColorValues {
inline const QString primariesITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString primariesSMPTE_C = QStringLiteral("SMPTE_C");
inline const QString primariesP3_D65 = QStringLiteral("P3_D65");
inline const QString transferITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString matrixITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString matrixITU_R_601_4 = QStringLiteral("ITU_R_601_4");
} // namespace MediaColorValues

class BufferAttachments {
public:
    BufferAttachments() = default;
    BufferAttachments(QVariantMap propagated, QVariantMap nonPropagated)
        : propagated_(std::move(propagated)), nonPropagated_(std::move(nonPropagated)) {}

    // The attachments that pass on to buffers made from this one, and those that stay.
    QVariantMap propagatableAttachments() const { return propagated_; }
    QVariantMap nonPropagatableAttachments() const { return nonPropagated_; }
    // Both together; where a key is in both, the propagatable value wins.
    QVariantMap allAttachments() const;

    // Sets the given attachments in one mode: each key replaces what that mode held under it.
    void applyPropagatedAttachments(const QVariantMap& attachments);
    void applyNonPropagatedAttachments(const QVariantMap& attachments);

    // Both sets, each kept to the three colour keys.
    std::pair<QVariantMap, QVariantMap> copyCommonAttachments() const;

    // The colour keys, in order: primaries, transfer function, Y'CbCr matrix.
    static QStringList allowableExtensionNamesForCreatingCMSampleBuffer();
    // The format-description extension keys that buffers share.
    static QStringList commonExtensionNames();

    friend bool operator==(const BufferAttachments&, const BufferAttachments&) = default;

private:
    QVariantMap propagated_;
    QVariantMap nonPropagated_;
};

// What a stream of video buffers holds: size, pixel format and the extensions (colour keys and the like).
struct VideoFormatDescription {
    int width = 0;
    int height = 0;
    platform::PixelFormat pixelFormat = platform::PixelFormat::Bgra32;
    QVariantMap extensions;

    // The colour keys among the extensions, those present only.
    QVariantMap extractCommonVideoExtensions() const;

    friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;
};

// A pixel buffer's width and height as a size.
QSizeF sizeOf(const platform::PixelBuffer& buffer);

} // namespace mbw
