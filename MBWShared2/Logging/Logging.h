#pragma once
// The one set-up of the logging facility: named loggers that are silent until their name is turned on, each
// writing to the console and to this launch's log file.
//
//   auto log = mbw::Logging::loggerWithID("capture");
//   mbw::Logging::shared()->loggingEnabled("capture", true);
//   log->info("opened {} at {} fps", deviceName, fps);   // outside text only ever as an argument
//
// Arguments are written with their control characters made visible (a line break as "\n", an escape as "\x1b"),
// so outside text can never start a line of its own in the log. A message that does not pass its logger's level
// or filters costs a few atomic reads: no lock is taken and nothing is formatted.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
} // namespace spdlog

template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const QString& text, Context& ctx) const {
        const QByteArray utf8 = text.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8.constData(), utf8.size()), ctx);
    }
};

namespace mbw {

namespace detail {

// Copies text with "\n", "\r" and "\t" written as those escapes and every other C0 control and DEL as "\xNN".
template <typename OutputIt>
OutputIt copyEscaped(std::string_view text, OutputIt out) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            *out++ = c;
            continue;
        }
        *out++ = '\\';
        if (c == '\n') {
            *out++ = 'n';
        } else if (c == '\r') {
            *out++ = 'r';
        } else if (c == '\t') {
            *out++ = 't';
        } else {
            *out++ = 'x';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 0xf];
        }
    }
    return out;
}

std::string escaped(std::string_view text);

// An argument of a log message, formatted as its own type would be and then escaped.
template <typename T>
struct EscapedArgument {
    const T& value;
};

// Numbers, enumerations and non-text pointers cannot hold a control character; they go to fmt as they are (so
// that a dynamic width or precision still finds an integer).
template <typename T>
constexpr bool kPassesUnescaped =
    (std::is_arithmetic_v<T> && !std::is_same_v<T, char>) || std::is_enum_v<T> ||
    (std::is_pointer_v<T> && !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) ||
    std::is_null_pointer_v<T>;

template <typename T>
decltype(auto) logArgument(const T& value) {
    if constexpr (kPassesUnescaped<T>)
        return static_cast<const T&>(value);
    else
        return EscapedArgument<T>{value};
}

} // namespace detail

// Ordered: a logger writes messages at its level and above.
enum class LogLevel { verbose = 0, debug, info, notice, warning, error, severe, alert, emergency, none };

const char* logLevelName(LogLevel level);

// Where a message comes from, for filters and for the line layout.
struct LogDetails {
    LogLevel level;
    std::string_view loggerIdentifier;
    std::source_location where;
};

// A filter decides per message, before anything is formatted, whether to drop it.
class LogFilter {
public:
    virtual ~LogFilter() = default;
    virtual bool shouldExclude(const LogDetails& details, std::string_view format) const = 0;
    virtual std::string debugDescription() const = 0;
};

// A compile-time format string that also records where the call was made.
template <typename... Args>
struct LogFormat {
    template <typename Text>
    consteval LogFormat(const Text& text, std::source_location where = std::source_location::current())
        : format(text), where(where) {}
    fmt::format_string<Args...> format;
    std::source_location where;
};

class Logger {
public:
    explicit Logger(std::string identifier);
    ~Logger();

    const std::string& identifier() const { return identifier_; }

    LogLevel outputLevel() const { return level_.load(std::memory_order_relaxed); }
    void setOutputLevel(LogLevel level);

    void setFilters(std::vector<std::shared_ptr<const LogFilter>> filters);
    void addDestination(std::shared_ptr<spdlog::sinks::sink> destination);
    std::size_t destinationCount() const;

    // True when a message at `level` would pass the level test and every filter.
    bool wouldWrite(LogLevel level, std::source_location where = std::source_location::current()) const;

    template <typename... Args>
    void log(LogLevel level, LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {
        const fmt::string_view text(format.format);
        if (!wouldWrite(level, format.where, text))
            return;
        write(level, format.where, fmt::vformat(text, fmt::make_format_args(detail::logArgument(args)...)));
    }

#define MBW_LOGGER_LEVEL(name)                                                                                   \
    template <typename... Args>                                                                                  \
    void name(LogFormat<std::type_identity_t<Args>...> format, Args&&... args) {                                 \
        log<Args...>(LogLevel::name, format, std::forward<Args>(args)...);                                       \
    }
    MBW_LOGGER_LEVEL(verbose)
    MBW_LOGGER_LEVEL(debug)
    MBW_LOGGER_LEVEL(info)
    MBW_LOGGER_LEVEL(notice)
    MBW_LOGGER_LEVEL(warning)
    MBW_LOGGER_LEVEL(error)
    MBW_LOGGER_LEVEL(severe)
    MBW_LOGGER_LEVEL(alert)
    MBW_LOGGER_LEVEL(emergency)
#undef MBW_LOGGER_LEVEL

    // Writes an already formatted message (the level and filters are applied here too), its control characters
    // escaped as an argument's are. For bridges from printf-style callers.
    void logMessage(LogLevel level, std::string_view message,
                    std::source_location where = std::source_location::current());

private:
    using FilterList = std::vector<std::shared_ptr<const LogFilter>>;

    bool wouldWrite(LogLevel level, const std::source_location& where, fmt::string_view format) const;
    void write(LogLevel level, const std::source_location& where, std::string_view message);

    std::string identifier_;
    std::atomic<LogLevel> level_{LogLevel::debug};
    // The filters in force, read without a lock. A list is never changed once published, and every list stays
    // alive as long as the logger (filters are set about once per logger), so a reader never sees one go.
    std::atomic<const FilterList*> filters_{nullptr};
    mutable std::shared_mutex mutex_;
    // Guarded by mutex_.
    std::vector<std::unique_ptr<const FilterList>> filterLists_;
    std::shared_ptr<spdlog::logger> sinkLogger_;
};

class Logging {
public:
    // The process's one set-up object, made on first use; the first use fixes the log file's name.
    static std::shared_ptr<Logging> shared();
    // Replaces it (tests); null makes the next shared() create a new one from the current time and folders.
    static void setShared(std::shared_ptr<Logging> logging);

    // The master flag: while false every named logger is silent.
    static bool enabled();
    static void setEnabled(bool enabled);

    // A new named logger with a console output and, when there is a log file, a file output. The flag is
    // accepted for callers' sake and has no effect.
    static std::shared_ptr<Logger> loggerWithID(const std::string& identifier, bool includeDefaultDestinations = true);

    // Where this launch's log file goes: the state folder, the display name as the logs folder, then display name,
    // "_", the time as "yyyy-MM-dd HH-mm-ss", ".log". Absent without a display name. Throws platform::FolderError
    // for a display name that is not one path component, or without a usable home folder (shared() then logs
    // to the console only, and says why).
    static std::optional<QString> logFilePathFor(const std::optional<QString>& displayName, const QDateTime& at);

    explicit Logging(std::optional<QString> logFilePath);
    virtual ~Logging();
    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    // Named loggers' filters remember this answer until the set-up changes (loggingEnabled, setEnabled,
    // setShared), so that a silent logger costs no lock: an override must not answer differently without one.
    virtual bool isLoggingEnabled(const std::string& log) const;
    virtual void loggingEnabled(const std::string& log, bool flag);
    virtual void loggingEnabled(const Logger& log, bool flag);
    // Gives a logger its level and outputs: the console, and the log file when a path is given.
    virtual void setupLogger(Logger& logger, LogLevel outputLevel, const std::optional<QString>& writeToFile);

    const std::optional<QString>& writeToFileNamed() const { return writeToFileNamed_; }

    // The facility's unnamed logger: no filter, level debug, the console and this launch's log file. Made with the
    // set-up object by shared(); our own code never logs through it. Null on an object made directly.
    const std::shared_ptr<Logger>& defaultLogger() const { return defaultLogger_; }

private:
    std::shared_ptr<spdlog::sinks::sink> fileDestination(const QString& path);

    std::optional<QString> writeToFileNamed_;
    std::shared_ptr<Logger> defaultLogger_;
    mutable std::shared_mutex enabledMutex_;
    std::unordered_map<std::string, bool> loggingEnabled_;
    std::mutex destinationsMutex_;
    std::shared_ptr<spdlog::sinks::sink> console_;
    std::unordered_map<std::string, std::shared_ptr<spdlog::sinks::sink>> files_;
};

// The filter of a named logger: passes a message only while its name is turned on. It asks the set-up once per
// change of the set-up and keeps the answer in one atomic word, so deciding takes no lock.
class NamedLogFilter final : public LogFilter {
public:
    explicit NamedLogFilter(std::string log) : log_(std::move(log)) {}
    bool shouldExclude(const LogDetails& details, std::string_view format) const override;
    std::string debugDescription() const override { return "Log filter for: " + log_; }
    const std::string& log() const { return log_; }

private:
    std::string log_;
    // The set-up's generation the answer belongs to, shifted left by one, with the answer (1: turned on) below.
    mutable std::atomic<std::uint64_t> decision_{0};
};

// The shared library's own named loggers, each made on first use and replaceable by assignment (null goes back
// to a new named logger on the next use). Any thread.
namespace Shared2 {
std::shared_ptr<Logger> general();
std::shared_ptr<Logger> geometry();
std::shared_ptr<Logger> bookmarks();
std::shared_ptr<Logger> analytics();
std::shared_ptr<Logger> http();
void setGeneral(std::shared_ptr<Logger> logger);
void setGeometry(std::shared_ptr<Logger> logger);
void setBookmarks(std::shared_ptr<Logger> logger);
void setAnalytics(std::shared_ptr<Logger> logger);
void setHttp(std::shared_ptr<Logger> logger);
} // namespace Shared2

} // namespace mbw

template <typename T>
struct fmt::formatter<mbw::detail::EscapedArgument<T>> {
    // Text arrays are formatted as pointers to their first character, as fmt does.
    using Value = std::decay_t<const T>;
    mutable fmt::formatter<Value> inner;

    constexpr auto parse(fmt::format_parse_context& ctx) { return inner.parse(ctx); }

    auto format(const mbw::detail::EscapedArgument<T>& argument, fmt::format_context& ctx) const {
        fmt::memory_buffer plain;
        fmt::format_context plainContext(fmt::appender(plain), ctx.args(), ctx.locale());
        const Value& value = argument.value;
        inner.format(value, plainContext);
        return mbw::detail::copyEscaped(std::string_view(plain.data(), plain.size()), ctx.out());
    }
};
