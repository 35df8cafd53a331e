#pragma once
// A program a test starts: spawned, not forked (a fork of the threaded test is what ThreadSanitizer cannot follow).
// Its standard output comes to the test through a pipe; it is killed and waited for at the end.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

class Spawned {
public:
    Spawned() = default;
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() { end(); }

    // `environment`: entries that replace or add to this process's own. Standard error goes to `errorFile` when one
    // is given, and standard output too with `outputToErrorFile` (for a program that writes its complaints there).
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}, const std::string& errorFile = {},
               bool outputToErrorFile = false) {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            bool replaced = false;
            for (const auto& mine : environment)
                replaced = replaced || text.substr(0, text.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
            if (!replaced)
                entries.push_back(text);
        }
        entries.insert(entries.end(), environment.begin(), environment.end());
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        if (!errorFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (outputToErrorFile)
                posix_spawn_file_actions_adddup2(&actions, 2, 1);
        }
        const int error = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (error != 0) {
            ::close(ends[0]);
            pid_ = -1;
            return false;
        }
        output_ = ends[0];
        return true;
    }

    // The next line of its standard output, without the line end; empty when none comes within `seconds`.
    std::string readLine(int seconds) {
        std::string line;
        char c = 0;
        while (output_ >= 0) {
            pollfd entry{.fd = output_, .events = POLLIN, .revents = 0};
            if (::poll(&entry, 1, seconds * 1000) != 1 || ::read(output_, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    pid_t pid() const { return pid_; }

    void end(int signal = SIGKILL) {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (output_ >= 0)
            ::close(output_);
        output_ = -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// A process that has ended and been reaped: its pid names no process now (unless used again, which its start time
// tells apart). -1 when it could not be started.
inline pid_t endedProcess() {
    pid_t pid = -1;
    char program[] = "true";
    char* argv[] = {program, nullptr};
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0)
        return -1;
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Runs a program to its end with no input and its output dropped: its exit status, or -1 when it did not start or
// did not exit (killed by a signal).
inline int runQuietly(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testing_support
