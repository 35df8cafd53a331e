// The record of what was launched for each stream, kept in a file across starts: a child of this test stands in for
// an application launched in an earlier run.
#include "MBWVideo2/Capture/Apps/LaunchedApplications.h"

#include "testing/FolderOpenWatch.h"
#include "testing/OtherLocalUser.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using mbw::LaunchedApplications;
using mbw::ProcessControl;
using mbw::ProcessIdentity;

namespace {

// A child that waits to be ended; ended and reaped by the destructor when the test has not.
class RecordedChild {
public:
    // The child must never return from here, or it would run the rest of the tests a second time;
    // pause() comes back after a handled signal, hence the loop. A failed fork leaves -1, which
    // end() passes over.
    RecordedChild() {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;)
                ::pause();
        }
    }
    ~RecordedChild() { end(); }
    pid_t pid() const { return pid_; }
    // Waiting after the kill matters: until it is reaped, the ended child keeps its id in the
    // process table, and a lookup right after end() could still meet it. The check for a positive
    // id keeps kill() from getting -1, which would signal every process the user may signal.
    void end() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Once reaped, the id may go to another process, so a second call, such as the
            // destructor's, must not signal it again.
            reaped_ = true;
        }
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The members are public because the case functions below are lambdas that reach them through a
// LaunchRecord reference.
class LaunchRecord : public ::testing::Test {
public:
    // Also called again by a test that runs several cases, so it starts over: the file is removed
    // and a new child takes the place of the old one, which its destructor ends. The folder and
    // the stream id stay the same.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QFile::remove(file());
        child = std::make_unique<RecordedChild>();
        ASSERT_GT(child->pid(), 0);
        const auto identity = ProcessControl::system()->identify(child->pid());
        ASSERT_TRUE(identity);
        process = *identity;
    }
    // What the next start reads.
    std::optional<LaunchedApplications::Launch> atNextStart() const {
        // A new object on the same file knows only what was written there, which is how a restart
        // is imitated within one process.
        LaunchedApplications next(file());
        return next.running(stream, *ProcessControl::system());
    }
    QString file() const { return folder.filePath(QStringLiteral("launched.json")); }
    void recordInFile() const {
        LaunchedApplications(file()).add(stream, QStringLiteral("viewer.desktop"), QStringLiteral("/apps/viewer.desktop"),
                                         {process});
    }

    QTemporaryDir folder;
    std::unique_ptr<RecordedChild> child;
    ProcessIdentity process;
    const QUuid stream = QUuid::createUuid();
};

TEST_F(LaunchRecord, AProcessLaunchedInAnEarlierRunThatStillRunsIsFoundAtTheNextStart) {
    recordInFile();
    const auto launch = atNextStart();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->processes, std::vector<ProcessIdentity>{process});
    EXPECT_EQ(launch->bundleIdentifier, QStringLiteral("viewer.desktop"));
    EXPECT_EQ(launch->desktopEntryPath, QStringLiteral("/apps/viewer.desktop"));
    // The same file asked about a stream that was never recorded finds nothing, though the
    // recorded process runs.
    EXPECT_FALSE(LaunchedApplications(file()).running(QUuid::createUuid(), *ProcessControl::system()));
}

TEST_F(LaunchRecord, NothingIsFoundOfAProcessThatEndedOrIsAnotherOrOfAnotherBoot) {
    struct Case {
        const char* name;
        std::function<void(LaunchRecord&)> meanwhile;
    };
    for (const Case& c : {
             Case{"it ended", [](LaunchRecord& t) { t.child->end(); }},
             Case{"the id is another process's", [](LaunchRecord& t) {
                      // What the record of an earlier holder of the same id looks like.
                      LaunchedApplications record(t.file());
                      // The true process goes first: add() joins new processes to those already
                      // held for the stream, and the one still running would be found. What stays
                      // has the same id but a start time one lower, say 4999 for 5000.
                      record.remove(t.stream, {t.process});
                      ProcessIdentity earlier = t.process;
                      earlier.startTime -= 1;
                      record.add(t.stream, QStringLiteral("viewer.desktop"), {}, {earlier});
                  }},
             Case{"written in another boot", [](LaunchRecord& t) {
                      QFile written(t.file());
                      ASSERT_TRUE(written.open(QIODevice::ReadOnly));
                      QJsonObject root = QJsonDocument::fromJson(written.readAll()).object();
                      written.close();
                      // Only the boot entry is replaced. The process still runs with the recorded
                      // id and start time, so the boot alone has to rule it out.
                      root.insert(QStringLiteral("boot"), QStringLiteral("another-boot"));
                      ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
                      written.write(QJsonDocument(root).toJson());
                  }},
             Case{"the file is no record", [](LaunchRecord& t) {
                      QFile written(t.file());
                      ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
                      // An array that is never closed does not parse as JSON; reading it has to
                      // come out as no launch.
                      written.write("[1, 2");
                  }},
         }) {
        SCOPED_TRACE(c.name);
        SetUp();
        recordInFile();
        // Found before the change, so that finding nothing afterwards is due to the change and not
        // to a record that was never written.
        ASSERT_TRUE(atNextStart());
        c.meanwhile(*this);
        EXPECT_FALSE(atNextStart());
    }
}

TEST_F(LaunchRecord, WhatWasEndedIsForgottenAndTheRestKept) {
    RecordedChild second;
    const auto secondProcess = ProcessControl::system()->identify(second.pid());
    ASSERT_TRUE(secondProcess);
    LaunchedApplications record(file());
    record.add(stream, QStringLiteral("viewer.desktop"), {}, {process});
    // The second add names a process already held. The result is the first one followed by the new
    // one, with no double and in the order they were first recorded.
    record.add(stream, QStringLiteral("viewer.desktop"), {}, {*secondProcess, process});
    ASSERT_EQ(atNextStart()->processes, (std::vector<ProcessIdentity>{process, *secondProcess}));
    record.remove(stream, {process});
    ASSERT_TRUE(atNextStart());
    EXPECT_EQ(atNextStart()->processes, std::vector<ProcessIdentity>{*secondProcess});
    record.remove(stream, {*secondProcess});
    // Both children still run here, so it is the removal that empties the record, not the check
    // for running processes.
    EXPECT_FALSE(atNextStart());
}

// The record says which programs run on which of the user's files.
TEST_F(LaunchRecord, TheRecordIsItsOwnersAloneWhateverTheFileItReplacesAllowed) {
    // With no umask, nothing but the record's own writing can take access bits away; under a
    // strict umask the test could pass by luck.
    const mode_t before = ::umask(0);
    {
        QFile old(file());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("{}");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
    recordInFile();
    ::umask(before);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits, so 0644 carried over
    // from the old file would fail.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(atNextStart());
}

// Private from the file's first moment, not made so once it is there, where the file system cannot make a file
// without a name (NFS) and the record is written to a named temporary file first.
TEST_F(LaunchRecord, NoOneElseCanOpenTheRecordWhileItIsWritten) {
    // Under this umask a file created with 0666 ends up 0644, readable by others, so a private
    // file has to be asked for by the writer.
    const testing_support::ScopedUmask umask(022);
    testing_support::FolderOpenWatch watch(folder.path());
    if (!watch.isWatching())
        GTEST_SKIP() << watch.why();
    int status = -1;
    const auto opens = watch.opensBy([this] { recordInFile(); }, &status);
    if (status == testing_support::FolderOpenWatch::kNotSetUp)
        GTEST_SKIP() << "the child cannot be kept from unnamed files (seccomp)";
    ASSERT_EQ(status, 0);
    // With no opens seen, the loop below would check nothing and pass.
    ASSERT_FALSE(opens.empty()) << "no open was seen";
    for (const auto& open : opens) {
        // A file with no links has no name in the folder for others to open, so only named ones
        // are held to the rule. Bits of 0644 leave 044 under the mask and fail; 0600 leaves 0.
        if (open.links > 0) {
            EXPECT_EQ(open.accessBits & 077, 0) << "opened with access bits " << std::oct << open.accessBits;
        }
    }
    EXPECT_TRUE(atNextStart());
}

TEST(LaunchRecordInMemory, KeepsNoFile) {
    RecordedChild child;
    const auto process = ProcessControl::system()->identify(child.pid());
    ASSERT_TRUE(process);
    // With no path there is nothing for a second object to read, so the same object is asked
    // before and after the child ends.
    LaunchedApplications record;
    const QUuid stream = QUuid::createUuid();
    record.add(stream, QStringLiteral("viewer.desktop"), {}, {*process});
    EXPECT_TRUE(record.running(stream, *ProcessControl::system()));
    child.end();
    EXPECT_FALSE(record.running(stream, *ProcessControl::system()));
}

} // namespace

// The window a launch showed stays the stream's after the launched process handed over and ended, across starts,
// while its owner runs; an owner that ended, or whose id another process has now, takes its windows with it.
TEST_F(LaunchRecord, AWindowOfTheStreamOutlivesTheLaunchedProcessWhileItsOwnerRuns) {
    RecordedChild launchedCopy; // hands over and ends
    const auto copy = ProcessControl::system()->identify(launchedCopy.pid());
    ASSERT_TRUE(copy);
    {
        LaunchedApplications record(file());
        record.add(stream, QStringLiteral("browser.desktop"), QStringLiteral("/apps/browser.desktop"), {*copy});
        // The window belongs to the fixture's child, not to the launched copy, as when a running
        // browser takes over the address.
        record.addWindow(stream, {0x1400003, process});
        record.addWindow(stream, {0, process}); // no window: not recorded
    }
    launchedCopy.end();
    // The copy was the only launched process recorded, so no launch is left, while the window
    // below is still found through its owner.
    EXPECT_FALSE(atNextStart());
    const std::vector<LaunchedApplications::Window> expected{{0x1400003, process}};
    EXPECT_EQ(LaunchedApplications(file()).windows(stream, *ProcessControl::system()), expected);

    struct Case {
        const char* what;
        ProcessIdentity owner;
    };
    // The first owner has a live id with a start time one too high. The second has id 1073741823,
    // far above the 4194304 that Linux allows at most.
    const Case gone[] = {
        {"an owner whose id another process has now", {process.processIdentifier, process.startTime + 1}},
        {"no such process", {0x3fffffff, process.startTime}},
    };
    for (const Case& c : gone) {
        SCOPED_TRACE(c.what);
        LaunchedApplications(file()).addWindow(stream, {0x1600001, c.owner});
        // The window with the lost owner is left out, and the one whose owner runs is still
        // returned beside it.
        EXPECT_EQ(LaunchedApplications(file()).windows(stream, *ProcessControl::system()), expected);
    }
    // The owner still runs, so the window is gone because it was removed. It is then added again
    // to show the other way to lose it, by its owner's end.
    LaunchedApplications(file()).removeWindow(stream, {0x1400003, process});
    EXPECT_TRUE(LaunchedApplications(file()).windows(stream, *ProcessControl::system()).empty());

    LaunchedApplications(file()).addWindow(stream, {0x1400003, process});
    child->end();
    EXPECT_TRUE(LaunchedApplications(file()).windows(stream, *ProcessControl::system()).empty());
}
