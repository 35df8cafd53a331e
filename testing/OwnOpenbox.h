#pragma once
// openbox on a test program's own X server (DISPLAY, set by TwoMonitorDisplay or OwnDisplay), optionally with a
// configuration of the test's own, ready once it handles events as they come (as scripts/test-services waits for
// it). Needs xprop and xev (scripts/setup installs them). The window manager ends with the Spawned object.
//
//   testing_support::TwoMonitorDisplay display;      // or OwnDisplay
//   testing_support::Spawned windowManager;
//   if (!testing_support::startOpenbox(windowManager)) ...

#include "testing/SpawnedProgram.h"

#include <QRect>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

// False when openbox did not start or did not come up within 15 s.
inline bool startOpenbox(Spawned& openbox, const std::string& configFile = {}) {
    std::vector<std::string> arguments{"--sm-disable"};
    if (!configFile.empty()) {
        arguments.push_back("--config-file");
        arguments.push_back(configFile);
    }
    if (!openbox.start("openbox", arguments, {}, "/dev/null"))
        return false;
    // openbox names itself on the root window before it handles events: one that comes meanwhile (a test's first
    // window mapped) waits unseen. A probe window, mapped and nudged with root property changes until openbox
    // manages it, shows that it handles them as they come; the next client must not get the probe's ids.
    Spawned ready;
    ready.start("bash", {"-c", R"(
wait_for() { for _ in $(seq 150); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
clients() { c=$(xprop -root _NET_CLIENT_LIST) && [[ $c == *0x* ]]; }
nudged_clients() { xprop -root -f _VIDMIXER_NUDGE 8s -set _VIDMIXER_NUDGE 1 && clients; }
no_clients() { c=$(xprop -root _NET_CLIENT_LIST) && [[ $c != *0x* ]]; }
wait_for xprop -root _NET_SUPPORTING_WM_CHECK || exit 1
xev -geometry 1x1+0+0 >/dev/null 2>&1 & probe=$!
wait_for nudged_clients || exit 1
kill $probe; wait $probe
xprop -root -remove _VIDMIXER_NUDGE
wait_for no_clients || exit 1
echo ready)"});
    return ready.readLine(60) == "ready";
}

// An X server of a test program's own, one 1920x1080 screen; sets DISPLAY to it, stops it when it goes.
class OwnDisplay {
public:
    static constexpr QRect kScreen{0, 0, 1920, 1080};

    OwnDisplay() {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        const std::string fd = std::to_string(pipeFds[1]);
        std::vector<std::string> words{"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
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
            return;
        }
        std::string number;
        for (;;) {
            pollfd p{pipeFds[0], POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, 15000) <= 0 || ::read(pipeFds[0], &c, 1) <= 0 || c == '\n')
                break;
            number.push_back(c);
        }
        ::close(pipeFds[0]);
        if (number.empty())
            return;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ok_ = true;
    }
    ~OwnDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    bool ok() const { return ok_; }

private:
    pid_t pid_ = 0;
    bool ok_ = false;
};

} // namespace testing_support
