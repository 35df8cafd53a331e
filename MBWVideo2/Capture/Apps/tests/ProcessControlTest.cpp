// The system's processes: a child of this test stands in for a launched application.
#include "MBWVideo2/Capture/Apps/ProcessControl.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using mbw::ProcessControl;
using mbw::ProcessIdentity;

namespace {

// A child that waits to be signalled; reaped by the destructor when the test has not.
class Child {
public:
    Child() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits for the child to end; its status.
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

TEST(SystemProcesses, TerminatesTheVeryProcessItIdentified) {
    Child child;
    ASSERT_GT(child.pid(), 0);
    const auto control = ProcessControl::system();
    const std::optional<ProcessIdentity> process = control->identify(child.pid());
    ASSERT_TRUE(process);
    EXPECT_EQ(process->processIdentifier, child.pid());
    EXPECT_TRUE(control->isRunning(*process));

    EXPECT_TRUE(control->terminate(*process));
    const int status = child.reap();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(control->isRunning(*process));
    EXPECT_FALSE(control->terminate(*process));
}

TEST(SystemProcesses, LeavesAProcessAloneWhoseStartTimeDiffers) {
    Child child;
    const auto control = ProcessControl::system();
    std::optional<ProcessIdentity> process = control->identify(child.pid());
    ASSERT_TRUE(process);
    // What an identity recorded for an earlier holder of the same id looks like.
    ProcessIdentity earlier = *process;
    earlier.startTime -= 1;
    EXPECT_FALSE(control->isRunning(earlier));
    EXPECT_FALSE(control->terminate(earlier));
    EXPECT_TRUE(control->isRunning(*process));
}

TEST(SystemProcesses, AnEndedButUnreapedProcessNoLongerRuns) {
    Child child;
    const auto control = ProcessControl::system();
    const auto process = control->identify(child.pid());
    ASSERT_TRUE(process);
    ::kill(child.pid(), SIGKILL);
    // Until it is reaped the child is a zombie: it holds its id but runs no more.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(child.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(control->isRunning(*process));
    EXPECT_FALSE(control->identify(child.pid()));
    EXPECT_FALSE(control->terminate(*process));
    child.reap();
}

TEST(SystemProcesses, EndsAProcessThatIgnoresTheRequestToQuit) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGTERM, SIG_IGN);
        (void)!::write(ready[1], "r", 1);
        for (;;)
            ::pause();
    }
    ASSERT_GT(pid, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1); // SIGTERM is ignored from here on
    ::close(ready[0]);
    ::close(ready[1]);
    const auto control = ProcessControl::system();
    const auto process = control->identify(pid);
    ASSERT_TRUE(process);
    EXPECT_TRUE(control->terminate(*process));
    EXPECT_TRUE(control->isRunning(*process));
    EXPECT_TRUE(control->kill(*process));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(control->kill(*process));
}

TEST(SystemProcesses, IdentifiesNothingForIdsWithoutAProcess) {
    const auto control = ProcessControl::system();
    for (const qint64 pid : {qint64(0), qint64(-1), qint64(1) << 40}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(control->identify(pid));
    }
    EXPECT_TRUE(control->identify(::getpid()));
}

} // namespace
