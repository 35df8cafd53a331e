/*
 * Answers yes without probing the machine or its graphics hardware.
 */
#include "MBWShared2/Serial/MetalCapabilities.h"

namespace mbw {

bool MetalCapabilities::canRunMetal() { return true; }

} // namespace mbw
