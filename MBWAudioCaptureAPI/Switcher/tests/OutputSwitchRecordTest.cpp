// The record of who holds the switch: read back as written, unreadable files are no record, and its owner counts as
// running only while that very process runs (not a later one under the same pid, nor one of an earlier boot).
#include "MBWAudioCaptureAPI/Switcher/OutputSwitchRecord.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mbw {
namespace {

// A process that has ended and been reaped: its pid names no process now (unless used again, which the start
// time tells apart).
pid_t endedProcess() {
    pid_t pid = -1;
    char program[] = "true";
    char* argv[] = {program, nullptr};
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0)
        return -1;
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(OutputSwitchRecord, IsReadBackAsWrittenIntoAPrivateFolderAndGoesWhenRemoved) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("state/Ovelta Vidmixer/app-audio-output.ini");
    OutputSwitchRecord record{OutputSwitchOwner::thisProcess(), QStringLiteral("alsa_output.pci-0000_00_1f.3")};
    QString error;
    ASSERT_TRUE(record.write(path, &error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    const auto back = OutputSwitchRecord::read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->owner, record.owner);
    EXPECT_EQ(back->restoreDeviceUID, record.restoreDeviceUID);

    OutputSwitchRecord::remove(path);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(OutputSwitchRecord::read(path));
}

TEST(OutputSwitchRecord, AFileThatIsNoRecordReadsAsNone) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        const char* name;
        QByteArray text;
    } rows[] = {
        {"empty", ""},
        {"no pid", "[owner]\nstartTime=12\nbootId=x\n"},
        {"pid not a number", "[owner]\npid=abc\nstartTime=12\nbootId=x\n"},
        {"no start time", "[owner]\npid=12\nbootId=x\n"},
        {"binary", QByteArray("\0\1\2\3", 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.filePath(QString::fromLatin1(row.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.text);
        file.close();
        EXPECT_FALSE(OutputSwitchRecord::read(path));
    }
    EXPECT_FALSE(OutputSwitchRecord::read(folder.filePath("missing")));
    EXPECT_FALSE(OutputSwitchRecord::read(QString()));
}

TEST(OutputSwitchOwner, RunsOnlyWhileThatVeryProcessRuns) {
    const OutputSwitchOwner me = OutputSwitchOwner::thisProcess();
    ASSERT_GT(me.startTime, 0u);
    ASSERT_FALSE(me.bootId.isEmpty());
    OutputSwitchOwner laterUnderMyPid = me;
    laterUnderMyPid.startTime += 1;
    OutputSwitchOwner ofAnotherBoot = me;
    ofAnotherBoot.bootId = QStringLiteral("00000000-0000-0000-0000-000000000000");
    OutputSwitchOwner ended = me;
    ended.pid = endedProcess();
    ASSERT_GT(ended.pid, 0);
    const struct {
        const char* name;
        OutputSwitchOwner owner;
        bool running;
    } rows[] = {
        {"this process", me, true},
        {"another start under this pid", laterUnderMyPid, false},
        {"an earlier boot", ofAnotherBoot, false},
        {"an ended process", ended, false},
        {"no pid", OutputSwitchOwner{}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.owner.isRunning(), row.running);
    }
}

} // namespace
} // namespace mbw
