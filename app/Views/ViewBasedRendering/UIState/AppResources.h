#pragma once
// The layer builder that every desk view shares, with its layer cache. Main thread only.

#include "MBWVideo2/Composition/Layers/Tree/LayerTreeBuilder.h"

#include <memory>

namespace mbw {

class AppResources {
public:
    static AppResources& shared();
    std::shared_ptr<LayerTreeBuilder> layerBuilder = std::make_shared<LayerTreeBuilder>();
};

} // namespace mbw
