#include "MBWShared2/Logging/Logging.h"
#include "MBWShared2/Logging/LoggerSlot.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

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
// Never destroyed, like every logger slot: threads still at work while the process exits (a device notification,
// a movie finishing) log through them after static destructors have run.
std::shared_ptr<Logging>& sharedInstance() {
    static auto* instance = new std::shared_ptr<Logging>();
    return *instance;
}
std::atomic<bool> masterFlag{true};

// Moves on whenever anything a named logger's filter decides by changes; the filters keep their answer for one
// generation. Starts at 1: a filter's empty record (0) belongs to none.
std::atomic<std::uint64_t> setupGeneration{1};

void setupChanged() { setupGeneration.fetch_add(1, std::memory_order_acq_rel); }

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string systemText(int number) { return std::error_code(number, std::generic_category()).message(); }

// The log holds what the user did and saw: only the user may read it, and it is written only where it was meant to
// go. Opens the logs folder (made private when missing; never through a link, never changed when already there)
// and the file in it (appended to, never through a link, a plain file of ours with no other name). The descriptor,
// or -1 with the reason in *why.
int openPrivateLogFile(const QString& path, std::string* why) {
    const QFileInfo file(path);
    const QString folder = file.path();
    if (!QDir::isAbsolutePath(folder)) {
        *why = "not an absolute path";
        return -1;
    }
    const QFileInfo folderInfo(folder);
    const QString parent = folderInfo.path();
    QString parentError;
    if (!platform::StandardFolders::makePrivateFolders(parent, &parentError)) {
        *why = parentError.toStdString();
        return -1;
    }
    const Descriptor parentFd(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0) {
        *why = "cannot open its parent folder: " + systemText(errno);
        return -1;
    }
    const QByteArray folderName = QFile::encodeName(folderInfo.fileName());
    if (::mkdirat(parentFd.get(), folderName.constData(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make the logs folder: " + systemText(errno);
        return -1;
    }
    const Descriptor folderFd(
        ::openat(parentFd.get(), folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folderFd.get() < 0) {
        const int error = errno;
        *why = error == ELOOP || error == ENOTDIR ? "the logs folder is a link or not a folder"
                                                  : "cannot open the logs folder: " + systemText(error);
        return -1;
    }
    struct stat info {};
    if (::fstat(folderFd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        *why = "the logs folder belongs to another user";
        return -1;
    }
    // Non-blocking only while opening: a pipe put in the file's place must not hold the program up.
    Descriptor fd(::openat(folderFd.get(), QFile::encodeName(file.fileName()).constData(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        const int error = errno;
        *why = error == ELOOP ? "the file is a link" : "cannot open the file: " + systemText(error);
        return -1;
    }
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "not a plain file";
        return -1;
    }
    if (info.st_nlink != 1 || info.st_uid != ::geteuid()) {
        *why = "the file has other names or belongs to another user";
        return -1;
    }
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
        *why = "cannot make the file private: " + systemText(errno);
        return -1;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *why = "cannot set up the file: " + systemText(errno);
        return -1;
    }
    return fd.release();
}

// Writes formatted lines to the descriptor that was opened and checked above; nothing is ever opened by name
// again, so no link put in the file's place later is followed.
class DescriptorSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    ~DescriptorSink() override { ::close(fd_); }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        // One write per line: appends from other processes land between lines, not inside them.
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
            if (written > 0)
                done += std::size_t(written);
            else if (written == 0 || errno != EINTR)
                return; // a line that cannot be written is lost, not worth failing the caller for
        }
    }
    void flush_() override {}

private:
    const int fd_;
};

void complain(const std::string& text) {
    const std::string line = "logging: " + detail::escaped(text) + "; logging to the console only\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

namespace detail {

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    copyEscaped(text, std::back_inserter(out));
    return out;
}

} // namespace detail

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
    filterLists_.push_back(std::make_unique<const FilterList>());
    filters_.store(filterLists_.back().get(), std::memory_order_release);
    // Levels and filters are applied here before formatting; spdlog passes on everything it is given.
    sinkLogger_->set_level(spdlog::level::trace);
    // Every line reaches the file at once: a crash must not eat the lines that explain it.
    sinkLogger_->flush_on(spdlog::level::trace);
}

Logger::~Logger() = default;

void Logger::setOutputLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }

void Logger::setFilters(std::vector<std::shared_ptr<const LogFilter>> filters) {
    std::unique_lock lock(mutex_);
    filterLists_.push_back(std::make_unique<const FilterList>(std::move(filters)));
    filters_.store(filterLists_.back().get(), std::memory_order_release);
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

// Runs for every message, written or not: atomic reads only, no lock.
bool Logger::wouldWrite(LogLevel level, const std::source_location& where, fmt::string_view format) const {
    if (level == LogLevel::none || level < outputLevel())
        return false;
    const FilterList& filters = *filters_.load(std::memory_order_acquire);
    if (filters.empty())
        return true;
    const LogDetails details{level, identifier_, where};
    for (const auto& filter : filters) {
        if (filter->shouldExclude(details, std::string_view(format.data(), format.size())))
            return false;
    }
    return true;
}

void Logger::logMessage(LogLevel level, std::string_view message, std::source_location where) {
    if (wouldWrite(level, where, fmt::string_view()))
        write(level, where, detail::escaped(message));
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
    const std::uint64_t generation = setupGeneration.load(std::memory_order_acquire);
    const std::uint64_t decision = decision_.load(std::memory_order_relaxed);
    if (decision >> 1 == generation)
        return (decision & 1) == 0;
    // The set-up changed since the last answer (or there was none): ask it, with its locks, once. An answer
    // stored under an older generation by a slower thread is only ever asked again, never believed.
    const bool enabled = Logging::shared()->isLoggingEnabled(log_);
    decision_.store(generation << 1 | (enabled ? 1 : 0), std::memory_order_relaxed);
    return !enabled;
}

// --- Logging

std::shared_ptr<Logging> Logging::shared() {
    std::lock_guard lock(sharedMutex);
    std::shared_ptr<Logging>& instance = sharedInstance();
    if (!instance) {
        std::optional<QString> path;
        try {
            path = logFilePathFor(platform::Bundle::main().displayName(), QDateTime::currentDateTime());
        } catch (const platform::FolderError& refused) {
            complain(refused.what());
        }
        instance = std::make_shared<Logging>(std::move(path));
        instance->defaultLogger_ = std::make_shared<Logger>(std::string());
        instance->setupLogger(*instance->defaultLogger_, LogLevel::debug, instance->writeToFileNamed());
        setupChanged();
    }
    return instance;
}

void Logging::setShared(std::shared_ptr<Logging> logging) {
    std::shared_ptr<Logging> previous;
    std::lock_guard lock(sharedMutex);
    previous = std::exchange(sharedInstance(), std::move(logging));
    setupChanged();
}

bool Logging::enabled() { return masterFlag.load(std::memory_order_relaxed); }

void Logging::setEnabled(bool enabled) {
    masterFlag.store(enabled, std::memory_order_relaxed);
    setupChanged();
}

std::optional<QString> Logging::logFilePathFor(const std::optional<QString>& displayName, const QDateTime& at) {
    if (!displayName)
        return std::nullopt;
    using platform::StandardFolders;
    const QString folder = StandardFolders::folderNamed(StandardFolders::state(), *displayName, "display name");
    const QString fileName = *displayName + QLatin1Char('_') +
                             at.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) + QStringLiteral(".log");
    return folder + QLatin1Char('/') + StandardFolders::checkedName(fileName, "log file name");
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
    std::string why;
    const int fd = openPrivateLogFile(path, &why);
    if (fd >= 0) {
        sink = std::make_shared<DescriptorSink>(fd);
        sink->set_formatter(lineLayout());
    } else {
        complain("cannot write the log file " + path.toStdString() + ": " + why);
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
    {
        std::unique_lock lock(enabledMutex_);
        loggingEnabled_[log] = flag;
    }
    setupChanged();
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
#define MBW_SHARED2_LOGGER(getter, setter, name)                                                                     \
    LoggerSlot& getter##Slot() {                                                                                     \
        static LoggerSlot& slot = *new LoggerSlot(name); /* never destroyed: see sharedInstance */                   \
        return slot;                                                                                                 \
    }                                                                                                                \
    std::shared_ptr<Logger> getter() { return getter##Slot().get(); }                                                \
    void setter(std::shared_ptr<Logger> logger) { getter##Slot().set(std::move(logger)); }
MBW_SHARED2_LOGGER(general, setGeneral, "general")
MBW_SHARED2_LOGGER(geometry, setGeometry, "geometry")
MBW_SHARED2_LOGGER(bookmarks, setBookmarks, "bookmarks")
MBW_SHARED2_LOGGER(analytics, setAnalytics, "analytics")
MBW_SHARED2_LOGGER(http, setHttp, "http")
#undef MBW_SHARED2_LOGGER
} // namespace Shared2

} // namespace mbw
