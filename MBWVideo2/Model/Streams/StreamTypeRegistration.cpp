#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

namespace mbw {

// Each stream kind declares its registration function here and calls it below; the function itself lives in the
// kind's own .cpp.

void registerAllStreamTypes() {
}

} // namespace mbw
