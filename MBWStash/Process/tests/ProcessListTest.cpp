#include "MBWStash/Process/ProcessList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using mbw::stash::getAllPIDsForProcessName;

namespace {

// A copy of sleep under a name no other program has (this test's pid in it), in a folder of the test's own, so a
// lookup by name finds exactly the processes the test started, whatever else runs on the machine.
class OwnSleeper {
public:
    OwnSleeper() {
        std::string pattern = (std::filesystem::temp_directory_path() / "process-list-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder_ = pattern;
        name_ = "plsleep" + std::to_string(::getpid()); // at most 14 characters: the kernel keeps 15
        std::error_code error;
        std::filesystem::copy_file("/bin/sleep", folder_ / name_, error);
        if (error)
            name_.clear();
    }
    ~OwnSleeper() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    OwnSleeper(const OwnSleeper&) = delete;
    OwnSleeper& operator=(const OwnSleeper&) = delete;

    const std::string& name() const { return name_; }

    pid_t start() {
        std::string program = (folder_ / name_).string();
        char seconds[] = "300";
        char* argv[] = {program.data(), seconds, nullptr};
        pid_t pid = -1;
        if (name_.empty() || posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            return -1;
        pids_.push_back(pid);
        return pid;
    }

    // The spawner may return before the kernel renames the child at exec, so a list taken at once can still see
    // the child under the parent's name.
    bool waitUntilNamed(pid_t pid) const {
        const std::string path = "/proc/" + std::to_string(pid) + "/comm";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(path);
            std::string command;
            if (std::getline(file, command) && command == name_)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::filesystem::path folder_;
    std::string name_;
    std::vector<pid_t> pids_;
};

} // namespace

TEST(ProcessList, FindsProcessesByNameAndSaysWhenTheyDoNotFit) {
    OwnSleeper sleepers;
    ASSERT_FALSE(sleepers.name().empty()) << "could not copy /bin/sleep into a temporary folder";
    const char* name = sleepers.name().c_str();
    const pid_t first = sleepers.start();
    const pid_t second = sleepers.start();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(sleepers.waitUntilNamed(first)) << "process " << first << " never ran as " << name;
    ASSERT_TRUE(sleepers.waitUntilNamed(second)) << "process " << second << " never ran as " << name;

    pid_t pids[8];
    std::size_t count = 0;
    int error = -1;
    EXPECT_EQ(getAllPIDsForProcessName(name, pids, 8, &count, &error), 0);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(count, 2u);
    EXPECT_NE(std::find(pids, pids + count, first), pids + count);
    EXPECT_NE(std::find(pids, pids + count, second), pids + count);
    // Exactly as many as fit is no overflow.
    EXPECT_EQ(getAllPIDsForProcessName(name, pids, 2, &count), 0);
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(getAllPIDsForProcessName(name, pids, 1, &count), -5);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(pids[0] == first || pids[0] == second);
    EXPECT_EQ(getAllPIDsForProcessName("no-such-process-name", pids, 8, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(getAllPIDsForProcessName(nullptr, pids, 8, &count), -2);
    EXPECT_EQ(getAllPIDsForProcessName(name, pids, 0, &count), -2);
}
