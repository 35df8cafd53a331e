#pragma once
// Fresh loggers for some log channels of a library, turned on at verbose, with every line kept; the channels are
// reset afterwards. A channel is its getter and setter (V2Logging::capture, V2Logging::setCapture).

#include "MBWShared2/Logging/Logging.h"
#include "testing/CapturingLogSink.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct LogChannel {
    std::shared_ptr<mbw::Logger> (*get)();
    void (*set)(std::shared_ptr<mbw::Logger>);
};

class ChannelLogCapture {
public:
    explicit ChannelLogCapture(std::vector<LogChannel> channels) : channels_(std::move(channels)) {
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
    ~ChannelLogCapture() {
        for (const auto& channel : channels_)
            channel.set(nullptr);
        mbw::Logging::setShared(nullptr);
    }
    ChannelLogCapture(const ChannelLogCapture&) = delete;
    ChannelLogCapture& operator=(const ChannelLogCapture&) = delete;

    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const auto& line : sink_->lines())
            texts.push_back(line.text);
        return texts;
    }
    // Lines that start with `prefix`.
    std::vector<std::string> startingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& text : texts())
            if (text.rfind(prefix, 0) == 0)
                found.push_back(text);
        return found;
    }
    // How many lines are exactly `text`, or begin with it when `prefix`.
    int count(const std::string& text, bool prefix = false) const {
        const auto all = texts();
        return int(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return prefix ? line.rfind(text, 0) == 0 : line == text;
        }));
    }
    std::vector<LogLine> lines() const { return sink_->lines(); }
    void clear() { sink_->clear(); }

private:
    std::vector<LogChannel> channels_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
};

} // namespace testing_support
