#pragma once
// What the display-layer tests share: a log capture for the video library's channels, frames of one colour, and
// pixel reads.

#include "MBWShared2/Logging/Logging.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/VideoFrame.h"
#include "testing/ChannelLogCapture.h"
#include "testing/SolidFrames.h"

#include <QColor>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace preview_test {

using Channel = testing_support::LogChannel;
using LogCapture = testing_support::ChannelLogCapture;

inline platform::VideoFrame frameOf(QColor color, int width = 8, int height = 4) {
    return testing_support::solidFrame(color, width, height);
}
using testing_support::pixel;

} // namespace preview_test
