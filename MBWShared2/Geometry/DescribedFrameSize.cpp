#include "MBWShared2/Geometry/DescribedFrameSize.h"

namespace mbw {

std::vector<DescribedFrameSize> humanReadableFrameSizes() {
    // "2K Video" comes after "Quad HD": the order is part of the contract.
    return {
        {QStringLiteral("Half HD"), QSizeF(720, 576)},
        {QStringLiteral("High Definition"), QSizeF(1280, 720)},
        {QStringLiteral("Full HD"), QSizeF(1920, 1080)},
        {QStringLiteral("Quad HD"), QSizeF(2560, 1440)},
        {QStringLiteral("2K Video"), QSizeF(2048, 1080)},
        {QStringLiteral("4K Video"), QSizeF(3840, 2160)},
        {QStringLiteral("8K Video"), QSizeF(7680, 4320)},
    };
}

} // namespace mbw
