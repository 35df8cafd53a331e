/*
 * Turns a numeric level and a category bit set into a write on a named logger. The category is
 * reduced to one name, the name to a logger from a process-wide cache, and the level to a
 * LogLevel; a level outside 1 to 5 ends the call before a logger is looked up. Stored user
 * defaults steer the category loggers, at setup() and again when a key changes. "app" is kept
 * outside the cache, so changes of the stored level do not reach it. Cache and slots each have
 * their own mutex, held while a logger is made.
 */
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/Foundation/UserDefaults.h"

#include <QDebug>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace mbw::stash {

namespace {

const QString kLevelKey = QStringLiteral("applicationLoggingLevel");

std::mutex& cacheMutex() {
    static std::mutex mutex;
    return mutex;
}

// Every bridged logger, by name, for the life of the process. Guarded by cacheMutex(): log calls come from any
// thread, and two of them must not make the same logger twice.
std::unordered_map<std::string, std::shared_ptr<Logger>>& loggerCache() {
    static auto* cache = new std::unordered_map<std::string, std::shared_ptr<Logger>>();
    return *cache;
}

// Lookup, creation and insertion share one lock; released in between, two threads could both miss
// the name. std::mutex is not recursive, so nothing called from loggerWithID() may come back here.
std::shared_ptr<Logger> bridgedLogger(const std::string& name) {
    std::lock_guard lock(cacheMutex());
    auto& cache = loggerCache();
    const auto found = cache.find(name);
    if (found != cache.end())
        return found->second;
    auto logger = Logging::loggerWithID(name, true);
    cache.emplace(name, logger);
    return logger;
}

// The format applied to the arguments; a format that cannot be applied gives the format itself.
std::string formatted(const char* format, va_list arguments) {
    if (!format)
        return {};
    va_list copy;
    // Reading a va_list uses it up. The measuring pass works on a copy, which leaves `arguments`
    // unread for the pass that writes.
    va_copy(copy, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size < 0)
        return format;
    // vsnprintf() also writes a terminating null, which its result does not count: "warned 2"
    // measures 8, needs a buffer of 9 and is cut back to 8.
    std::string text(std::size_t(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(std::size_t(size));
    return text;
}

struct LoggerSlot {
    std::mutex mutex;
    std::shared_ptr<Logger> logger;
};

// An empty pointer means "not made yet", so a slot that setLogger() filled with null gets a new
// logger at the next call. Callers receive their own shared_ptr, which stays valid when the slot
// is replaced.
std::shared_ptr<Logger> slotLogger(LoggerSlot& slot, const std::function<std::shared_ptr<Logger>()>& make) {
    std::lock_guard lock(slot.mutex);
    if (!slot.logger)
        slot.logger = make();
    return slot.logger;
}

void writeTo(Logger& logger, unsigned level, std::string_view message, const std::source_location& where) {
    if (const auto mapped = logLevelForBridgeLevel(level))
        logger.logMessage(*mapped, message, where);
}

} // namespace

std::vector<std::uint64_t> optionSetElements(std::uint64_t raw) {
    std::vector<std::uint64_t> elements;
    // The shifted 1 has to be 64 bits wide: category bits go up to 42, beyond an int. Counting
    // upwards gives the order loggerNameForOldCategory() needs, which takes the first element as
    // the lowest bit.
    for (int bit = 0; bit < 64; ++bit)
        if (raw & (std::uint64_t(1) << bit))
            elements.push_back(std::uint64_t(1) << bit);
    return elements;
}

// The parameter is signed and wide so that a stored number arrives unchanged: -2 falls to the
// default case instead of wrapping to a large positive value.
std::optional<LogLevel> logLevelForBridgeLevel(long long level) {
    switch (level) {
    case 1: return LogLevel::error;
    case 2: return LogLevel::warning;
    case 3: return LogLevel::info;
    case 4: return LogLevel::verbose;
    case 5: return LogLevel::debug;
    default: return std::nullopt;
    }
}

std::shared_ptr<Logger> Stash::app() {
    // Never destroyed, like the slots below: threads still at work while the process exits log through them.
    static LoggerSlot& slot = *new LoggerSlot;
    return slotLogger(slot, [] { return Logging::loggerWithID("app", true); });
}

namespace {
// logger() and setLogger() both reach the slot through here, so they lock the same mutex.
LoggerSlot& levelMonitoringSlot() {
    static LoggerSlot& slot = *new LoggerSlot;
    return slot;
}
} // namespace

std::shared_ptr<Logger> StashLogging::logger() {
    return slotLogger(levelMonitoringSlot(), [] { return Logging::loggerWithID("levelMonitoring", true); });
}
void StashLogging::setLogger(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(levelMonitoringSlot().mutex);
    levelMonitoringSlot().logger = std::move(logger);
}
// This and the three below return the cached category logger, so a level set by
// setAllLoggersToLevel() shows in them too.
std::shared_ptr<Logger> StashLogging::avfAudio() { return LoggingBridge::loggerForOldCategory(OldLogCategory::kAVFAudio); }
std::shared_ptr<Logger> StashLogging::audio() { return LoggingBridge::loggerForOldCategory(OldLogCategory::kAudio); }
std::shared_ptr<Logger> StashLogging::video() { return LoggingBridge::loggerForOldCategory(OldLogCategory::kVideo); }
std::shared_ptr<Logger> StashLogging::appAudioCapture() {
    return LoggingBridge::loggerForOldCategory(OldLogCategory::kAppAudioCapture);
}

// The names double as user default keys in defaultsKeyChanged(). The kDebug entry must stay,
// because loggerNameForOldCategory() fetches it with at(), which throws when a key is missing.
const std::map<std::uint64_t, std::string>& LoggingBridge::categoryMap() {
    static const auto& map = *new const std::map<std::uint64_t, std::string>{
        {OldLogCategory::kAudio, "kLoggingAudio"},
        {OldLogCategory::kVideo, "kLoggingVideo"},
        {OldLogCategory::kDebug, "kLoggingDebug"},
        {OldLogCategory::kDeallocDebugging, "kLoggingDeallocDebugging"},
        {OldLogCategory::kAVFAudio, "kLoggingAVFAudio"},
        {OldLogCategory::kAppAudioCapture, "kLoggingAppAudioCapture"},
    };
    return map;
}

std::optional<BridgeLogLevel> LoggingBridge::oldLoggerLevel() {
    const qint64 stored = platform::UserDefaults::standard()->integerForKey(kLevelKey);
    // Checked before the cast, which would otherwise turn a negative number into a large unsigned
    // level.
    if (stored < 1 || stored > 5)
        return std::nullopt;
    return BridgeLogLevel(stored);
}

void LoggingBridge::setup() {
    setAllLoggersToLevel(platform::UserDefaults::standard()->integerForKey(kLevelKey));
}

void LoggingBridge::setAllLoggersToLevel(long long level) {
    // A negative level cannot be a level: it silences, as 0 does.
    const LogLevel output = logLevelForBridgeLevel(level).value_or(LogLevel::none);
    // Loggers not used so far are made here, so they already have the level at their first
    // message. The cache is locked per name, not for the whole loop: a message logged meanwhile
    // may find some loggers still at the old level.
    for (const auto& [bit, name] : categoryMap())
        bridgedLogger(name)->setOutputLevel(output);
}

// Switches one name, even for a combined category: 3 turns on "kLoggingAudio" and leaves
// "kLoggingVideo" as it was.
void LoggingBridge::setCategoryEnabled(std::uint64_t category, bool enabled) {
    Logging::shared()->loggingEnabled(loggerNameForOldCategory(category), enabled);
}

// 5 is 1 | 4 and has the debug bit, so it gives "kLoggingDebug". 3 splits into 1 and 2 and gives
// "kLoggingAudio". Only the lowest bit is looked up: 8 | 1048576 gives "app", although the higher
// bit has a name.
std::string LoggingBridge::loggerNameForOldCategory(std::uint64_t category) {
    if (category & OldLogCategory::kDebug)
        return categoryMap().at(OldLogCategory::kDebug);
    const auto elements = optionSetElements(category);
    if (elements.empty())
        return "app";
    const auto found = categoryMap().find(elements.front());
    return found == categoryMap().end() ? std::string("app") : found->second;
}

std::shared_ptr<Logger> LoggingBridge::loggerForOldCategory(std::uint64_t category) {
    const std::string name = loggerNameForOldCategory(category);
    // Stash::app() holds its logger in a slot of its own; bridgedLogger("app") would request one
    // again and cache it separately.
    return name == "app" ? Stash::app() : bridgedLogger(name);
}

void LoggingBridge::log(unsigned level, std::uint64_t categories, std::string_view message,
                        std::source_location where) {
    if (!logLevelForBridgeLevel(level))
        return;
    writeTo(*loggerForOldCategory(categories), level, message, where);
}

void LoggingBridge::log(unsigned level, std::string_view message, std::source_location where) {
    if (!logLevelForBridgeLevel(level))
        return;
    writeTo(*Stash::app(), level, message, where);
}

// `where` is passed on explicitly in these five. Left out, the default argument would be evaluated
// here and record this line as the call site.
void LoggingBridge::info(std::string_view message, std::source_location where) { log(3, message, where); }
void LoggingBridge::warn(std::string_view message, std::source_location where) { log(2, message, where); }
void LoggingBridge::debug(std::string_view message, std::source_location where) { log(5, message, where); }
void LoggingBridge::error(std::string_view message, std::source_location where) { log(1, message, where); }
void LoggingBridge::verbose(std::string_view message, std::source_location where) { log(4, message, where); }

// Reads the value from the defaults itself, so the new value has to be stored before this is
// called.
void LoggingBridge::defaultsKeyChanged(const QString& key) {
    const auto defaults = platform::UserDefaults::standard();
    for (const auto& [bit, name] : categoryMap()) {
        if (key == QString::fromStdString(name)) {
            qInfo().noquote() << "BRIDGE: setup category enablement for: " + key;
            Logging::shared()->loggingEnabled(name, defaults->boolForKey(key));
            return;
        }
    }
    if (key == kLevelKey) {
        const qint64 level = defaults->integerForKey(key);
        qInfo().noquote() << "BRIDGE: set log level to: " + QString::number(level);
        setAllLoggersToLevel(level);
    }
}

namespace {
// Checks run from cheap to costly: level, logger, wouldWrite(), then formatting. The caller owns
// `arguments` and ends it, also when this returns early.
void logFormatted(std::uint64_t category, bool withCategory, unsigned level, const std::source_location& where,
                  const char* format, va_list arguments) {
    const auto mapped = logLevelForBridgeLevel(level);
    if (!mapped)
        return;
    const auto logger = withCategory ? LoggingBridge::loggerForOldCategory(category) : Stash::app();
    // Nothing is formatted for a message that would not be written.
    if (!logger->wouldWrite(*mapped, where))
        return;
    logger->logMessage(*mapped, formatted(format, arguments), where);
}
} // namespace

// The format attribute in the header counts parameters: the format is the fourth, its arguments
// start at the fifth. Reordering the parameters means changing those numbers as well.
void appLogWith(std::uint64_t category, unsigned level, std::source_location where, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logFormatted(category, true, level, where, format, arguments);
    va_end(arguments);
}

void appLog(unsigned level, std::source_location where, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logFormatted(0, false, level, where, format, arguments);
    va_end(arguments);
}

} // namespace mbw::stash
