#include "MBWStash/Process/ProcessList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using mbw::stash::getAllPIDsForProcessName;

namespace {
pid_t spawnSleeper() {
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    pid_t pid = -1;
    return posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The spawner may return before the kernel renames the child at exec, so a
// list taken at once can still see the child under the parent's name.
bool waitUntilNamed(pid_t pid, const std::string& name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::ifstream file(path);
        std::string command;
        if (std::getline(file, command) && command == name)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
} // namespace

TEST(ProcessList, FindsProcessesByNameAndSaysWhenTheyDoNotFit) {
    const pid_t first = spawnSleeper();
    const pid_t second = spawnSleeper();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitUntilNamed(first, "sleep"));
    ASSERT_TRUE(waitUntilNamed(second, "sleep"));
    pid_t pids[8];
    std::size_t count = 0;
    int error = -1;
    EXPECT_EQ(getAllPIDsForProcessName("sleep", pids, 8, &count, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_GE(count, 2u);
    EXPECT_NE(std::find(pids, pids + count, first), pids + count);

    EXPECT_EQ(getAllPIDsForProcessName("sleep", pids, 1, &count), -5);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(getAllPIDsForProcessName("no-such-process-name", pids, 8, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(getAllPIDsForProcessName(nullptr, pids, 8, &count), -2);
    EXPECT_EQ(getAllPIDsForProcessName("sleep", pids, 0, &count), -2);

    for (const pid_t pid : {first, second}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
