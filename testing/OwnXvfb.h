#pragma once
// An Xvfb of a test program's own: started with the screen asked for, DISPLAY set to it once it listens, stopped
// when the object goes. Make it in main() before the QApplication, which then connects to it.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

class OwnXvfb {
public:
    // `screen` as Xvfb's "-screen 0" takes it ("1920x1080x24"); `extra`, further arguments of Xvfb.
    explicit OwnXvfb(const std::string& screen, const std::vector<std::string>& extra = {}) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            error_ = "pipe";
            return;
        }
        // -noreset: with no client left (between a start script's xprop calls) the server would start over, which
        // takes it about a second and refuses a client that connects meanwhile.
        std::vector<std::string> words{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screen,
                                       "-nolisten", "tcp", "-noreset"};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            pid_ = 0;
            error_ = "cannot start Xvfb";
            return;
        }
        const std::string number = readLine(pipeFds[0]);
        ::close(pipeFds[0]);
        if (number.empty()) {
            error_ = "Xvfb gave no display number";
            return;
        }
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
    }
    ~OwnXvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

private:
    // The display number Xvfb writes once it listens (well under a second here, many times that on a loaded
    // machine); empty after 60 s without one.
    static std::string readLine(int fd) {
        std::string line;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                return {};
            char c = 0;
            if (::read(fd, &c, 1) <= 0)
                return {};
            if (c == '\n')
                return line;
            line.push_back(c);
        }
    }

    pid_t pid_ = 0;
    std::string error_;
    std::string display_;
};

} // namespace testing_support
