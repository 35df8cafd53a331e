#pragma once
// The layout's view of a stream of the model: its size, offset and scale when it has a picture.

#include "MBWVideo2/Composition/Layers/StreamLayerGeometry.h"

#include <optional>

namespace mbw {

class BaseStreamImpl;

// None for no stream and for a stream without a picture (an audio-only one). A state type gives the layout its
// streams with this: visibleStreamPlacement(state, id) = visiblePlacementOf(state.latestOf(id)).
std::optional<StreamPlacement> visiblePlacementOf(const BaseStreamImpl* stream);

} // namespace mbw
