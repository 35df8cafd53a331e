#include "MBWShared2/Logging/Logging.h"

#include "Platform/Foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using mbw::Logger;
using mbw::Logging;
using mbw::LogLevel;

namespace {

unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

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
        ASSERT_TRUE(stateHome.isValid());
        previousState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", stateHome.path().toUtf8());
        previousBundle.emplace(platform::Bundle::main());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Demo"), QStringLiteral("test.demo"),
                                                   QStringLiteral("1"), QString()));
        Logging::setShared(nullptr);
        Logging::setEnabled(true);
    }
    void TearDown() override {
        Logging::setShared(nullptr);
        Logging::setEnabled(true);
        platform::Bundle::setMain(*previousBundle);
        qputenv("XDG_STATE_HOME", previousState);
    }

    QString logFile() const { return Logging::shared()->writeToFileNamed().value_or(QString()); }

    QTemporaryDir stateHome;
    QByteArray previousState;
    std::optional<platform::Bundle> previousBundle;
};

} // namespace

TEST_F(LoggingTest, LogFileIsNamedAfterTheDisplayNameAndStartTimeInThePrivateLogsFolder) {
    const QDateTime before = QDateTime::currentDateTime();
    const QString path = logFile();
    const QDateTime after = QDateTime::currentDateTime();

    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), stateHome.path() + QStringLiteral("/Demo"));
    const QString stamp = info.fileName().mid(5, 19);
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("Demo_")));
    EXPECT_TRUE(info.fileName().endsWith(QStringLiteral(".log")));
    const QDateTime written = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    ASSERT_TRUE(written.isValid()) << stamp.toStdString();
    EXPECT_GE(written.toSecsSinceEpoch(), before.toSecsSinceEpoch());
    EXPECT_LE(written.toSecsSinceEpoch(), after.toSecsSinceEpoch());

    // The file appears with the first logger, readable by the user alone, in a folder only the user can enter.
    auto logger = Logging::loggerWithID("files");
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
    EXPECT_EQ(modeOf(info.absolutePath()) & 0077, 0u);
}

TEST_F(LoggingTest, FileNameTable) {
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9));
    struct Row {
        std::optional<QString> displayName;
        std::optional<QString> expectedFileName;
    };
    const Row rows[] = {
        {QStringLiteral("Demo"), QStringLiteral("Demo_2024-03-05 14-07-09.log")},
        {QStringLiteral("Ovelta Vidmixer"), QStringLiteral("Ovelta Vidmixer_2024-03-05 14-07-09.log")},
        {QStringLiteral("a/b"), QStringLiteral("a-b_2024-03-05 14-07-09.log")},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto path = Logging::logFilePathFor(row.displayName, at);
        ASSERT_EQ(path.has_value(), row.expectedFileName.has_value());
        if (path) {
            EXPECT_EQ(QFileInfo(*path).fileName(), *row.expectedFileName);
        }
    }
}

TEST_F(LoggingTest, ANameNeverTurnedOnWritesNothingAnywhere) {
    auto logger = Logging::loggerWithID("silent");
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
    Logging::shared()->loggingEnabled(*logger, true);

    testing::internal::CaptureStderr();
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
    EXPECT_TRUE(line.contains(QStringLiteral("[analytics]"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("[debug]"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("LoggingTest.cpp:"))) << line.toStdString();

    Logging::shared()->loggingEnabled("analytics", false);
    logger->error("after off");
    EXPECT_FALSE(readAll(logFile()).contains(QStringLiteral("after off")));
}

TEST_F(LoggingTest, NameTurnedOnBeforeTheLoggerExistsAndSharedBetweenLoggersOfOneName) {
    Logging::shared()->loggingEnabled("early", true);
    auto first = Logging::loggerWithID("early");
    auto second = Logging::loggerWithID("early", false);
    first->info("from first");
    second->info("from second");
    const QString file = readAll(logFile());
    EXPECT_TRUE(file.contains(QStringLiteral("from first")));
    EXPECT_TRUE(file.contains(QStringLiteral("from second")));

    Logging::shared()->loggingEnabled("early", false);
    EXPECT_FALSE(first->wouldWrite(LogLevel::error));
    EXPECT_FALSE(second->wouldWrite(LogLevel::error));
}

TEST_F(LoggingTest, IsLoggingEnabledFollowsTheRecordAndTheMasterFlag) {
    auto logging = Logging::shared();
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
    Logging::setShared(nullptr);
    EXPECT_FALSE(Logging::shared()->writeToFileNamed().has_value());
    auto logger = Logging::loggerWithID("console.only");
    EXPECT_EQ(logger->destinationCount(), 1u);
    Logging::shared()->loggingEnabled("console.only", true);
    testing::internal::CaptureStderr();
    logger->info("to the console");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("to the console"), std::string::npos);
    EXPECT_TRUE(QDir(stateHome.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(LoggingTest, ASecondLaunchWithinTheSameSecondAppends) {
    const QString path = stateHome.path() + QStringLiteral("/Demo/Demo_2024-03-05 14-07-09.log");
    for (const char* text : {"first launch", "second launch"}) {
        auto launch = std::make_shared<Logging>(path);
        Logging::setShared(launch);
        launch->loggingEnabled("launch", true);
        Logging::loggerWithID("launch")->info("{}", text);
        Logging::setShared(nullptr);
    }
    const QString file = readAll(path);
    EXPECT_TRUE(file.contains(QStringLiteral("first launch")));
    EXPECT_TRUE(file.contains(QStringLiteral("second launch")));
}

TEST_F(LoggingTest, UnwritableLogFileFallsBackToTheConsole) {
    const QString blocker = stateHome.path() + QStringLiteral("/blocker");
    QFile(blocker).open(QIODevice::WriteOnly); // a file where the folder should be
    auto logging = std::make_shared<Logging>(blocker + QStringLiteral("/x.log"));
    Logging::setShared(logging);
    testing::internal::CaptureStderr();
    auto logger = Logging::loggerWithID("fallback");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logger->destinationCount(), 1u);
    EXPECT_NE(console.find("cannot write the log file"), std::string::npos);
}

TEST_F(LoggingTest, FilterDescriptionNamesItsLogger) {
    EXPECT_EQ(mbw::NamedLogFilter("analytics").debugDescription(), "Log filter for: analytics");
}

TEST_F(LoggingTest, OutsideTextIsAnArgumentNeverAFormat) {
    auto logger = Logging::loggerWithID("outside");
    Logging::shared()->loggingEnabled("outside", true);
    const QString title = QStringLiteral("100% {} %s %n");
    logger->info("window title {}", title);
    EXPECT_TRUE(readAll(logFile()).contains(QStringLiteral("window title 100% {} %s %n")));
}
