/*
 * Runs the logging set-up and its loggers against a temporary state folder and checks what reaches
 * the log file and standard error. A typical test lets Logging::shared() make a set-up or installs
 * one with a fixed path, takes loggers by name, turns names on, logs, and reads the output back.
 * The shared set-up, the master flag, the main bundle and XDG_STATE_HOME belong to the whole
 * process, so the fixture sets them before a test and puts them back after it. Order matters: a
 * test that changes the bundle or the folder drops the shared set-up afterwards, so that the next
 * one is built from the new values. The exit test at the end works without the fixture, in forked
 * child processes.
 */
#include "MBWShared2/Logging/Logging.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"
#include "testing/FolderContents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using mbw::Logger;
using mbw::Logging;
using mbw::LogLevel;
using testing_support::everythingUnder;

// An argument that counts how often it is formatted.
struct FormatProbe {
    // A pointer, so that copies of a probe share one counter and a formatter given a const probe
    // can still raise it.
    std::atomic<int>* formatted;
};

// Parsing is inherited from the string_view formatter, so a probe accepts the same format options
// as text.
template <>
struct fmt::formatter<FormatProbe> : fmt::formatter<std::string_view> {
    auto format(const FormatProbe& probe, fmt::format_context& ctx) const {
        probe.formatted->fetch_add(1);
        return fmt::formatter<std::string_view>::format("probe", ctx);
    }
};

namespace {

// Uses lstat, so a link is reported as itself and not as its target. The result holds the file
// type bits too, which is why callers mask it with 0777 or 07777. A path that cannot be examined
// gives 0.
unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// A file that cannot be opened and an empty file both give a string equal to QString().
QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Each test gets its own state folder, a fresh set-up object and a known display name.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failure here skips the test body, so nothing is logged into the real state folder.
        ASSERT_TRUE(stateHome.isValid());
        previousState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", stateHome.path().toUtf8());
        // Keeps a separate copy, because the next statement replaces the main bundle.
        previousBundle.emplace(platform::Bundle::main());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Demo"), QStringLiteral("test.demo"),
                                                   QStringLiteral("1"), QString()));
        // Comes after the folder and the bundle are in place: the next Logging::shared() makes its
        // set-up from them.
        Logging::setShared(nullptr);
        Logging::setEnabled(true);
    }
    // The shared set-up goes first, while the test's folder still exists, and the process-wide
    // values are restored after it.
    void TearDown() override {
        Logging::setShared(nullptr);
        Logging::setEnabled(true);
        platform::Bundle::setMain(*previousBundle);
        qputenv("XDG_STATE_HOME", previousState);
    }

    // Asks the set-up in place at the moment of the call, making one if there is none. The name
    // carries a start time, so a path taken before setShared(nullptr) need not match one taken
    // after it. Empty when the set-up has no log file.
    QString logFile() const { return Logging::shared()->writeToFileNamed().value_or(QString()); }

    // Deleted with its contents when the fixture object is destroyed, which happens after
    // TearDown.
    QTemporaryDir stateHome;
    QByteArray previousState;
    // Optional because there is no bundle to hold until SetUp fills it.
    std::optional<platform::Bundle> previousBundle;
};

} // namespace

TEST_F(LoggingTest, LogFileIsNamedAfterTheDisplayNameAndStartTimeInThePrivateLogsFolder) {
    // The first use of the shared set-up since SetUp dropped it lies between these two readings,
    // so its start time must too.
    const QDateTime before = QDateTime::currentDateTime();
    const QString path = logFile();
    const QDateTime after = QDateTime::currentDateTime();

    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), stateHome.path() + QStringLiteral("/Demo"));
    // "Demo_" takes 5 characters and a stamp such as "2024-03-05 14-07-09" takes 19.
    const QString stamp = info.fileName().mid(5, 19);
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("Demo_")));
    EXPECT_TRUE(info.fileName().endsWith(QStringLiteral(".log")));
    const QDateTime written = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    ASSERT_TRUE(written.isValid()) << stamp.toStdString();
    // Compared in whole seconds because the stamp has no fraction: a set-up made at 14:07:09.800
    // is stamped 14-07-09, which would be earlier than a "before" of 14:07:09.700.
    EXPECT_GE(written.toSecsSinceEpoch(), before.toSecsSinceEpoch());
    EXPECT_LE(written.toSecsSinceEpoch(), after.toSecsSinceEpoch());

    // The file appears with the first logger, readable by the user alone, in a folder only the user can enter.
    auto logger = Logging::loggerWithID("files");
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
    // No bit for group or others may be set. The existence check above has to pass first, since
    // modeOf gives 0 for a missing path and 0 would satisfy this line.
    EXPECT_EQ(modeOf(info.absolutePath()) & 0077, 0u);
}

TEST_F(LoggingTest, FileNameTable) {
    // A fixed time with one-digit month, day, minute and second, so the expected names also show
    // the padding with zeros: 14:07:09 becomes 14-07-09.
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9));
    struct Row {
        // No value and an empty string are different cases: without a name there is simply no log
        // file, while an empty name is refused with an exception.
        std::optional<QString> displayName;
        std::optional<QString> expectedFileName;
        // Defaults to false so that just the refused rows need to spell it out.
        bool refused = false;
    };
    const Row rows[] = {
        {QStringLiteral("Demo"), QStringLiteral("Demo_2024-03-05 14-07-09.log")},
        {QStringLiteral("Ovelta Vidmixer"), QStringLiteral("Ovelta Vidmixer_2024-03-05 14-07-09.log")},
        {std::nullopt, std::nullopt},
        {QStringLiteral("a/b"), std::nullopt, true},
        {QStringLiteral(".."), std::nullopt, true},
        {QString(), std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.displayName.value_or(QStringLiteral("(none)")).toStdString());
        // A refused name throws, so there is no path to compare and the row ends here.
        if (row.refused) {
            EXPECT_THROW(Logging::logFilePathFor(row.displayName, at), platform::FolderError);
            continue;
        }
        const auto path = Logging::logFilePathFor(row.displayName, at);
        // Fatal on a mismatch, because the comparison below dereferences both optionals once the
        // path is known to exist.
        ASSERT_EQ(path.has_value(), row.expectedFileName.has_value());
        if (path) {
            // The display name appears twice, as the folder and as the start of the file name:
            // "Demo/Demo_2024-03-05 14-07-09.log".
            EXPECT_EQ(*path, stateHome.path() + "/" + *row.displayName + "/" + *row.expectedFileName);
        }
    }
}

// The display name names the logs folder: a name that is not one path component is refused with a clear error, the
// program logs to the console, nothing is made anywhere and no folder's mode changes (".." once made the state
// folder's parent private, "../../x" made a folder outside the state folder, "" wrote into the state folder).
TEST_F(LoggingTest, ADisplayNameThatIsNotOnePathComponentMakesNothingAndChangesNoFolder) {
    // The state folder lies two levels down inside the temporary one, so that escapes stay where
    // the test can see them: from home/state, ".." is home and "../../x" is x directly under
    // stateHome.
    const QString home = stateHome.path() + "/home";
    const QString state = home + "/state";
    ASSERT_TRUE(QDir().mkpath(state));
    // Set explicitly, whatever the umask and the private mode of a temporary folder, so that a
    // folder made private by the code under test shows up as a changed mode.
    for (const QString& folder : {stateHome.path(), home, state})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    qputenv("XDG_STATE_HOME", state.toUtf8());

    // The last name holds a NUL, which a QString can carry but a C path cannot: a system call
    // would see "a\0b" as just "a".
    const QString names[] = {QStringLiteral(".."), QStringLiteral("../../x"), QString(), QStringLiteral("."),
                             QStringLiteral("a/b"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")};
    for (const QString& name : names) {
        // The NUL is spelled out so that the trace of a failing row stays readable.
        SCOPED_TRACE(QString(name).replace(QChar(u'\0'), QStringLiteral("<NUL>")).toStdString());
        // Taken anew for each name, so a folder left by one row is not blamed on the next.
        const QStringList before = everythingUnder(stateHome.path());
        platform::Bundle::setMain(platform::Bundle(name, QStringLiteral("test.demo"), QStringLiteral("1"), QString()));
        Logging::setShared(nullptr);

        // Starts before the set-up is made, so the complaint about the name is caught whether it
        // comes from making the set-up or from making the logger.
        testing::internal::CaptureStderr();
        const auto logging = Logging::shared();
        const auto logger = Logging::loggerWithID("names");
        // Names start turned off; without this the message below would be dropped and prove
        // nothing about the console.
        logging->loggingEnabled("names", true);
        logger->info("still on the console");
        const std::string console = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(logging->writeToFileNamed().has_value());
        // One destination means the console alone; a logger with a file has two.
        EXPECT_EQ(logger->destinationCount(), 1u);
        EXPECT_NE(console.find("display name"), std::string::npos) << console;
        EXPECT_NE(console.find("logging to the console only"), std::string::npos) << console;
        EXPECT_NE(console.find("still on the console"), std::string::npos) << console;
        // Compares the whole tree from stateHome down, so something made beside or above the state
        // folder is noticed as well.
        EXPECT_EQ(everythingUnder(stateHome.path()), before);
        // The mask 07777 includes the set-user, set-group and sticky bits, so a change to those
        // counts too.
        for (const QString& folder : {stateHome.path(), home, state})
            EXPECT_EQ(modeOf(folder) & 07777, 0755u) << folder.toStdString();
    }
}

// The log file is opened once, checked, and written through that descriptor: nothing in place of the file or of
// the logs folder is followed, written or chmod-ed, and the program falls back to the console and says why.
TEST_F(LoggingTest, ALinkOrAForeignFileInPlaceOfTheLogIsRefused) {
    const QString folder = stateHome.path() + "/Demo";
    const QString path = folder + "/Demo_2024-03-05 14-07-09.log";
    const QString elsewhere = stateHome.path() + "/elsewhere";
    const QString victim = elsewhere + "/victim";
    struct Row {
        const char* name;
        // Puts the obstacle in place; it runs after the loop has cleared the previous row's
        // remains.
        std::function<void()> arrange;
    };
    // Separate from the rows because the last one needs the folder's own name free for a link. An
    // ASSERT in a lambda leaves just that lambda, not the test.
    const auto makeFolder = [&] { ASSERT_TRUE(QDir().mkpath(folder)); };
    // -1 means that no pipe is open; the pipe row alone sets it.
    int pipeReader = -1;
    const Row rows[] = {
        {"a link in place of the file", [&] { makeFolder(); ASSERT_TRUE(QFile::link(victim, path)); }},
        {"a hard link in place of the file",
         [&] {
             makeFolder();
             // To lstat a hard link looks like an ordinary file; what sets it apart is its link
             // count, here 2 for victim and path together.
             ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
         }},
        {"a pipe in place of the file",
         [&] {
             makeFolder();
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
             // Non-blocking, because opening a pipe for reading would otherwise wait for a writer.
             // With a reader present, a writer could open the pipe successfully, so the refusal
             // has to come from the kind of file and not from a missing reader.
             pipeReader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(pipeReader, 0);
         }},
        {"a link in place of the logs folder", [&] { ASSERT_TRUE(QFile::link(elsewhere, folder)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears both possible forms of the logs folder, a real one with its contents or a link,
        // then rebuilds the other folder from nothing.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
        {
            // Opening for writing creates the empty file, and the end of the scope closes it.
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // Differs from the 0600 of a log file, so a chmod that reached the victim would be seen.
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
        row.arrange();
        const QStringList elsewhereBefore = everythingUnder(elsewhere);

        // Installed before the capture starts, so the error found below must come from using the
        // set-up, not from making it.
        Logging::setShared(std::make_shared<Logging>(path));
        testing::internal::CaptureStderr();
        const auto logger = Logging::loggerWithID("links");
        Logging::shared()->loggingEnabled("links", true);
        logger->info("meant for the log only");
        const std::string console = testing::internal::GetCapturedStderr();

        // The refused file is left out and the logger goes on with the console as its one
        // destination.
        EXPECT_EQ(logger->destinationCount(), 1u);
        EXPECT_NE(console.find("cannot write the log file"), std::string::npos) << console;
        EXPECT_NE(console.find("meant for the log only"), std::string::npos) << console;
        EXPECT_EQ(readAll(victim), QString());
        EXPECT_EQ(modeOf(victim) & 07777, 0644u);
        EXPECT_EQ(modeOf(elsewhere) & 07777, 0755u);
        // No file may have been added beside the victim, which matters most when the logs folder
        // itself is the link.
        EXPECT_EQ(everythingUnder(elsewhere), elsewhereBefore);
        if (pipeReader >= 0) {
            char buffer[64];
            // The read gives 0 when no writer is left and -1 when one is open but has sent
            // nothing; a positive count means that data went into the pipe.
            EXPECT_LE(::read(pipeReader, buffer, sizeof buffer), 0) << "something was written into the pipe";
            ::close(pipeReader);
            // Keeps the next row from reading a descriptor that is already closed.
            pipeReader = -1;
        }
        Logging::setShared(nullptr);
    }
}

// Once open, the file is written through its descriptor: a link put in its place afterwards is never followed.
TEST_F(LoggingTest, ALinkSwappedInAfterOpeningIsNotFollowed) {
    // The Demo folder is not made here; the set-up has to create it along with the file.
    const QString path = stateHome.path() + "/Demo/Demo_2024-03-05 14-07-09.log";
    const QString victim = stateHome.path() + "/victim";
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Logging::setShared(std::make_shared<Logging>(path));
    const auto logger = Logging::loggerWithID("swap");
    Logging::shared()->loggingEnabled("swap", true);
    logger->info("before the swap");
    const QString moved = path + ".moved";
    // Renaming changes the name but not the open file, so the descriptor keeps leading to the
    // moved one.
    ASSERT_TRUE(QFile::rename(path, moved));
    ASSERT_TRUE(QFile::link(victim, path));
    logger->info("after the swap");

    EXPECT_EQ(readAll(victim), QString());
    // Read while the logger still exists, so both lines must have reached the file by the time
    // info() returned.
    const QString written = readAll(moved);
    EXPECT_TRUE(written.contains("before the swap")) << written.toStdString();
    EXPECT_TRUE(written.contains("after the swap")) << written.toStdString();
}

// Outside text can never start a line of its own: control characters in arguments are escaped, whatever the
// argument's type and its own format options; the format's text is left as written.
TEST_F(LoggingTest, ControlCharactersInArgumentsCannotForgeALine) {
    auto logger = Logging::loggerWithID("forge");
    Logging::shared()->loggingEnabled("forge", true);
    // A line break followed by a full imitation of a line's prefix, then an ESC sequence that a
    // terminal would act on.
    const std::string forged = "evil\n2024-03-05 14:07:09.000 [error] [forge] forged\x1b[31m";
    // The same text with its control characters made visible: the line break becomes a backslash
    // and an n, and ESC becomes \x1b in four characters.
    const std::string forgedEscaped = "evil\\n2024-03-05 14:07:09.000 [error] [forge] forged\\x1b[31m";
    struct Row {
        const char* name;
        std::function<void()> log;
        std::string expected;
    };
    // The rows differ in how the argument's type reaches the formatter. In the padding row "a\nb"
    // counts as three characters, so a width of 6 adds three spaces, and the line break turns into
    // two characters only afterwards; with a dynamic width of 5 it is two spaces.
    const Row rows[] = {
        {"QString", [&] { logger->info("title {}", QString::fromStdString(forged)); }, "title " + forgedEscaped},
        {"std::string", [&] { logger->info("title {}", forged); }, "title " + forgedEscaped},
        {"string_view", [&] { logger->info("title {}", std::string_view(forged)); }, "title " + forgedEscaped},
        {"C string", [&] { logger->info("title {}", forged.c_str()); }, "title " + forgedEscaped},
        {"character", [&] { logger->info("key [{}]", '\r'); }, "key [\\r]"},
        {"tab, DEL and other controls", [&] { logger->info("{}", std::string("a\tb\x7f\x01")); },
         "a\\tb\\x7f\\x01"},
        // Padding and precision apply to the argument as given; its escapes come after.
        {"padding and precision", [&] { logger->info("[{:>6}] {:.3f}", "a\nb", 1.5); }, "[   a\\nb] 1.500"},
        {"dynamic width", [&] { logger->info("[{:>{}}]", "a\nb", 5); }, "[  a\\nb]"},
        {"already formatted", [&] { logger->logMessage(LogLevel::info, forged); }, forgedEscaped},
    };
    for (const Row& row : rows)
        row.log();

    const QStringList lines = readAll(logFile()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A line break that got through would add a line and make the counts differ. Fatal, because
    // the loop pairs lines with rows by index.
    ASSERT_EQ(lines.size(), qsizetype(std::size(rows))) << readAll(logFile()).toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // Compares the end of the line, since the prefix holds the time and the place of the call.
        EXPECT_TRUE(lines[i].endsWith(QString::fromStdString(rows[i].expected))) << lines[i].toStdString();
        EXPECT_FALSE(lines[i].contains(QChar(0x1b)));
    }
}

// A message that does not pass the level or the filters formats nothing; one that does is formatted once.
TEST_F(LoggingTest, SuppressedMessagesFormatNothing) {
    std::atomic<int> formatted{0};
    const FormatProbe probe{&formatted};
    auto logger = Logging::loggerWithID("probe");

    // Three gates are tried in turn: a name not turned on, a level below debug, and the master
    // flag. The counter is checked once after all three and must still be 0.
    logger->debug("name off {}", probe);
    Logging::shared()->loggingEnabled("probe", true);
    logger->verbose("below the level {}", probe);
    Logging::setEnabled(false);
    logger->error("master flag off {}", probe);
    // The name need not be turned on again: the master flag suspends the record of names without
    // erasing it.
    Logging::setEnabled(true);
    EXPECT_EQ(formatted.load(), 0);

    logger->info("written {}", probe);
    EXPECT_EQ(formatted.load(), 1);
    EXPECT_TRUE(readAll(logFile()).contains("written probe"));
}

// The usual call, `accessor()->info("...", named values)`: the logger the accessor hands out is released when the
// statement ends. Clang 16 keeps it to the end of the enclosing block instead (the consteval format string takes
// the statement's cleanups when no argument is a temporary), and destroys it again on a jump to a later case
// label, where it was never made.
TEST_F(LoggingTest, ALoggerHandedOutForOneStatementIsReleasedWhenTheStatementEnds) {
    std::shared_ptr<Logger> held = Logging::loggerWithID("handed");
    const std::weak_ptr<Logger> watch = held;
    // Hands over the last owning reference and leaves held empty, so the temporary in the calling
    // statement alone keeps the logger alive.
    const auto handOut = [&held] { return std::exchange(held, nullptr); };
    // Named variables on purpose: the case described above arises when no argument is a temporary.
    const std::string name = "camera";
    const double rate = 29.97;

    handOut()->info("the last reference {} {}", name, rate);
    EXPECT_TRUE(watch.expired());
}

// A set-up whose answers are counted: a silent logger must not ask it (and take its locks) for every message.
class CountingLogging : public Logging {
public:
    using Logging::Logging;
    // Counts the question and passes it on, so the answers remain those of the base class.
    bool isLoggingEnabled(const std::string& log) const override {
        asked.fetch_add(1);
        return Logging::isLoggingEnabled(log);
    }
    // Mutable because the counting method is const.
    mutable std::atomic<int> asked{0};
};

TEST_F(LoggingTest, ASilentLoggerDecidesWithoutAskingTheSetUpForEveryMessage) {
    // Without a path the set-up has no log file.
    auto counting = std::make_shared<CountingLogging>(std::nullopt);
    Logging::setShared(counting);
    auto logger = Logging::loggerWithID("quiet");
    for (int i = 0; i < 10000; ++i)
        logger->info("suppressed {}", i);
    // The logger may ask once for its first message and has to remember the answer for the other
    // 9999.
    EXPECT_LE(counting->asked.load(), 1);

    // A change takes effect for the next message, and is asked about once.
    counting->loggingEnabled("quiet", true);
    EXPECT_TRUE(logger->wouldWrite(LogLevel::info));
    EXPECT_TRUE(logger->wouldWrite(LogLevel::info));
    counting->loggingEnabled("quiet", false);
    for (int i = 0; i < 10000; ++i)
        EXPECT_FALSE(logger->wouldWrite(LogLevel::info));
    // At most three questions in total: one for the first message and one after each of the two
    // changes.
    EXPECT_LE(counting->asked.load(), 3);
    Logging::setEnabled(false);
    // Turned on while the master flag is off, the name is recorded but has no effect until the
    // flag returns.
    counting->loggingEnabled("quiet", true);
    EXPECT_FALSE(logger->wouldWrite(LogLevel::info));
    Logging::setEnabled(true);
    EXPECT_TRUE(logger->wouldWrite(LogLevel::info));
}

// Loggers used from many threads while names, the master flag, filters and the set-up object change (for
// ThreadSanitizer), and every logger ends on the final state.
TEST_F(LoggingTest, DecidingOnManyThreadsWhileTheSetUpChanges) {
    // Has no log file, so the test is about decisions and not about writing.
    Logging::setShared(std::make_shared<Logging>(std::nullopt));
    auto steady = Logging::loggerWithID("steady");
    auto flipping = Logging::loggerWithID("flipping");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures locals by reference, which holds because the threads are joined before the test
        // returns.
        threads.emplace_back([&] {
            while (!stop.load()) {
                (void)steady->wouldWrite(LogLevel::info);
                (void)flipping->wouldWrite(LogLevel::debug);
                steady->verbose("below the level {}", 1);
            }
        });
    }
    // The changes run at different periods, so they meet in many combinations: in round 0 the name
    // is on while the master flag is off, in round 1 it is the other way round.
    for (int round = 0; round < 300; ++round) {
        Logging::shared()->loggingEnabled("flipping", round % 2 == 0);
        Logging::setEnabled(round % 3 != 0);
        // A new set-up knows none of the names turned on in the old one, and loggers made earlier
        // have to follow the one now shared.
        if (round % 50 == 0)
            Logging::setShared(std::make_shared<Logging>(std::nullopt));
        // The new filter names the same logger, so the list is replaced under the readers without
        // changing the right answer.
        if (round % 7 == 0)
            steady->setFilters({std::make_shared<mbw::NamedLogFilter>("steady")});
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();

    // Sets the final state by hand, since the last round, 299, leaves "flipping" turned off.
    Logging::setEnabled(true);
    Logging::shared()->loggingEnabled("flipping", true);
    EXPECT_TRUE(flipping->wouldWrite(LogLevel::debug));
    // "steady" has not been turned on so far, so it must still be silent although "flipping"
    // writes.
    EXPECT_FALSE(steady->wouldWrite(LogLevel::info));
    Logging::shared()->loggingEnabled("steady", true);
    EXPECT_TRUE(steady->wouldWrite(LogLevel::info));
}

TEST_F(LoggingTest, ANameNeverTurnedOnWritesNothingAnywhere) {
    auto logger = Logging::loggerWithID("silent");
    // Turning on some other name must not let this one through.
    Logging::shared()->loggingEnabled("someone.else", true);
    testing::internal::CaptureStderr();
    logger->verbose("v");
    logger->debug("d");
    logger->info("i");
    logger->warning("w");
    logger->error("e");
    logger->severe("s");
    logger->emergency("x");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "");
    EXPECT_EQ(readAll(logFile()), QString());
}

TEST_F(LoggingTest, TurnedOnNameWritesDebugAndAboveToBothOutputsAndCanBeSilencedAgain) {
    auto logger = Logging::loggerWithID("analytics");
    // Passes the logger itself; turning it off further down uses the name, and both address the
    // same record.
    Logging::shared()->loggingEnabled(*logger, true);

    testing::internal::CaptureStderr();
    // Verbose lies below the debug output level, so it is dropped although the name is on.
    logger->verbose("too chatty {}", 1);
    logger->debug("sent {} hits", 3);
    logger->error("failed: {}", QStringLiteral("time-out"));
    const std::string console = testing::internal::GetCapturedStderr();

    const QString file = readAll(logFile());
    for (const QString& output : {QString::fromStdString(console), file}) {
        EXPECT_FALSE(output.contains(QStringLiteral("too chatty"))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("sent 3 hits"))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("failed: time-out"))) << output.toStdString();
    }
    // The line carries the logger, level, file and line beside the message.
    const QString line = file.split(QLatin1Char('\n')).first();
    // The first line of the file is the debug message, because the verbose one before it left
    // nothing.
    EXPECT_TRUE(line.contains(QStringLiteral("[analytics]"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("[debug]"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("LoggingTest.cpp:"))) << line.toStdString();

    Logging::shared()->loggingEnabled("analytics", false);
    logger->error("after off");
    EXPECT_FALSE(readAll(logFile()).contains(QStringLiteral("after off")));
}

TEST_F(LoggingTest, NameTurnedOnBeforeTheLoggerExistsAndSharedBetweenLoggersOfOneName) {
    // The record of names does not need a logger: one made later under this name finds it already
    // on.
    Logging::shared()->loggingEnabled("early", true);
    auto first = Logging::loggerWithID("early");
    // The flag differs from the first logger's default call, yet both loggers write.
    auto second = Logging::loggerWithID("early", false);
    first->info("from first");
    second->info("from second");
    const QString file = readAll(logFile());
    EXPECT_TRUE(file.contains(QStringLiteral("from first")));
    EXPECT_TRUE(file.contains(QStringLiteral("from second")));

    // One call silences both loggers, because the switch belongs to the name and not to a logger
    // object.
    Logging::shared()->loggingEnabled("early", false);
    EXPECT_FALSE(first->wouldWrite(LogLevel::error));
    EXPECT_FALSE(second->wouldWrite(LogLevel::error));
}

TEST_F(LoggingTest, IsLoggingEnabledFollowsTheRecordAndTheMasterFlag) {
    auto logging = Logging::shared();
    // A name without a record counts as off, the same as one turned off explicitly.
    EXPECT_FALSE(logging->isLoggingEnabled("x"));
    logging->loggingEnabled("x", false);
    EXPECT_FALSE(logging->isLoggingEnabled("x"));
    logging->loggingEnabled("x", true);
    logging->loggingEnabled("y", true);
    EXPECT_TRUE(logging->isLoggingEnabled("x"));

    Logging::setEnabled(false);
    EXPECT_FALSE(logging->isLoggingEnabled("x"));
    EXPECT_FALSE(logging->isLoggingEnabled("y"));
    auto logger = Logging::loggerWithID("x");
    logger->error("while off");
    Logging::setEnabled(true);
    // Both names come back as they were, so the master flag hides the records without changing
    // them.
    EXPECT_TRUE(logging->isLoggingEnabled("x"));
    EXPECT_TRUE(logging->isLoggingEnabled("y"));
    EXPECT_FALSE(readAll(logFile()).contains(QStringLiteral("while off")));
}

TEST_F(LoggingTest, OneConsoleAndOneFileOutputWhateverTheFlag) {
    for (bool flag : {true, false}) {
        auto logger = Logging::loggerWithID("outputs", flag);
        EXPECT_EQ(logger->destinationCount(), 2u);
        EXPECT_EQ(logger->outputLevel(), LogLevel::debug);
    }
}

TEST_F(LoggingTest, WithoutADisplayNameLoggersWriteToTheConsoleOnly) {
    platform::Bundle::setMain(platform::Bundle(std::nullopt, QStringLiteral("test.nameless"), QStringLiteral("1"),
                                               QString()));
    // The set-up is dropped after the bundle changes, so the next one is built without a display
    // name.
    Logging::setShared(nullptr);
    EXPECT_FALSE(Logging::shared()->writeToFileNamed().has_value());
    auto logger = Logging::loggerWithID("console.only");
    EXPECT_EQ(logger->destinationCount(), 1u);
    Logging::shared()->loggingEnabled("console.only", true);
    testing::internal::CaptureStderr();
    logger->info("to the console");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("to the console"), std::string::npos);
    // Neither a file nor a folder may appear when there is no name to call it by.
    EXPECT_TRUE(QDir(stateHome.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(LoggingTest, ASecondLaunchWithinTheSameSecondAppends) {
    const QString path = stateHome.path() + QStringLiteral("/Demo/Demo_2024-03-05 14-07-09.log");
    for (const char* text : {"first launch", "second launch"}) {
        // Two set-ups with the same path stand for two launches, whose stamps are equal when they
        // start in the same second.
        auto launch = std::make_shared<Logging>(path);
        Logging::setShared(launch);
        launch->loggingEnabled("launch", true);
        Logging::loggerWithID("launch")->info("{}", text);
        // Lets go of the first set-up before the second opens the file, which must then add to the
        // text and not truncate it.
        Logging::setShared(nullptr);
    }
    const QString file = readAll(path);
    EXPECT_TRUE(file.contains(QStringLiteral("first launch")));
    EXPECT_TRUE(file.contains(QStringLiteral("second launch")));
}

TEST_F(LoggingTest, UnwritableLogFileFallsBackToTheConsole) {
    const QString blocker = stateHome.path() + QStringLiteral("/blocker");
    QFile(blocker).open(QIODevice::WriteOnly); // a file where the folder should be
    // The path needs a folder where an ordinary file already stands, so opening fails whatever the
    // user's permissions.
    auto logging = std::make_shared<Logging>(blocker + QStringLiteral("/x.log"));
    Logging::setShared(logging);
    testing::internal::CaptureStderr();
    auto logger = Logging::loggerWithID("fallback");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logger->destinationCount(), 1u);
    // No message has been logged, so the report comes from making the logger.
    EXPECT_NE(console.find("cannot write the log file"), std::string::npos);
}

TEST_F(LoggingTest, FilterDescriptionNamesItsLogger) {
    EXPECT_EQ(mbw::NamedLogFilter("analytics").debugDescription(), "Log filter for: analytics");
}

TEST_F(LoggingTest, OutsideTextIsAnArgumentNeverAFormat) {
    auto logger = Logging::loggerWithID("outside");
    Logging::shared()->loggingEnabled("outside", true);
    // Holds both a fmt placeholder and printf ones; as an argument it must come out unchanged.
    const QString title = QStringLiteral("100% {} %s %n");
    logger->info("window title {}", title);
    EXPECT_TRUE(readAll(logFile()).contains(QStringLiteral("window title 100% {} %s %n")));
}

TEST_F(LoggingTest, TheSharedLibraryLoggersCarryTheirNamesAndCanBeReplaced) {
    namespace S = mbw::Shared2;
    // Plain function pointers, so one loop can drive the getter and setter of each library logger.
    struct Row {
        const char* name;
        std::shared_ptr<Logger> (*get)();
        void (*set)(std::shared_ptr<Logger>);
    };
    const Row rows[] = {
        {"general", S::general, S::setGeneral},       {"geometry", S::geometry, S::setGeometry},
        {"bookmarks", S::bookmarks, S::setBookmarks}, {"analytics", S::analytics, S::setAnalytics},
        {"http", S::http, S::setHttp},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto first = row.get();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->identifier(), row.name);
        EXPECT_EQ(row.get(), first) << "made once, then kept";

        // Has a name of its own, so it cannot be mistaken for the logger the library makes.
        const auto replacement = Logging::loggerWithID(std::string("replacement.") + row.name);
        row.set(replacement);
        EXPECT_EQ(row.get(), replacement);

        // Null clears the replacement, and the next call of the getter makes a new logger under
        // the usual name.
        row.set(nullptr);
        const auto remade = row.get();
        ASSERT_TRUE(remade);
        EXPECT_NE(remade, replacement);
        EXPECT_EQ(remade->identifier(), row.name);
    }
}

TEST_F(LoggingTest, TheUnnamedLoggerHasNoFilterAndWritesToBothOutputs) {
    // Belongs to no name, so there is no record to turn on and its messages pass from the start.
    const auto logger = Logging::shared()->defaultLogger();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->identifier(), "");
    EXPECT_EQ(logger->outputLevel(), LogLevel::debug);
    EXPECT_EQ(logger->destinationCount(), 2u);
    EXPECT_EQ(readAll(logFile()), QString()) << "setting it up writes no message";

    testing::internal::CaptureStderr();
    logger->info("unfiltered {}", 1); // no name was turned on
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("unfiltered 1"), std::string::npos);
    EXPECT_TRUE(readAll(logFile()).contains(QStringLiteral("unfiltered 1")));
}

// A thread still logging while the process exits (a device notification arriving as the program quits) finds its
// logger and the logging set-up there after the static destructors have run: the process ends cleanly, wherever its
// exit falls among the thread's lines.
TEST(LoggingAtExit, AThreadLoggingWhileTheProcessExitsEndsCleanly) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A child process is needed because the test is about std::exit, which would end the test
        // program itself.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            mbw::Shared2::general()->debug("made"); // the named logger exists before the exit
            std::atomic<bool> running{false};
            // Detached, so it goes on logging during the exit. The captured flag remains valid
            // because std::exit does not unwind this frame.
            std::thread([&running] {
                running = true;
                for (;;)
                    mbw::Shared2::general()->debug("still logging"); // filtered out: nothing is printed
            }).detach();
            // Waits until the thread really runs; otherwise an early round could exit before it
            // logged anything.
            while (!running)
                std::this_thread::yield();
            // Moves the exit by 100 microseconds per round, from 0 to 1900, so that it falls at
            // different points of the thread's loop.
            std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
            // Runs the static destructors, which _exit would skip, and keeps the child from
            // returning into the test runner.
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A crash in the thread during the exit shows up here as an end by signal instead of a
        // normal exit with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exited with status")
            << " " << (WIFEXITED(status) ? WEXITSTATUS(status) : 0);
    }
}
