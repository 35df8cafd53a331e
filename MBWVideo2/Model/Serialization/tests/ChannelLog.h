#pragma once
// Captures what one of the video library's log channels writes during a test, with that channel turned on. The
// set-up and the channel go back to fresh ones afterwards.

#include "MBWVideo2/Logging/V2Logging.h"

#include "testing/CapturingLogSink.h"

#include <memory>
#include <string>
#include <vector>

namespace test_logs {

class ChannelLog {
public:
    using Setter = void (*)(std::shared_ptr<mbw::Logger>);

    ChannelLog(const std::string& identifier, Setter setter) : setter_(setter) {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        mbw::Logging::shared()->loggingEnabled(identifier, true);
        auto logger = std::make_shared<mbw::Logger>(identifier);
        logger->setFilters({std::make_shared<mbw::NamedLogFilter>(identifier)});
        logger->addDestination(sink_);
        setter_(logger);
    }
    ~ChannelLog() {
        setter_(nullptr);
        mbw::Logging::setShared(nullptr);
    }
    ChannelLog(const ChannelLog&) = delete;
    ChannelLog& operator=(const ChannelLog&) = delete;

    std::vector<testing_support::LogLine> lines() const { return sink_->lines(); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& line : sink_->lines())
            out.push_back(line.text);
        return out;
    }
    void clear() { sink_->clear(); }

private:
    Setter setter_;
    std::shared_ptr<testing_support::CapturingLogSink> sink_ = std::make_shared<testing_support::CapturingLogSink>();
};

} // namespace test_logs
