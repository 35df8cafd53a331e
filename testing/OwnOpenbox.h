#pragma once
// openbox on a test program's own X server (DISPLAY, set by TwoMonitorDisplay or OwnDisplay), optionally with a
// configuration of the test's own, ready once it handles events as they come (as scripts/test-services waits for
// it). Needs xprop and xev (scripts/setup installs them). The window manager ends with the Spawned object.
//
//   testing_support::TwoMonitorDisplay display;      // or OwnDisplay
//   testing_support::Spawned windowManager;
//   if (!testing_support::startOpenbox(windowManager)) ...

#include "testing/OwnXvfb.h"
#include "testing/SpawnedProgram.h"

#include <QRect>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

// False when openbox did not start or did not come up within 60 s a step (a second or two here; a loaded machine may
// take many times that); says on standard error which step it stopped at and what openbox wrote, at once when openbox
// has ended.
inline bool startOpenbox(Spawned& openbox, const std::string& configFile = {}) {
    std::vector<std::string> arguments{"--sm-disable"};
    if (!configFile.empty()) {
        arguments.push_back("--config-file");
        arguments.push_back(configFile);
    }
    char errorPath[] = "/tmp/vidmixer-openbox-XXXXXX";
    const int errorFd = ::mkstemp(errorPath);
    if (errorFd < 0)
        return false;
    ::close(errorFd);
    // Looked at without reaping it: end() waits for it.
    const auto running = [&] {
        siginfo_t exited{};
        return openbox.pid() > 0 &&
               ::waitid(P_PID, id_t(openbox.pid()), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 && exited.si_pid == 0;
    };
    const auto failed = [&](const std::string& why) {
        std::string written;
        if (std::FILE* file = std::fopen(errorPath, "r")) {
            char buffer[4096];
            written.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
            std::fclose(file);
        }
        std::fprintf(stderr, "openbox not ready (%s); %s; it wrote: %s\n", why.c_str(),
                     running() ? "still running" : "not running", written.empty() ? "nothing" : written.c_str());
        ::unlink(errorPath);
        return false;
    };
    // openbox writes its messages (a display it cannot open, say) on standard output.
    if (!openbox.start("openbox", arguments, {}, errorPath, true))
        return failed("cannot start it");
    // openbox names itself on the root window before it handles events: one that comes meanwhile (a test's first
    // window mapped) waits unseen. A probe window, mapped and nudged with root property changes until openbox
    // manages it, shows that it handles them as they come; the next client must not get the probe's ids. The probe
    // ends with the script, even a failed one. Each step waits 60 s by the clock, however long one xprop takes. Our
    // openbox has named itself when the root window holds its process id: a name an earlier one left there (killed,
    // it removes nothing) does not count.
    Spawned ready;
    ready.start("bash", {"-c", R"(
wait_for() { local end=$((SECONDS + 60)); until "$@" >/dev/null 2>&1; do ((SECONDS < end)) || return 1; sleep 0.1; done; }
clients() { c=$(xprop -root _NET_CLIENT_LIST) && [[ $c == *0x* ]]; }
nudged_clients() { xprop -root -f _VIDMIXER_NUDGE 8s -set _VIDMIXER_NUDGE 1 && clients; }
no_clients() { c=$(xprop -root _NET_CLIENT_LIST) && [[ $c != *0x* ]]; }
probe=
trap '[ -n "$probe" ] && kill $probe 2>/dev/null' EXIT
openbox=$1
wm_named() { c=$(xprop -root _NET_SUPPORTING_WM_CHECK _OPENBOX_PID) && [[ $c == *0x* && $c == *" = $openbox" ]]; }
wait_for wm_named || { echo "no window manager named on the root window"; exit 1; }
xev -geometry 1x1+0+0 >/dev/null 2>&1 & probe=$!
wait_for nudged_clients || { echo "the probe window was not managed"; exit 1; }
kill $probe; wait $probe; probe=
xprop -root -remove _VIDMIXER_NUDGE
wait_for no_clients || { echo "the probe window stayed in the client list"; exit 1; }
echo ready)", "bash", std::to_string(openbox.pid())});
    // The answer, looked for each second while openbox runs: one that has ended will never be ready.
    std::string answer;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    while (answer.empty() && std::chrono::steady_clock::now() < limit) {
        if (!running())
            return failed("it ended while starting");
        answer = ready.readLine(1);
    }
    if (answer != "ready")
        return failed(answer.empty() ? "no answer within 200 s" : answer);
    ::unlink(errorPath);
    return true;
}

// An X server of a test program's own, one 1920x1080 screen; sets DISPLAY to it, stops it when it goes.
class OwnDisplay : public OwnXvfb {
public:
    static constexpr QRect kScreen{0, 0, 1920, 1080};

    OwnDisplay() : OwnXvfb("1920x1080x24") {}
};

} // namespace testing_support
