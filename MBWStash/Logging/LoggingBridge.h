#pragma once
// The audio layers log with a numeric category (a bit set) and a numeric level, from code that predates the named
// loggers. This bridges those calls onto named loggers of MBWShared2/Logging: each category has one named logger,
// made on first use and kept for the life of the process; levels 1 error, 2 warning, 3 info, 4 verbose, 5 debug,
// anything else writes nothing.
//
// Non-class code logs through MBW_APP_LOG_WITH(category, level, format, ...) and MBW_APP_LOG(level, format, ...):
// the format must be a string literal (printf-style, checked by the compiler); outside text goes in as an argument
// only, so a "%" in a device name is never read as a conversion.

#include "MBWShared2/Logging/Logging.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace mbw::stash {

// The old levels; other values mean none.
enum class BridgeLogLevel : unsigned { error = 1, warning = 2, info = 3, verbose = 4, debug = 5 };

// The old category bits in use.
namespace OldLogCategory {
inline constexpr std::uint64_t kAudio = 1;
inline constexpr std::uint64_t kVideo = 2;
inline constexpr std::uint64_t kDebug = 4;
inline constexpr std::uint64_t kDeallocDebugging = std::uint64_t(1) << 20;
inline constexpr std::uint64_t kAVFAudio = std::uint64_t(1) << 25;
inline constexpr std::uint64_t kAppAudioCapture = std::uint64_t(1) << 42;
} // namespace OldLogCategory

// The old statuses of a permission (Part of the shared services' AskAuthorizationStatus, as plain numbers).
enum class OldAskAuthorizationStatus : unsigned { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// The elements of an option set: its set bits as single-bit values, lowest first.
std::vector<std::uint64_t> optionSetElements(std::uint64_t raw);

// The facility level for an old level; absent for none.
std::optional<LogLevel> logLevelForBridgeLevel(long long level);

class Stash {
public:
    // The named logger "app": calls without a category log here.
    static std::shared_ptr<Logger> app();
};

// Named loggers for callers that use the named-logger interface directly; each made on first use and replaceable.
struct StashLogging {
    static std::shared_ptr<Logger> logger(); // "levelMonitoring"
    static std::shared_ptr<Logger> avfAudio();
    static std::shared_ptr<Logger> audio();
    static std::shared_ptr<Logger> video();
    static std::shared_ptr<Logger> appAudioCapture();
    static void setLogger(std::shared_ptr<Logger> logger);
};

class LoggingBridge {
public:
    // Bit value to logger name, lowest bit first.
    static const std::map<std::uint64_t, std::string>& categoryMap();

    // Sets every category logger to the level stored under "applicationLoggingLevel" (0, silent, when absent).
    static void setup();
    // The stored level; absent, negative and out-of-range values read as none.
    static std::optional<BridgeLogLevel> oldLoggerLevel();
    static void setAllLoggersToLevel(long long level);

    static void setCategoryEnabled(std::uint64_t category, bool enabled);
    static void enableCategory(std::uint64_t category) { setCategoryEnabled(category, true); }
    static void disableCategory(std::uint64_t category) { setCategoryEnabled(category, false); }

    // "kLoggingDebug" whenever the debug bit is in; else the lowest bit's name; "app" for none or an unnamed bit.
    static std::string loggerNameForOldCategory(std::uint64_t category);
    // The category's bridged logger: the one loggerNameForOldCategory() names.
    static std::shared_ptr<Logger> loggerForOldCategory(std::uint64_t category);

    // Logs an already formatted message on the category's logger (or on "app") at the mapped level.
    static void log(unsigned level, std::uint64_t categories, std::string_view message,
                    std::source_location where = std::source_location::current());
    static void log(unsigned level, std::string_view message,
                    std::source_location where = std::source_location::current());
    static void info(std::string_view message, std::source_location where = std::source_location::current());
    static void warn(std::string_view message, std::source_location where = std::source_location::current());
    static void debug(std::string_view message, std::source_location where = std::source_location::current());
    static void error(std::string_view message, std::source_location where = std::source_location::current());
    static void verbose(std::string_view message, std::source_location where = std::source_location::current());

    // A user default changed: a category's name turns it on or off from its stored boolean;
    // "applicationLoggingLevel" sets every category logger's level. Other keys are ignored.
    static void defaultsKeyChanged(const QString& key);
};

// The two entry points of non-class code: the caller's function, file and line travel as the call site. Use the
// macros, which pass a literal format and the call site.
void appLogWith(std::uint64_t category, unsigned level, std::source_location where, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void appLog(unsigned level, std::source_location where, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace mbw::stash

// `"" format` accepts only a string literal: a format made at run time does not compile.
#define MBW_APP_LOG_WITH(category, level, format, ...)                                                            \
    ::mbw::stash::appLogWith((category), (level), std::source_location::current(), "" format __VA_OPT__(, ) __VA_ARGS__)
#define MBW_APP_LOG(level, format, ...)                                                                           \
    ::mbw::stash::appLog((level), std::source_location::current(), "" format __VA_OPT__(, ) __VA_ARGS__)
