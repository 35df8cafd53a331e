// The daemon's core on a virtual clock and the scripted audio hardware: registrations, the 2-second check, the
// exit 15 seconds after the last unregistration, and SIGTERM, as one table of scripts. Then the process handle on
// real processes, and the caller check.
#include "MBWAudioDaemon/Service/CallerCheck.h"
#include "MBWAudioDaemon/Service/MBWAudioDaemon.h"
#include "MBWAudioDaemon/Service/WatchedProcess.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <QDBusUnixFileDescriptor>

#include <cmath>
#include <csignal>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using mbw::daemon::MBWAudioDaemon;
using mbw::daemon::PidFdProcess;
using mbw::daemon::ProcessState;
using mbw::daemon::WatchedProcess;

namespace {

// The default output in the scripts until the daemon puts a real device back. Registering this UID
// leaves the registry as it was, as the two CaptureDeviceUID cases show.
constexpr const char* kCapture = "MBWAudioCapture:3";

// A client process as the test scripts it: running until told it ended; a failing check answers once.
struct ScriptedProcess {
    // Stays set once the process has ended, so a later check reads terminated too.
    bool ended = false;
    // How many of the next state() calls answer unknown before the true state shows again; a
    // checkFails step sets it to 1.
    int failingChecks = 0;
};

// Stands in for PidFdProcess, so a script decides what the daemon's check sees without a real
// process. The daemon owns the handle, while the fixture keeps the ScriptedProcess behind it and
// changes that between ticks.
class ScriptedHandle final : public WatchedProcess {
public:
    explicit ScriptedHandle(std::shared_ptr<ScriptedProcess> process) : process_(std::move(process)) {}
    ProcessState state() override {
        // A failing check comes before the ended flag: with failingChecks 1 and ended true, the
        // first call answers unknown and the second terminated.
        if (process_->failingChecks > 0) {
            --process_->failingChecks;
            return ProcessState::unknown;
        }
        return process_->ended ? ProcessState::terminated : ProcessState::running;
    }

private:
    // Shared with the fixture's process map, so a later step reaches handles already given to the
    // daemon, including those of an earlier registration under the same pid.
    std::shared_ptr<ScriptedProcess> process_;
};

// One instruction of a script, a flat record in which each kind fills only the fields it needs.
// DaemonCore::run carries it out.
struct Step {
    enum class Kind { registerApp, unregisterApp, processEnds, checkFails, deviceDies, sigTerm, advance, expect };
    Kind kind;
    int pid = 0;
    std::string text;  // a device UID; for expect: the default output
    double seconds = 0;
    std::string registry; // for expect: "pid=uid" pairs, comma-separated, by pid
};

// These builders let the table read as a script. They fill Step by position, so reordering its
// fields would put values in the wrong place.
Step Register(int pid, std::string uid) { return {Step::Kind::registerApp, pid, std::move(uid)}; }
Step Unregister(int pid) { return {Step::Kind::unregisterApp, pid}; }
Step Ends(int pid) { return {Step::Kind::processEnds, pid}; }
Step CheckFails(int pid) { return {Step::Kind::checkFails, pid}; }
Step DeviceDies(std::string uid) { return {Step::Kind::deviceDies, 0, std::move(uid)}; }
Step SigTerm() { return {Step::Kind::sigTerm}; }
Step Advance(double seconds) { return {Step::Kind::advance, 0, "", seconds}; }
// The default output and the registry at this point.
Step Expect(std::string defaultOutput, std::string registry) {
    return {Step::Kind::expect, 0, std::move(defaultOutput), 0, std::move(registry)};
}

// A script and the state expected after it. FollowsTheScript adds 60 seconds before comparing, so
// the expected values describe the daemon at rest, not right after the last step.
struct Case {
    const char* name;
    std::vector<Step> steps;
    // At the end: the default output, the registry, how often the default output was set, and when (seconds from
    // the start) the daemon exited, -1 for never.
    std::string defaultOutput;
    // Not always empty after an exit: on SIGTERM the clients are still registered when the daemon
    // ends, so those cases expect their pairs here.
    std::string registry;
    int defaultOutputChanges;
    double exitAt;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the message
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Exit times add up from the 2-second tick and the 15-second delay. In
// ReRegistrationKeepsTheSecondUID the process ends at 0, the tick at 2 restores and drops it, and
// the exit follows at 2 + 15 = 17. An explicit Unregister counts from its own moment: 3 + 15 = 18
// with no tick involved. In EachUnregistrationPutsTheExitOff the second one, at 10, moves the exit
// from 15 to 25. After SIGTERM there is no such delay: the exit falls on the tick itself, at 2.
const Case kCases[] = {
    {"ReRegistrationKeepsTheSecondUID",
     {Register(100, "headphones"), Register(100, "hdmi"), Expect(kCapture, "100=hdmi"), Ends(100), Advance(2)},
     "hdmi", "", 1, 17},
    {"CaptureDeviceUIDIsIgnoredAndTheEarlierOneKept",
     {Register(100, "headphones"), Register(100, kCapture), Register(100, "OveltaAudioEngine:0"),
      Expect(kCapture, "100=headphones"), Ends(100), Advance(2)},
     "headphones", "", 1, 17},
    {"CaptureDeviceUIDAloneRegistersNothing", {Register(100, kCapture), Ends(100), Advance(4)}, kCapture, "", 0, -1},
    {"DeadDeviceFallsBackToTheBuiltInOutput",
     {Register(100, "headphones"), DeviceDies("headphones"), Ends(100), Advance(2)}, "AppleSpeakers", "", 1, 17},
    {"UnknownUIDIsKeptAndFallsBackWhenItsProcessEnds",
     {Register(100, "nowhere"), Expect(kCapture, "100=nowhere"), Ends(100), Advance(2)}, "AppleSpeakers", "", 1, 17},
    {"RunningClientsAreLeftAlone", {Register(100, "headphones"), Advance(60)}, kCapture, "100=headphones", 0, -1},
    {"RestoreComesAtTheNextTickNotBefore",
     {Register(100, "headphones"), Ends(100), Advance(1.999), Expect(kCapture, "100=headphones"), Advance(0.001)},
     "headphones", "", 1, 17},
    {"TwoClientsFirstDeathChangesNothing",
     {Register(100, "headphones"), Register(200, "hdmi"), Ends(100), Advance(2), Expect(kCapture, "200=hdmi"),
      Ends(200), Advance(2)},
     "hdmi", "", 1, 19},
    {"TwoClientsEndingTogetherRestoreOnce",
     {Register(100, "headphones"), Register(200, "hdmi"), Ends(100), Ends(200), Advance(2)}, "hdmi", "", 1, 17},
    {"ExitsFifteenSecondsAfterTheLastUnregistration",
     {Register(100, "headphones"), Advance(3), Unregister(100), Advance(14.999), Expect(kCapture, ""), Advance(10)},
     kCapture, "", 0, 18},
    {"ARegistrationWithinTheFifteenSecondsKeepsItRunning",
     {Register(100, "headphones"), Unregister(100), Advance(10), Register(200, "hdmi"), Advance(60)},
     kCapture, "200=hdmi", 0, -1},
    {"EachUnregistrationPutsTheExitOff",
     {Register(100, "headphones"), Register(200, "hdmi"), Unregister(100), Advance(10), Unregister(200), Advance(30)},
     kCapture, "", 0, 25},
    {"UnregisteringAnUnknownProcessChangesNothingButArmsTheExit",
     {Register(100, "headphones"), Unregister(300), Advance(30)}, kCapture, "100=headphones", 0, -1},
    // The check of one client failing says nothing about it: it is neither restored nor dropped, and the others
    // are checked all the same.
    {"AFailedCheckSkipsThatClientOnce",
     {Register(100, "headphones"), CheckFails(100), Advance(2), Expect(kCapture, "100=headphones"), Advance(2),
      Expect(kCapture, "100=headphones"), Ends(100), Advance(2)},
     "headphones", "", 1, 21},
    {"AFailedCheckHidesNoOtherDeath",
     {Register(100, "headphones"), Register(200, "hdmi"), CheckFails(100), Ends(200), Advance(2),
      Expect(kCapture, "100=headphones"), Ends(100), Advance(2)},
     "headphones", "", 1, 19},
    {"SigTermRestoresTheFirstLiveDeviceAtTheNextTickAndExits",
     {Register(100, "headphones"), Register(200, "hdmi"), Advance(0.5), SigTerm(), Advance(1.4),
      Expect(kCapture, "100=headphones,200=hdmi"), Advance(0.1)},
     "headphones", "100=headphones,200=hdmi", 1, 2},
    {"SigTermPassesOverDeadDevices",
     {Register(100, "headphones"), Register(200, "hdmi"), DeviceDies("headphones"), SigTerm(), Advance(2)},
     "hdmi", "100=headphones,200=hdmi", 1, 2},
    {"SigTermWithNoClientsExitsAtTheNextTick", {SigTerm(), Advance(2)}, kCapture, "", 0, 2},
};

// Builds one daemon over fake hardware and a virtual clock for each case. The exit callback only
// records its status and time, so the test process goes on and can see a second exit if one came.
class DaemonCore : public ::testing::TestWithParam<Case> {
protected:
    // Runs after the member initializers, so the daemon already exists when the devices are added.
    // The capture device is made the default before the audio layer is pointed at this hardware,
    // and settling lets queued work finish before the first step.
    void SetUp() override {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        hardware->addDevice({.uid = "AppleSpeakers", .name = "Speakers"});
        hardware->addDevice({.uid = "headphones", .name = "Headphones", .transport = platform::AudioTransport::usb});
        hardware->addDevice({.uid = "hdmi", .name = "HDMI", .transport = platform::AudioTransport::pci});
        hardware->addDevice({.uid = kCapture, .name = "Capture", .transport = platform::AudioTransport::virtualDevice});
        hardware->setDefaultOutputExternally(kCapture);
        mbw::stash::AudioDevice::reinitialize(hardware, queue);
        clock.settle();
    }

    // The daemon goes first, while the audio layer and the log it may use are still in place. The
    // audio layer then gets empty hardware, so the next test does not start from this one's
    // devices.
    void TearDown() override {
        daemon.reset();
        mbw::stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        clock.settle();
        mbw::Logging::setShared(nullptr);
    }

    std::string defaultOutput() { return hardware->deviceUID(hardware->defaultDevice(false, false)); }

    // Writes the registrations in the form the table uses, such as "100=headphones,200=hdmi"; an
    // empty registry gives an empty string.
    std::string registry() const {
        std::string text;
        for (const auto& [pid, uid] : daemon->registrations())
            text += (text.empty() ? "" : ",") + std::to_string(pid) + "=" + uid.toStdString();
        return text;
    }

    void run(const Step& step) {
        // Created at the first mention of a pid and reused after that, so Ends(100) acts on
        // whatever was registered as 100. Steps without a pid share an entry under 0 that they do
        // not use.
        auto& process = processes[step.pid];
        if (!process)
            process = std::make_shared<ScriptedProcess>();
        switch (step.kind) {
        case Step::Kind::registerApp:
            daemon->registerApp(step.pid, std::make_unique<ScriptedHandle>(process), QString::fromStdString(step.text));
            break;
        case Step::Kind::unregisterApp:
            daemon->unregisterApp(step.pid);
            break;
        case Step::Kind::processEnds:
            process->ended = true;
            break;
        case Step::Kind::checkFails:
            process->failingChecks = 1;
            break;
        case Step::Kind::deviceDies:
            hardware->removeDevice(step.text);
            break;
        case Step::Kind::sigTerm:
            daemon->sigTermReceived();
            break;
        case Step::Kind::advance:
            // Rounded to whole milliseconds because a double cannot hold 1.999 exactly; truncating
            // the product could give 1998 and shift the steps that sit one millisecond before a
            // tick.
            clock.advance(std::chrono::milliseconds(std::llround(step.seconds * 1000)));
            break;
        case Step::Kind::expect:
            // The virtual time in the message tells which of several Expect steps in a script
            // failed.
            EXPECT_EQ(defaultOutput(), step.text) << "at " << clock.elapsed().count() << " ms";
            EXPECT_EQ(registry(), step.registry) << "at " << clock.elapsed().count() << " ms";
            break;
        }
        // Work a step has queued finishes before the next step, so an Expect sees the full effect
        // of what came before it.
        clock.settle();
    }

    // Declared first because the queue's initializer uses it, and destroyed last because the exit
    // callback reads it.
    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("com.mossbrookware.audio.notifications");
    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
    std::map<int, std::shared_ptr<ScriptedProcess>> processes;
    std::vector<std::pair<int, std::chrono::milliseconds>> exits;
    // Declared after exits and clock, which its callback uses through this; members are destroyed
    // in reverse order, so both outlive the daemon.
    std::unique_ptr<MBWAudioDaemon> daemon =
        std::make_unique<MBWAudioDaemon>([this](int status) { exits.emplace_back(status, clock.elapsed()); });
};

TEST_P(DaemonCore, FollowsTheScript) {
    const Case& c = GetParam();
    // The fixture's setup may already have counted calls, so only the difference from here on is
    // compared.
    const int changesBefore = hardware->callCount("setDefaultDevice");
    for (const Step& step : c.steps)
        run(step);
    // Long enough for any exit still to come, and for any stray tick after one.
    run(Advance(60));
    EXPECT_EQ(defaultOutput(), c.defaultOutput);
    EXPECT_EQ(registry(), c.registry);
    EXPECT_EQ(hardware->callCount("setDefaultDevice") - changesBefore, c.defaultOutputChanges);
    if (c.exitAt < 0) {
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(exits.empty()) << "exited at " << exits.front().second.count() << " ms";
    } else {
        // An assertion, not an expectation: the lines below read the first entry. A size of 1 also
        // rules out a second exit during the added 60 seconds.
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits.front().first, 0);
        EXPECT_EQ(exits.front().second, std::chrono::milliseconds(std::llround(c.exitAt * 1000)));
    }
}

// Each case name becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, DaemonCore, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the process handle on real processes

pid_t startIdleChild() {
    // The child stays in the loop and never returns into the test code; the caller has to kill and
    // reap it. A failed fork returns -1, which callers must rule out before kill(), since kill(-1)
    // signals every process the user may signal.
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;)
            ::pause();
    }
    return pid;
}

TEST(PidFdProcess, ReadsRunningUntilTheProcessIsKilledThenTerminated) {
    const pid_t child = startIdleChild();
    ASSERT_GT(child, 0);
    auto process = PidFdProcess::open(child);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->state(), ProcessState::running);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Reaped: the identifier is free for another process, and the handle still speaks of the one that ended.
    EXPECT_EQ(process->state(), ProcessState::terminated);
}

// The child is reaped before the attempt, so its identifier no longer names it; 0 and -1 are not
// identifiers of a single process.
TEST(PidFdProcess, ADeadOrImpossibleProcessCannotBeOpened) {
    const pid_t child = startIdleChild();
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const pid_t pid : {child, pid_t(0), pid_t(-1)}) {
        // Reset for each pid, so a value left by the previous failure cannot satisfy the check
        // below.
        int error = 0;
        EXPECT_FALSE(PidFdProcess::open(pid, &error)) << pid;
        EXPECT_NE(error, 0) << pid;
    }
}

// --- the caller check

TEST(CallerCheck, OnlyThisUsersProcessThatMakesTheCallMayActForIt) {
    // Passed in as a parameter, so the rows do not depend on which user runs the test.
    const uid_t me = 1000;
    struct Row {
        const char* what;
        QVariantMap credentials;
        // Wider than a pid on purpose: 4321 + 2^32 has 4321 in its low 32 bits, and a comparison
        // after narrowing would accept it.
        qint64 claimed;
        bool allowed;
    };
    // Unsigned values, the type in which the bus reports both credentials. The row with the text
    // "1000" must be refused although QVariant could convert it to the right number.
    const QVariantMap own{{"UnixUserID", QVariant::fromValue(1000u)}, {"ProcessID", QVariant::fromValue(4321u)}};
    const Row rows[] = {
        {"its own process", own, 4321, true},
        {"another process", own, 4322, false},
        {"a process of 0", own, 0, false},
        {"another user", {{"UnixUserID", QVariant::fromValue(0u)}, {"ProcessID", QVariant::fromValue(4321u)}}, 4321,
         false},
        {"no user", {{"ProcessID", QVariant::fromValue(4321u)}}, 4321, false},
        {"no process", {{"UnixUserID", QVariant::fromValue(1000u)}}, 4321, false},
        {"a user of the wrong type", {{"UnixUserID", QString("1000")}, {"ProcessID", QVariant::fromValue(4321u)}}, 4321,
         false},
        {"a process beyond 32 bits", own, 4321 + (qint64(1) << 32), false},
    };
    for (const Row& row : rows) {
        const auto refusal = mbw::daemon::refusalForCaller(row.credentials, row.claimed, me);
        // An empty optional means allowed; otherwise it holds the reason for the refusal.
        EXPECT_EQ(!refusal, row.allowed) << row.what << ": " << refusal.value_or("allowed").toStdString();
    }
}

// The process to watch for a caller: the bus's process descriptor where it gives one (the process that opened the
// connection, whatever has the identifier now), else the identifier opened now, refused when that process started
// after the connection existed.
TEST(CallerCheck, TheProcessWatchedIsTheOneThatOpenedTheConnection) {
    enum class Descriptor { none = 1, ofTheCaller, ofAnEndedCaller, ofAnotherProcess, notAProcess };
    struct Row {
        const char* what;
        Descriptor descriptor;
        // Without a descriptor: the connection was seen before the process started (an identifier taken over).
        bool startedAfterTheConnection;
        bool watched;
    };
    // A descriptor that does not fit is refused outright: the rows with an ended, foreign or
    // non-process descriptor still carry the caller's right ProcessID, and the code must not fall
    // back to it.
    const Row rows[] = {
        {"descriptor of the caller", Descriptor::ofTheCaller, false, true},
        {"descriptor of a caller that has ended", Descriptor::ofAnEndedCaller, false, false},
        {"descriptor naming another process", Descriptor::ofAnotherProcess, false, false},
        {"something else as descriptor", Descriptor::notAProcess, false, false},
        // The bus's descriptor is the caller itself: when it started does not matter.
        {"descriptor of a caller started since", Descriptor::ofTheCaller, true, true},
        {"no descriptor, started before the connection", Descriptor::none, false, true},
        {"no descriptor, started after the connection", Descriptor::none, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // For a process that took the identifier over: the connection's moment, then a later clock tick. Otherwise
        // the connection is known after the processes started.
        quint64 connectedBy = mbw::daemon::bootTicksNow();
        // Start times are compared in whole ticks, and a process started in the connection's own
        // tick is accepted. Waiting for the next tick, say from 500 to 501, makes the child's
        // start clearly later.
        while (row.startedAfterTheConnection && mbw::daemon::bootTicksNow() == connectedBy) {
        }
        const pid_t caller = startIdleChild();
        const pid_t other = startIdleChild();
        ASSERT_GT(caller, 0);
        ASSERT_GT(other, 0);
        // Read after both forks, so neither child can have started later than this tick.
        if (!row.startedAfterTheConnection)
            connectedBy = mbw::daemon::bootTicksNow();
        QVariantMap credentials{{"UnixUserID", QVariant::fromValue(uint(::getuid()))},
                                {"ProcessID", QVariant::fromValue(uint(caller))}};
        int descriptor = -1;
        switch (row.descriptor) {
        case Descriptor::none: break;
        case Descriptor::ofTheCaller:
        case Descriptor::ofAnEndedCaller:
            // Opened while the caller still runs, for the ended row too: once it is reaped, its
            // identifier can no longer be opened.
            descriptor = int(::syscall(SYS_pidfd_open, caller, 0u));
            break;
        case Descriptor::ofAnotherProcess: descriptor = int(::syscall(SYS_pidfd_open, other, 0u)); break;
        case Descriptor::notAProcess: descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC); break;
        }
        if (row.descriptor != Descriptor::none) {
            ASSERT_GE(descriptor, 0);
            // QDBusUnixFileDescriptor duplicates the descriptor, so the test closes its own copy
            // right after.
            credentials.insert("ProcessFD", QVariant::fromValue(QDBusUnixFileDescriptor(descriptor)));
            ::close(descriptor);
        }
        if (row.descriptor == Descriptor::ofAnEndedCaller) {
            ::kill(caller, SIGKILL);
            ::waitpid(caller, nullptr, 0);
        }
        QString refusal;
        const auto process = mbw::daemon::openCallerProcess(credentials, caller, connectedBy, &refusal);
        // A null handle means refused; the reason goes to the message here and must not be empty
        // in the branch below.
        EXPECT_EQ(bool(process), row.watched) << refusal.toStdString();
        if (process) {
            EXPECT_EQ(process->pid(), std::optional<pid_t>(caller));
            EXPECT_EQ(process->state(), ProcessState::running);
            ::kill(caller, SIGKILL);
            ::waitpid(caller, nullptr, 0);
            // Read after the caller is reaped, so the answer has to come from the handle and not
            // from looking the identifier up again.
            EXPECT_EQ(process->state(), ProcessState::terminated);
        } else {
            EXPECT_FALSE(refusal.isEmpty());
        }
        for (const pid_t pid : {caller, other}) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

} // namespace
