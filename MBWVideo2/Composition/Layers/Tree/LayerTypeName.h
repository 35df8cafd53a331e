#pragma once
// The class name of a layer without its namespace ("MBWCGImageDisplayLayer"), for log lines.

#include "Platform/Layers/Layer.h"

#include <QString>

namespace mbw {

QString layerTypeName(const platform::Layer& layer);

} // namespace mbw
