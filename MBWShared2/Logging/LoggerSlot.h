#pragma once
// One replaceable named logger: made once on first use, read under a short lock on every log call afterwards.
// Not std::atomic<std::shared_ptr>: libstdc++ 12 releases that one's inner lock after a read without ordering the
// read before the next writer's change (ThreadSanitizer reports it), and its lock costs the same as this mutex.

#include "MBWShared2/Logging/Logging.h"

#include <memory>
#include <mutex>

namespace mbw {

class LoggerSlot {
public:
    explicit LoggerSlot(const char* name) : name_(name) {}

    std::shared_ptr<Logger> get() {
        {
            std::lock_guard lock(mutex_);
            if (logger_)
                return logger_;
        }
        // Made outside the lock: making a logger may log. Two first users at once: one logger wins, and both get it.
        auto made = Logging::loggerWithID(name_);
        std::lock_guard lock(mutex_);
        if (!logger_)
            logger_ = std::move(made);
        return logger_;
    }
    void set(std::shared_ptr<Logger> logger) {
        std::lock_guard lock(mutex_);
        logger_.swap(logger);
    }

private:
    const char* name_;
    std::mutex mutex_;
    std::shared_ptr<Logger> logger_;
};

} // namespace mbw
