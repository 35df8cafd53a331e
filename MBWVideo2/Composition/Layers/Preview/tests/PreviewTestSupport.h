#pragma once
// What the display-layer tests share: a log capture for the video library's channels, frames of one colour, and
// pixel reads.

#include "MBWShared2/Logging/Logging.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/VideoFrame.h"
#include "testing/CapturingLogSink.h"

#include <QColor>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace preview_test {

// A log channel of V2Logging: its getter and setter.
struct Channel {
    std::shared_ptr<mbw::Logger> (*get)();
    void (*set)(std::shared_ptr<mbw::Logger>);
};

// Fresh loggers for the given channels, turned on, with every line kept; the channels are reset afterwards.
class LogCapture {
public:
    explicit LogCapture(std::vector<Channel> channels) : channels_(std::move(channels)) {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        mbw::Logging::setEnabled(true);
        for (const auto& channel : channels_) {
            channel.set(nullptr);
            const auto logger = channel.get();
            mbw::Logging::shared()->loggingEnabled(logger->identifier(), true);
            logger->addDestination(sink_);
            logger->setOutputLevel(mbw::LogLevel::verbose);
        }
    }
    ~LogCapture() {
        for (const auto& channel : channels_)
            channel.set(nullptr);
        mbw::Logging::setShared(nullptr);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const auto& line : sink_->lines())
            texts.push_back(line.text);
        return texts;
    }

private:
    std::vector<Channel> channels_;
    std::shared_ptr<testing_support::CapturingLogSink> sink_ = std::make_shared<testing_support::CapturingLogSink>();
};

inline platform::VideoFrame frameOf(QColor color, int width = 8, int height = 4) {
    auto writable = platform::PixelBuffer::writableImage(platform::PixelBuffer::make(width, height));
    writable.image().fill(color);
    return platform::VideoFrame(writable.finish(), platform::MediaTime(), platform::MediaTime());
}

// Premultiplied ARGB of one pixel.
inline std::uint32_t pixel(const platform::PixelBuffer& buffer, int x, int y) {
    std::uint32_t value;
    std::memcpy(&value, buffer.scanLine(y) + x * 4, 4);
    return value;
}

} // namespace preview_test
