/*
 * Hands out an item's virtual packing size as plain doubles.
 */
#include "MBWVideo2/BinPacking/Sized.h"

namespace mbw {

Size Sized::size() const {
    const QSizeF packing = packingSize();
    return Size{packing.width(), packing.height()};
}

} // namespace mbw
