// The main queue across application objects, and process exit with queue work still running. The tests here make
// their own application objects, so this binary brings its own main(); it also runs itself again as a probe
// process for the exit cases.
#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using platform::DispatchQueue;

namespace {

char programName[] = "PlatformDispatchLifecycleTests";

struct Application {
    int argc = 1;
    char* argv[2] = {programName, nullptr};
    QCoreApplication app{argc, argv};
};

// --- probes: each is a whole process, judged by how it exits

// Lets queue work run during static teardown: its destructor opens the way, then waits (bounded) for the work.
class TeardownWindow {
public:
    ~TeardownWindow() {
        open_->set_value();
        done_->get_future().wait_for(5s);
    }
    // Called by the work. Holds its own references: the window is being destroyed meanwhile.
    void pass() {
        auto open = open_;
        open->get_future().wait();
    }
    void finished() {
        auto done = done_;
        done->set_value();
    }

private:
    std::shared_ptr<std::promise<void>> open_ = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::promise<void>> done_ = std::make_shared<std::promise<void>>();
};

int runProbe(const std::string& name) {
    if (name == "exit-while-a-worker-waits-for-main") {
        // Nothing ever drains the main queue: the worker stays blocked, and the process must exit all the same.
        auto inside = std::make_shared<std::promise<void>>();
        DispatchQueue::global()->async([inside] {
            inside->set_value();
            DispatchQueue::main()->sync([] {});
        });
        inside->get_future().wait();
        return 0;
    }
    if (name == "work-reaches-main-during-static-teardown") {
        // global() first, main() last: statics go in reverse order, so main()'s would go first, and the window
        // in between lets global() work reach main() after that.
        DispatchQueue::global();
        static TeardownWindow window;
        DispatchQueue::main();
        DispatchQueue::global()->async([] {
            window.pass();
            DispatchQueue::main()->async([] {});
            window.finished();
        });
        return 0;
    }
    return 2;
}

// Runs this binary again as probe `name`. Returns its exit status (128 + signal if it died of one), or -1 if it
// was still running after `limit` and had to be killed.
int runProbeProcess(const std::string& name, std::chrono::seconds limit) {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -2;
    std::string probe = "--probe=" + name;
    char* argv[] = {self, probe.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0)
        return -2;
    auto exited = std::async(std::launch::async, [pid] {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    });
    if (exited.wait_for(limit) != std::future_status::ready) {
        kill(pid, SIGKILL);
        exited.get();
        return -1;
    }
    const int status = exited.get();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(MainQueueLifecycleTest, WorkQueuedBeforeTheApplicationRunsWhenItsLoopStarts) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    std::vector<int> ran;
    DispatchQueue::main()->async([&] { ran.push_back(1); });
    std::thread([&] { DispatchQueue::main()->async([&] { ran.push_back(2); }); }).join();
    Application application;
    EXPECT_TRUE(ran.empty()) << "runs from the loop, not from the constructor";
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(MainQueueLifecycleTest, ANewApplicationDrainsWhatOneThatDiedWithADrainPendingLeft) {
    std::vector<std::string> ran;
    {
        Application first;
        DispatchQueue::main()->async([&] { ran.push_back("left by the first"); }); // its drain dies with it
    }
    DispatchQueue::main()->async([&] { ran.push_back("between"); });
    Application second;
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<std::string>{"left by the first", "between"}));
    DispatchQueue::main()->async([&] { ran.push_back("during the second"); });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.size(), 3u);
}

TEST(ProcessExitTest, TeardownNeverWaitsForWorkAndIsSafeWhateverWasMadeFirst) {
    for (const char* probe : {"exit-while-a-worker-waits-for-main", "work-reaches-main-during-static-teardown"})
        EXPECT_EQ(runProbeProcess(probe, 60s), 0) << probe;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--probe=", 8) == 0)
            return runProbe(argv[i] + 8);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
