/*
 * Copies size, offset and scale out of a stream; the dynamic_cast gives null for a null pointer
 * too, so one check covers both empty cases.
 */
#include "MBWVideo2/Composition/Layers/VisibleStreamPlacement.h"

#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

namespace mbw {

std::optional<StreamPlacement> visiblePlacementOf(const BaseStreamImpl* stream) {
    const auto* visible = dynamic_cast<const BaseVisibleImpl*>(stream);
    if (!visible)
        return std::nullopt;
    return StreamPlacement{visible->size(), visible->offset(), visible->scale()};
}

} // namespace mbw
