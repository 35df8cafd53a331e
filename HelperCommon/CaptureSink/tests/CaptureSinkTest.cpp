// The sink definition agrees with the audio device model: the model finds the capture device by the sink's name.
// (That the arguments load in a real server is shown with the snippets, in the helper tool's tests.)
#include "HelperCommon/CaptureSink/CaptureSink.h"

#include "Platform/AudioHardware/AudioHardware.h"

#include <gtest/gtest.h>

namespace {

TEST(CaptureSinkDefinition, IsTheDeviceModelsSinkForTheCaptureUID) {
    EXPECT_EQ(platform::serverNameForDeviceUID(mbw::kCaptureSinkUID), std::optional<std::string>(mbw::kCaptureSinkName));
    EXPECT_EQ(platform::deviceUIDForServerName(mbw::kCaptureSinkName), mbw::kCaptureSinkUID);
    EXPECT_NE(mbw::captureSinkModuleArguments().find(std::string("sink_name=") + mbw::kCaptureSinkName + " "),
              std::string::npos);
}

} // namespace
