#include "MBWVideo2/Logging/V2Logging.h"

#include "testing/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using mbw::Logger;
using mbw::Logging;
using mbw::V2Logging;

namespace {

// A fresh set-up without a log file for each test.
class V2LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    void TearDown() override { Logging::setShared(nullptr); }
};

using Getter = std::shared_ptr<Logger> (*)();

} // namespace

TEST_F(V2LoggingTest, EveryChannelHasItsIdentifierInDeclarationOrder) {
    const std::vector<Getter> getters{
        V2Logging::monitoring,  V2Logging::rendering,    V2Logging::state,       V2Logging::undo,
        V2Logging::capture,     V2Logging::windowCapture, V2Logging::windowDiscovery, V2Logging::windowFiltering,
        V2Logging::appCapturer, V2Logging::cgImageSink,  V2Logging::avfCapture,  V2Logging::layers,
        V2Logging::layerSync,   V2Logging::layerCache,   V2Logging::mapping,     V2Logging::video,
        V2Logging::permissions, V2Logging::movieWriting, V2Logging::scenes,      V2Logging::highlighting};
    const auto& identifiers = V2Logging::channelIdentifiers();
    ASSERT_EQ(getters.size(), 20u);
    ASSERT_EQ(identifiers.size(), 20u);
    for (std::size_t i = 0; i < getters.size(); ++i)
        EXPECT_EQ(getters[i]()->identifier(), identifiers[i]) << i;
    EXPECT_EQ(V2Logging::avfCapture()->identifier(), "avfSessionCapture");
    EXPECT_EQ(std::set<std::string>(identifiers.begin(), identifiers.end()).size(), 20u);
}

TEST_F(V2LoggingTest, ReadsGiveTheSameLoggerAndAssignmentReplacesIt) {
    const auto first = V2Logging::layers();
    EXPECT_EQ(V2Logging::layers(), first);
    auto replacement = std::make_shared<Logger>("replacement");
    V2Logging::setLayers(replacement);
    EXPECT_EQ(V2Logging::layers(), replacement);
    V2Logging::setLayers(nullptr);
    const auto fresh = V2Logging::layers();
    EXPECT_NE(fresh, replacement);
    EXPECT_EQ(fresh->identifier(), "layers");
}

TEST_F(V2LoggingTest, ConcurrentFirstReadsAgreeOnOneLogger) {
    V2Logging::setHighlighting(nullptr);
    std::vector<std::shared_ptr<Logger>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = V2Logging::highlighting(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& logger : seen)
        EXPECT_EQ(logger, seen.front());
}

TEST_F(V2LoggingTest, AChannelWritesOnlyOnceEnabled) {
    auto sink = std::make_shared<testing_support::CapturingLogSink>();
    V2Logging::setScenes(nullptr);
    auto logger = V2Logging::scenes();
    logger->addDestination(sink);
    logger->info("before {}", 1);
    EXPECT_TRUE(sink->lines().empty());
    Logging::shared()->loggingEnabled("scenes", true);
    logger->info("after {}", 2);
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_NE(sink->lines()[0].text.find("after 2"), std::string::npos);
    // Verbose lines stay below the channel's output level.
    logger->verbose("too chatty");
    EXPECT_EQ(sink->lines().size(), 1u);
    V2Logging::setScenes(nullptr);
}

TEST(LoggableURL, KeepsNoUserInfoQueryOrFragment) {
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"https://user:secret@example.com:8443/a/b.pdf?token=abc#page=2", "https://example.com:8443/a/b.pdf"},
        {"http://example.com/watch?v=1", "http://example.com/watch"},
        {"file:///home/me/movie.mov", "file:///home/me/movie.mov"},
        {"file:///home/me/movie.mov?x=1", "file:///home/me/movie.mov"},
        {"https://token@example.com/", "https://example.com/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mbw::loggableURL(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.logged)) << c.url;
    EXPECT_EQ(mbw::loggableURL(QUrl()), QStringLiteral("<invalid URL>"));
}
