/*
 * Builds the null sink's module argument line from the header's constants, ending in "channels=2
 * rate=48000"; the literals' leading spaces keep the arguments apart.
 */
#include "HelperCommon/CaptureSink/CaptureSink.h"

namespace mbw {

std::string captureSinkModuleArguments() {
    return std::string("sink_name=") + kCaptureSinkName +
           " sink_properties='device.description=\"" + kCaptureSinkDescription + "\" " + kCaptureSinkUIDProperty +
           "=\"" + kCaptureSinkUID + "\" monitor.channel-volumes=false'" +
           " channels=" + std::to_string(kCaptureSinkChannels) + " rate=" + std::to_string(kCaptureSinkRate);
}

} // namespace mbw
