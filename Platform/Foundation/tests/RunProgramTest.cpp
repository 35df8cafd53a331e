/*
 * Runs real programs through runProgram() and checks what the result says of their start, exit
 * status, output and deadline. A table of short commands covers the ordinary outcomes, each as a
 * test of its own. Separate tests cover a program that outlives its deadline, large output on both
 * streams, the signal mask the child receives, and calls from several threads at once.
 */
#include "Platform/Foundation/RunProgram.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <thread>

using platform::runProgram;
using namespace std::chrono_literals;

namespace {

struct Case {
    const char* name;
    QString program;
    QStringList arguments;
    bool started;
    // Absent both when the program never started and when a signal ended it; the started field
    // tells the two apart.
    std::optional<int> exitCode;
    QByteArray out;
    QByteArray err;
};

class RunProgramCases : public ::testing::TestWithParam<Case> {};

TEST_P(RunProgramCases, GathersOutputAndStatus) {
    const Case& c = GetParam();
    const platform::ProgramResult result = runProgram(c.program, c.arguments, 60s);
    EXPECT_EQ(result.started, c.started) << result.errorText.toStdString();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, c.out);
    EXPECT_EQ(result.standardError, c.err);
    // A program that could not be started has no status or output to explain itself, so the error
    // text must say something.
    if (!c.started) {
        EXPECT_FALSE(result.errorText.isEmpty());
    }
}

// The printf row shows how words are kept: its format "%s|" is reused for each of the three
// remaining arguments, giving "a b|$(id)|;|". Had a shell seen them, "a b" would have split and
// "$(id)" would have been run.
INSTANTIATE_TEST_SUITE_P(
    Programs, RunProgramCases,
    ::testing::Values(
        Case{"Success", "sh", {"-c", "printf out; printf err >&2"}, true, 0, "out", "err"},
        Case{"ExitStatus", "sh", {"-c", "exit 3"}, true, 3, "", ""},
        // An argument is one word whatever it holds: nothing goes through a shell.
        Case{"ArgumentsStayWords", "printf", {"%s|", "a b", "$(id)", ";"}, true, 0, "a b|$(id)|;|", ""},
        Case{"InputIsEmpty", "cat", {}, true, 0, "", ""},
        Case{"KilledBySignal", "sh", {"-c", "kill -9 $$"}, true, std::nullopt, "", ""},
        Case{"Missing", "no-such-program-here", {}, false, std::nullopt, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunProgram, KillsAProgramPastItsDeadline) {
    const auto start = std::chrono::steady_clock::now();
    const platform::ProgramResult result = runProgram("sleep", {"600"}, 300ms);
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    // A program killed at its deadline counts as started and timed out, but has no exit code.
    EXPECT_FALSE(result.exitCode);
    // Far from the program's own end, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST(RunProgram, ReadsBothStreamsWithoutBlocking) {
    // More than a pipe holds on each stream, written interleaved: reading one to its end first would deadlock.
    const platform::ProgramResult result =
        runProgram("sh", {"-c", "i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; "
                                "i=$((i+1)); done"},
                   30s);
    EXPECT_EQ(result.exitCode, 0);
    // Sixteen rounds of 65536 bytes make 1048576 on each stream, and all of it must arrive.
    EXPECT_EQ(result.standardOutput.size(), 16 * 65536);
    EXPECT_EQ(result.standardError.size(), 16 * 65536);
}

TEST(RunProgram, ChildDoesNotInheritBlockedSignals) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t before;
    // Blocks SIGTERM in this thread alone. A blocked mask passes through fork and exec, so without
    // a reset the child would show bit 14 set (SIGTERM is signal 15), that is 0000000000004000.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    // The child's own mask, from /proc: no signal blocked.
    const platform::ProgramResult result = runProgram("sh", {"-c", "grep SigBlk /proc/self/status"}, 60s);
    // The old mask is put back before the check, so that later tests in this thread run with the
    // mask they expect.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(result.standardOutput.trimmed(), "SigBlk:\t0000000000000000");
}

TEST(RunProgram, RunsFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> good = 0;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run; the counter is shared, hence atomic.
        threads.emplace_back([i, &good] {
            const auto result = runProgram("sh", {"-c", QString("echo %1").arg(i)}, 60s);
            // Each thread expects its own number back, for example "3\n" for index 3, so output
            // mixed up between concurrent runs would be noticed.
            if (result.exitCode == 0 && result.standardOutput == QByteArray::number(i) + "\n")
                ++good;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, 8);
}

} // namespace
