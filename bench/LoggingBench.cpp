// Messages that are not written: a named logger whose name is off, and a message below the logger's level. Each
// costs a few atomic reads and takes no lock, so the time per call stays flat from one thread to eight (a shared
// lock per call made eight threads five times slower than one).
#include "MBWShared2/Logging/Logging.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// A set-up without a log file (the benchmark writes nothing to the user's folders), made before any logger.
void setUpOnce() {
    static const bool done = [] {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        return true;
    }();
    (void)done;
}

std::shared_ptr<mbw::Logger> loggerNamed(const std::string& name, bool turnedOn) {
    setUpOnce();
    auto logger = mbw::Logging::loggerWithID(name);
    mbw::Logging::shared()->loggingEnabled(name, turnedOn);
    return logger;
}

void BM_NameTurnedOff(benchmark::State& state) {
    static const auto logger = loggerNamed("bench.off", false);
    for (auto _ : state)
        logger->info("suppressed {} {}", state.iterations(), std::string_view("text"));
}
BENCHMARK(BM_NameTurnedOff)->Threads(1)->Threads(8)->UseRealTime();

void BM_BelowTheLevel(benchmark::State& state) {
    static const auto logger = loggerNamed("bench.on", true);
    for (auto _ : state)
        logger->verbose("suppressed {} {}", state.iterations(), std::string_view("text"));
}
BENCHMARK(BM_BelowTheLevel)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
