#pragma once
// One replaceable named logger: made once on first use, read without a lock on every log call afterwards.

#include "MBWShared2/Logging/Logging.h"

#include <atomic>
#include <memory>

namespace mbw {

class LoggerSlot {
public:
    explicit LoggerSlot(const char* name) : name_(name) {}

    std::shared_ptr<Logger> get() {
        if (auto logger = logger_.load(std::memory_order_acquire))
            return logger;
        auto made = Logging::loggerWithID(name_);
        std::shared_ptr<Logger> expected;
        // Two first users at once: one logger wins, and both get it.
        if (logger_.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
            return made;
        return expected;
    }
    void set(std::shared_ptr<Logger> logger) { logger_.store(std::move(logger), std::memory_order_release); }

private:
    const char* name_;
    std::atomic<std::shared_ptr<Logger>> logger_;
};

} // namespace mbw
