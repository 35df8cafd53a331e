#include "MBWShared2/Logging/Logging.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QDir>
#include <QFile>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mbw {
namespace {

// The level of the message being written on this thread, for the line layout (spdlog has fewer levels).
thread_local LogLevel writingLevel = LogLevel::info;

class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = logLevelName(writingLevel);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

class ThreadNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
        char name[17] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        dest.append(name, name + std::strlen(name));
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<ThreadNameFlag>(); }
};

// Date, level, logger, thread, file, line and function beside each message.
std::unique_ptr<spdlog::formatter> lineLayout() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelFlag>('*').add_flag<ThreadNameFlag>('&');
    formatter->set_pattern("%Y-%m-%d %H:%M:%S.%e [%*] [%n] [%&] [%s:%# %!] %v");
    return formatter;
}

spdlog::level::level_enum toSpdlog(LogLevel level) {
    switch (level) {
    case LogLevel::verbose: return spdlog::level::trace;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info:
    case LogLevel::notice: return spdlog::level::info;
    case LogLevel::warning: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::severe:
    case LogLevel::alert:
    case LogLevel::emergency: return spdlog::level::critical;
    case LogLevel::none: return spdlog::level::off;
    }
    return spdlog::level::off;
}

std::mutex sharedMutex;
std::shared_ptr<Logging> sharedInstance;
std::atomic<bool> masterFlag{true};

// The log holds what the user did and saw: only the user may read it. Makes the folder (private) and the file
// (private, never through a link) before the file output opens it for appending.
bool preparePrivateFile(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

} // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::verbose: return "verbose";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::severe: return "severe";
    case LogLevel::alert: return "alert";
    case LogLevel::emergency: return "emergency";
    case LogLevel::none: return "none";
    }
    return "none";
}

// --- Logger

Logger::Logger(std::string identifier)
    : identifier_(std::move(identifier)),
      sinkLogger_(std::make_shared<spdlog::logger>(identifier_)) {
    // Levels and filters are applied here before formatting; spdlog passes on everything it is given.
    sinkLogger_->set_level(spdlog::level::trace);
    // Every line reaches the file at once: a crash must not eat the lines that explain it.
    sinkLogger_->flush_on(spdlog::level::trace);
}

Logger::~Logger() = default;

void Logger::setOutputLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }

void Logger::setFilters(std::vector<std::shared_ptr<const LogFilter>> filters) {
    std::unique_lock lock(mutex_);
    filters_ = std::move(filters);
}

void Logger::addDestination(std::shared_ptr<spdlog::sinks::sink> destination) {
    std::unique_lock lock(mutex_);
    auto& sinks = sinkLogger_->sinks();
    if (std::find(sinks.begin(), sinks.end(), destination) == sinks.end())
        sinks.push_back(std::move(destination));
}

std::size_t Logger::destinationCount() const {
    std::shared_lock lock(mutex_);
    return sinkLogger_->sinks().size();
}

bool Logger::wouldWrite(LogLevel level, std::source_location where) const {
    return wouldWrite(level, where, fmt::string_view());
}

bool Logger::wouldWrite(LogLevel level, const std::source_location& where, fmt::string_view format) const {
    if (level == LogLevel::none || level < outputLevel())
        return false;
    const LogDetails details{level, identifier_, where};
    std::shared_lock lock(mutex_);
    for (const auto& filter : filters_) {
        if (filter->shouldExclude(details, std::string_view(format.data(), format.size())))
            return false;
    }
    return true;
}

void Logger::logMessage(LogLevel level, std::string_view message, std::source_location where) {
    if (wouldWrite(level, where, fmt::string_view()))
        write(level, where, message);
}

void Logger::write(LogLevel level, const std::source_location& where, std::string_view message) {
    std::shared_lock lock(mutex_);
    const LogLevel previous = writingLevel;
    writingLevel = level;
    try {
        sinkLogger_->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
                         toSpdlog(level), spdlog::string_view_t(message.data(), message.size()));
    } catch (...) {
        // A log line that cannot be written is not worth failing the caller for.
    }
    writingLevel = previous;
}

// --- NamedLogFilter

bool NamedLogFilter::shouldExclude(const LogDetails&, std::string_view) const {
    return !Logging::shared()->isLoggingEnabled(log_);
}

// --- Logging

std::shared_ptr<Logging> Logging::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedInstance)
        sharedInstance = std::make_shared<Logging>(
            logFilePathFor(platform::Bundle::main().displayName(), QDateTime::currentDateTime()));
    return sharedInstance;
}

void Logging::setShared(std::shared_ptr<Logging> logging) {
    std::shared_ptr<Logging> previous;
    std::lock_guard lock(sharedMutex);
    previous = std::exchange(sharedInstance, std::move(logging));
}

bool Logging::enabled() { return masterFlag.load(std::memory_order_relaxed); }
void Logging::setEnabled(bool enabled) { masterFlag.store(enabled, std::memory_order_relaxed); }

std::optional<QString> Logging::logFilePathFor(const std::optional<QString>& displayName, const QDateTime& at) {
    if (!displayName)
        return std::nullopt;
    // The display name is the folder's name under the state folder too; a "/" in it must not leave that folder.
    QString fileName = *displayName + QLatin1Char('_') + at.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) +
                       QStringLiteral(".log");
    fileName.replace(QLatin1Char('/'), QLatin1Char('-'));
    return platform::StandardFolders::logs() + QLatin1Char('/') + fileName;
}

Logging::Logging(std::optional<QString> logFilePath)
    : writeToFileNamed_(std::move(logFilePath)), console_(std::make_shared<spdlog::sinks::stderr_color_sink_mt>()) {
    console_->set_formatter(lineLayout());
}

Logging::~Logging() = default;

std::shared_ptr<spdlog::sinks::sink> Logging::fileDestination(const QString& path) {
    std::lock_guard lock(destinationsMutex_);
    const std::string key = path.toStdString();
    if (auto it = files_.find(key); it != files_.end())
        return it->second;
    std::shared_ptr<spdlog::sinks::sink> sink;
    if (preparePrivateFile(path)) {
        try {
            sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(QFile::encodeName(path).toStdString(), false);
            sink->set_formatter(lineLayout());
        } catch (const spdlog::spdlog_ex&) {
            sink = nullptr;
        }
    }
    if (!sink) {
        const QByteArray native = path.toUtf8();
        fprintf(stderr, "logging: cannot write the log file %s; logging to the console only\n", native.constData());
    }
    files_.emplace(key, sink); // a failure is remembered too: one complaint, not one per logger
    return sink;
}

bool Logging::isLoggingEnabled(const std::string& log) const {
    if (!enabled())
        return false;
    std::shared_lock lock(enabledMutex_);
    const auto it = loggingEnabled_.find(log);
    return it != loggingEnabled_.end() && it->second;
}

void Logging::loggingEnabled(const std::string& log, bool flag) {
    std::unique_lock lock(enabledMutex_);
    loggingEnabled_[log] = flag;
}

void Logging::loggingEnabled(const Logger& log, bool flag) { loggingEnabled(log.identifier(), flag); }

void Logging::setupLogger(Logger& logger, LogLevel outputLevel, const std::optional<QString>& writeToFile) {
    logger.setOutputLevel(outputLevel);
    logger.addDestination(console_);
    if (writeToFile) {
        if (auto file = fileDestination(*writeToFile))
            logger.addDestination(std::move(file));
    }
}

std::shared_ptr<Logger> Logging::loggerWithID(const std::string& identifier, bool /*includeDefaultDestinations*/) {
    auto logger = std::make_shared<Logger>(identifier);
    logger->setFilters({std::make_shared<NamedLogFilter>(identifier)});
    const auto logging = shared();
    logging->setupLogger(*logger, LogLevel::debug, logging->writeToFileNamed());
    return logger;
}

namespace Shared2 {
#define MBW_SHARED2_LOGGER(function, name)                                                                         \
    std::shared_ptr<Logger> function() {                                                                         \
        static const std::shared_ptr<Logger> instance = Logging::loggerWithID(name);                            \
        return instance;                                                                                         \
    }
MBW_SHARED2_LOGGER(general, "general")
MBW_SHARED2_LOGGER(geometry, "geometry")
MBW_SHARED2_LOGGER(bookmarks, "bookmarks")
MBW_SHARED2_LOGGER(analytics, "analytics")
MBW_SHARED2_LOGGER(http, "http")
#undef MBW_SHARED2_LOGGER
} // namespace Shared2

} // namespace mbw
