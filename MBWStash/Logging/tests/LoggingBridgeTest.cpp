/*
 * Checks how category bits and levels choose a logger and which messages reach an output. The
 * fixture gives each test new user defaults and a new shared Logging, while the bridged loggers
 * and their capturing sink carry over and are reset by level and content. A test that expects text
 * therefore enables the name first. The two tests without the fixture cover the pure mapping
 * functions and the sharing of one logger between threads.
 */
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/Foundation/UserDefaults.h"
#include "testing/CapturingLogSink.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace mbw;
using namespace mbw::stash;
using testing_support::CapturingLogSink;

namespace {

// Bridged loggers live for the process: one capturing output serves every test, cleared before each.
std::shared_ptr<CapturingLogSink> sink() {
    static auto shared = std::make_shared<CapturingLogSink>();
    return shared;
}

class LoggingBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The defaults live in a file in this test's own temporary folder, so stored levels and
        // switches do not carry over to the next test.
        platform::UserDefaults::setStandard(std::make_shared<platform::UserDefaults>(folder_.filePath("d.conf")));
        Logging::setShared(std::make_shared<Logging>(std::nullopt));
        // The loggers outlive the fixture object, so the flag is static too: the sink is attached
        // in the first SetUp() only.
        static bool attached = false;
        if (!attached) {
            for (const auto& [bit, name] : LoggingBridge::categoryMap())
                LoggingBridge::loggerForOldCategory(bit)->addDestination(sink());
            Stash::app()->addDestination(sink());
            attached = true;
        }
        // A test may leave the cached loggers at a lower level; 5 lets all five levels through
        // again. The sink is cleared last, so each test starts with no captured lines.
        LoggingBridge::setAllLoggersToLevel(5);
        sink()->clear();
    }
    // folder_ is destroyed after TearDown(), so the defaults are detached while their folder still
    // exists.
    void TearDown() override {
        Logging::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& line : sink()->lines())
            out.push_back(line.text);
        return out;
    }

    QTemporaryDir folder_;
};

} // namespace

// 33554432 is bit 25, 4398046511104 is bit 42 and 1048576 is bit 20. In 1048576 | 2 the lower bit,
// 2, decides; in 5 the debug bit wins although 1 is lower.
TEST(LoggingBridgeNames, CategoriesNameTheirLoggerByTheDebugBitFirstThenTheLowestBit) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {1, "kLoggingAudio"},       {5, "kLoggingDebug"},          {3, "kLoggingAudio"},
        {8, "app"},                 {0, "app"},                    {33554432, "kLoggingAVFAudio"},
        {4398046511104, "kLoggingAppAudioCapture"}, {1048576 | 2, "kLoggingVideo"},
    };
    for (const auto& [category, name] : cases)
        EXPECT_EQ(LoggingBridge::loggerNameForOldCategory(category), name) << category;
    EXPECT_EQ(optionSetElements(0b1010), (std::vector<std::uint64_t>{2, 8}));
}

TEST_F(LoggingBridgeTest, AMessageIsWrittenOnItsCategoryOnceTheNameIsOnAndTheLevelAllowsIt) {
    MBW_APP_LOG_WITH(OldLogCategory::kAudio, 2, "before %d", 1);
    EXPECT_TRUE(texts().empty()) << "the name is off";

    LoggingBridge::enableCategory(OldLogCategory::kAudio);
    MBW_APP_LOG_WITH(OldLogCategory::kAudio, 2, "warned %d", 2);
    MBW_APP_LOG_WITH(OldLogCategory::kAudio, 6, "no level %d", 3);
    MBW_APP_LOG_WITH(OldLogCategory::kAudio, 0, "no level %d", 4);
    // An ASSERT, because the next line reads the first captured line and must not run when there
    // is none.
    ASSERT_EQ(texts(), (std::vector<std::string>{"warned 2"}));
    EXPECT_EQ(sink()->lines()[0].level, spdlog::level::warn);
}

TEST_F(LoggingBridgeTest, OutsideTextGoesInAsAnArgumentAndIsNeverReadAsAFormat) {
    LoggingBridge::enableCategory(OldLogCategory::kAudio);
    // MBW_APP_LOG writes on "app", which has no category bit of its own, so it is switched on by
    // name.
    Logging::shared()->loggingEnabled("app", true);
    // Read as a format, %s and %n would take arguments that were never passed. The expected texts
    // contain these characters unchanged.
    const char* deviceName = "Mic %s%n%x 100%";
    MBW_APP_LOG_WITH(OldLogCategory::kAudio, 1, "Device %s failed, error: %d", deviceName, -50);
    MBW_APP_LOG(1, "Device %s", deviceName);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Device Mic %s%n%x 100% failed, error: -50", "Device Mic %s%n%x 100%"}));
}

TEST_F(LoggingBridgeTest, TheStoredLevelSetsEveryCategoryLoggerAndItsAbsenceSilencesThem) {
    struct Case {
        std::optional<long long> stored;
        LogLevel expected;
    };
    // -2 and 6 lie outside 1 to 5 and must silence the loggers just as a missing value does.
    const Case cases[] = {
        {3, LogLevel::info}, {1, LogLevel::error}, {5, LogLevel::debug}, {4, LogLevel::verbose},
        {std::nullopt, LogLevel::none}, {-2, LogLevel::none}, {6, LogLevel::none},
    };
    for (const auto& c : cases) {
        // -999 only labels the absent case in failure output; it is never stored.
        SCOPED_TRACE(c.stored.value_or(-999));
        // The cases share one set of defaults, so the absent case has to remove the key, or it
        // would read the 4 stored by the case before.
        auto defaults = platform::UserDefaults::standard();
        if (c.stored)
            defaults->setValue("applicationLoggingLevel", qint64(*c.stored));
        else
            defaults->removeObject("applicationLoggingLevel");
        LoggingBridge::setup();
        for (const auto& [bit, name] : LoggingBridge::categoryMap())
            EXPECT_EQ(LoggingBridge::loggerForOldCategory(bit)->outputLevel(), c.expected) << name;
    }
    // "app" is not a category logger: setup leaves it alone.
    EXPECT_NE(Stash::app()->outputLevel(), LogLevel::none);
}

TEST_F(LoggingBridgeTest, AtInfoVerboseAndDebugMessagesAreDropped) {
    platform::UserDefaults::standard()->setValue("applicationLoggingLevel", qint64(3));
    LoggingBridge::setup();
    LoggingBridge::enableCategory(OldLogCategory::kVideo);
    // The level may vary at run time; only the format has to be a literal. Levels 4 and 5 map to
    // verbose and debug, which an output level of info drops.
    for (unsigned level = 1; level <= 5; ++level)
        MBW_APP_LOG_WITH(OldLogCategory::kVideo, level, "level %u", level);
    EXPECT_EQ(texts(), (std::vector<std::string>{"level 1", "level 2", "level 3"}));
}

TEST_F(LoggingBridgeTest, EnablingACategoryTurnsOnItsNameAndDefaultsChangesAreFollowed) {
    LoggingBridge::enableCategory(OldLogCategory::kAppAudioCapture);
    EXPECT_TRUE(Logging::shared()->isLoggingEnabled("kLoggingAppAudioCapture"));
    LoggingBridge::disableCategory(OldLogCategory::kAppAudioCapture);
    EXPECT_FALSE(Logging::shared()->isLoggingEnabled("kLoggingAppAudioCapture"));

    auto defaults = platform::UserDefaults::standard();
    // Stored first, then announced: defaultsKeyChanged() receives just the key and reads the value
    // itself.
    defaults->setValue("kLoggingVideo", true);
    LoggingBridge::defaultsKeyChanged("kLoggingVideo");
    EXPECT_TRUE(Logging::shared()->isLoggingEnabled("kLoggingVideo"));
    defaults->setValue("applicationLoggingLevel", qint64(1));
    LoggingBridge::defaultsKeyChanged("applicationLoggingLevel");
    // video() returns the cached category logger, so the new level is visible through it.
    EXPECT_EQ(StashLogging::video()->outputLevel(), LogLevel::error);
    LoggingBridge::defaultsKeyChanged("somethingElse");
}

TEST(LoggingBridgeThreads, ThreadsFirstLoggingOnOneCategoryShareOneLogger) {
    constexpr std::uint64_t kUnusedYet = OldLogCategory::kDeallocDebugging;
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<Logger*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            MBW_APP_LOG_WITH(kUnusedYet, 5, "thread %d", i);
            seen[i] = LoggingBridge::loggerForOldCategory(kUnusedYet).get();
        });
    for (auto& thread : threads)
        thread.join();
    // The cache keeps the loggers alive, so an address cannot be reused and equal pointers mean
    // the same logger. A second logger made by one thread would raise the count to 2.
    EXPECT_EQ(std::set<Logger*>(seen.begin(), seen.end()).size(), 1u);
}
