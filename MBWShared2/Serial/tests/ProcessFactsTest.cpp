/*
 * Checks the process-wide facts: the outline radius and when it changes, the fixed release
 * answers, the test-runner variable, and the machine's memory. The first two kinds of state
 * outlive a single call, so the order of steps inside a test matters, and the environment is put
 * back as it was found.
 */
#include "MBWShared2/Serial/MachineFacts.h"
#include "MBWShared2/Serial/OSConstants.h"
#include "MBWShared2/Serial/ProcessInfoFacts.h"
#include "MBWShared2/Serial/TestUtils.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace mbw {
namespace {

// One test, so the order of the reads is this test's and not the runner's.
TEST(OSConstants, TheWindowRadiusChangesOnTheFirstReadOfShared) {
    // Holds only if nothing earlier in this process has called shared().
    EXPECT_EQ(OSConstants::Highlighting::windowRadius(), 5.0);
    const OSConstants& first = OSConstants::shared();
    EXPECT_EQ(OSConstants::Highlighting::windowRadius(), 10.0);

    // A radius set by hand must survive the next shared() call, because the constants are built
    // once and the constructor does not run again.
    OSConstants::Highlighting::setWindowRadius(7.0);
    EXPECT_EQ(&OSConstants::shared(), &first);
    EXPECT_EQ(OSConstants::Highlighting::windowRadius(), 7.0);
}

TEST(ProcessInfoFacts, AnswersAsTheNewestRelease) {
    EXPECT_TRUE(ProcessInfoFacts::isBigSurOrLater());
    EXPECT_FALSE(ProcessInfoFacts::isCatalina());
}

TEST(TestUtils, TheVariableCountsWhateverItsValue) {
    // Presence is saved apart from the value, since qgetenv gives an empty array both for an unset
    // variable and for one set to nothing.
    const bool had = qEnvironmentVariableIsSet(TestUtils::kRunningInTestVariable);
    const QByteArray old = qgetenv(TestUtils::kRunningInTestVariable);

    qputenv(TestUtils::kRunningInTestVariable, "");
    EXPECT_TRUE(TestUtils::runningInTest());
    qputenv(TestUtils::kRunningInTestVariable, "0");
    EXPECT_TRUE(TestUtils::runningInTest());
    qunsetenv(TestUtils::kRunningInTestVariable);
    EXPECT_FALSE(TestUtils::runningInTest());

    // The variable is unset at this point, which is already right if it was missing at the start.
    if (had)
        qputenv(TestUtils::kRunningInTestVariable, old);
}

TEST(MachineFacts, MemoryIsInBytes) {
    QFile meminfo("/proc/meminfo");
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    // The multiline option lets ^ and $ match at each line of the file and not just at its two
    // ends.
    const QRegularExpression total(QStringLiteral("^MemTotal:\\s+(\\d+) kB$"),
                                   QRegularExpression::MultilineOption);
    const auto match = total.match(QString::fromLatin1(meminfo.readAll()));
    ASSERT_TRUE(match.hasMatch());

    const MachineFacts facts = MachineFacts::current();
    // The kernel's "kB" here means 1024 bytes, so a line of 2048 kB stands for 2097152 bytes.
    EXPECT_EQ(facts.physicalMemory, match.captured(1).toULongLong() * 1024);
    EXPECT_GE(facts.processorCount, 1);
    EXPECT_FALSE(facts.productName.isEmpty());
    EXPECT_FALSE(facts.kernelVersion.isEmpty());
    EXPECT_FALSE(facts.cpuArchitecture.isEmpty());
}

} // namespace
} // namespace mbw
