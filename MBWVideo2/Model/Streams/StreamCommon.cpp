/*
 * Converts capture-device kinds to and from their stored integers and builds the text of the
 * deep-copy error.
 */
#include "MBWVideo2/Model/Streams/StreamCommon.h"

namespace mbw {

int rawValue(StreamFactoryFlags flags) {
    return int(flags);
}

std::optional<StreamFactoryFlags> streamFactoryFlagsFromRawValue(std::int64_t rawValue) {
    // Must come before the cast: the enum is one byte wide, so 256 would wrap to 0, builtInCamera.
    if (rawValue < 0 || rawValue > 3)
        return std::nullopt;
    return StreamFactoryFlags(rawValue);
}

DeepCopySerializationFailure::DeepCopySerializationFailure(const QString& typeName)
    : std::runtime_error("Deep copy failed: the written form of a " + typeName.toStdString() +
                         " did not read back as the same class") {}

} // namespace mbw
