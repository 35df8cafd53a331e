// The record of who holds the switch: read back as written, unreadable files are no record, and its owner counts as
// running only while that very process runs (not a later one under the same pid, nor one of an earlier boot).
#include "MBWAudioCaptureAPI/Switcher/OutputSwitchRecord.h"

#include "testing/SpawnedProgram.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace mbw {
namespace {

using testing_support::endedProcess;

// Owner and device identifier go through a full round trip. After the removal, both the file's
// absence and an empty read are checked.
TEST(OutputSwitchRecord, IsReadBackAsWrittenIntoAPrivateFolderAndGoesWhenRemoved) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Neither folder level exists yet in the fresh temporary directory, so the write has to create
    // both, and the permissions checked below are the ones it gave the folder.
    const QString path = folder.filePath("state/Ovelta Vidmixer/app-audio-output.ini");
    OutputSwitchRecord record{OutputSwitchOwner::thisProcess(), QStringLiteral("alsa_output.pci-0000_00_1f.3")};
    QString error;
    ASSERT_TRUE(record.write(path, &error)) << error.toStdString();
    // The mask keeps only the read bits of group and others: 0700 gives 0 and passes, 0750 leaves
    // the group's bit and fails.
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
        // A QByteArray rather than a C string, because the binary row starts with a zero byte:
        // without its explicit length of 4 it would end there and merely repeat the empty row.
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
        // QFile buffers what is written, so the text must be flushed by closing before the read
        // opens the same path.
        file.close();
        EXPECT_FALSE(OutputSwitchRecord::read(path));
    }
    // Neither a path with no file nor an empty path is an error to the caller; both read as no
    // record.
    EXPECT_FALSE(OutputSwitchRecord::read(folder.filePath("missing")));
    EXPECT_FALSE(OutputSwitchRecord::read(QString()));
}

// What others can plant in the record's place: nothing of it is believed, nothing blocks, and a write replaces a
// link rather than writing through it.
TEST(OutputSwitchRecord, WhatIsPlantedInItsPlaceIsNoRecordAndIsNotWrittenThrough) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The content is acceptable in itself, so where it is planted below, a refusal can only come
    // from how the file got there, whose it is or how big it is.
    const OutputSwitchRecord valid{OutputSwitchOwner::thisProcess(), QStringLiteral("alsa_output.real")};
    const QString elsewhere = folder.filePath("elsewhere.ini");
    ASSERT_TRUE(valid.write(elsewhere));
    QFile victim(folder.filePath("victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("the user's own file\n");
    victim.close();

    // Tells whether the item was put in place; an unknown name gives false, which fails the
    // caller's assertion instead of testing nothing.
    const auto plant = [&](const QString& path, const char* what) {
        const QByteArray native = QFile::encodeName(path);
        // Compared as std::string, since == on two char pointers would compare addresses.
        if (std::string(what) == "link to a record")
            return QFile::link(elsewhere, path);
        if (std::string(what) == "link to another file")
            return QFile::link(victim.fileName(), path);
        // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
        // read that simply opened the path would hang the test.
        if (std::string(what) == "pipe")
            return ::mkfifo(native.constData(), 0600) == 0;
        if (std::string(what) == "another user's record")
            return valid.write(path) && ::chown(native.constData(), 65534, 65534) == 0;
        if (std::string(what) == "huge record") {
            if (!valid.write(path))
                return false;
            QFile file(path);
            if (!file.open(QIODevice::Append))
                return false;
            // In an ini file a line starting with a semicolon is a comment, so the record's values
            // stay valid and only its size, 1,048,579 bytes more, gives a reason to refuse it.
            file.write("; " + QByteArray(1 << 20, 'x') + "\n");
            return true;
        }
        return false;
    };
    std::vector<const char*> planted{"link to a record", "link to another file", "pipe", "huge record"};
    // Only root can give a file to another user.
    if (::geteuid() == 0)
        planted.push_back("another user's record");
    for (const char* what : planted) {
        SCOPED_TRACE(what);
        // Each kind gets its own file name, so the good record written at the end of one round
        // cannot affect the next.
        const QString path = folder.filePath(QStringLiteral("planted/%1.ini").arg(QString::fromLatin1(what)));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(plant(path, what));
        EXPECT_FALSE(OutputSwitchRecord::read(path));

        QString error;
        ASSERT_TRUE(valid.write(path, &error)) << error.toStdString();
        // Checked apart from isFile, which follows links and would also be true for a link to a
        // regular file.
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(QFileInfo(path).isFile());
        ASSERT_TRUE(OutputSwitchRecord::read(path));
        ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
        EXPECT_EQ(victim.readAll(), "the user's own file\n");
        // The same QFile object is opened again in the next round, and opening one that is still
        // open fails.
        victim.close();
        EXPECT_TRUE(OutputSwitchRecord::read(elsewhere));
    }
}

// In a folder another user may change, a record may be theirs: none is read there and none is written.
TEST(OutputSwitchRecord, AFolderOthersMayChangeHoldsNoRecord) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("app-audio-output.ini");
    const OutputSwitchRecord valid{OutputSwitchOwner::thisProcess(), QStringLiteral("alsa_output.real")};
    // Written while the folder is still private, so a good record is already there and the
    // refusals below come from the folder's mode alone.
    ASSERT_TRUE(valid.write(path));
    // Writable by everyone, by the group only, and by everyone with the sticky bit, which keeps
    // others from removing files that aren't theirs but not from creating new ones.
    for (const mode_t mode : {mode_t(0777), mode_t(0770), mode_t(01777)}) {
        // The trace prints the mode in decimal: 511, 504 and 1023 for the three.
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), mode), 0);
        EXPECT_FALSE(OutputSwitchRecord::read(path));
        QString error;
        EXPECT_FALSE(valid.write(path, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Others may list this folder but not change it, which is enough for the record to count
    // again; the refused writes left it readable.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    EXPECT_TRUE(OutputSwitchRecord::read(path));
    EXPECT_TRUE(valid.write(path));
}

TEST(OutputSwitchOwner, RunsOnlyWhileThatVeryProcessRuns) {
    const OutputSwitchOwner me = OutputSwitchOwner::thisProcess();
    // With no start time or boot id found, the altered copies below would prove little, so the
    // test stops here.
    ASSERT_GT(me.startTime, 0u);
    ASSERT_FALSE(me.bootId.isEmpty());
    OutputSwitchOwner laterUnderMyPid = me;
    // Each copy differs from the running process in one field, so a false answer can be put down
    // to that field; here the pid is alive and the boot is the same.
    laterUnderMyPid.startTime += 1;
    OutputSwitchOwner ofAnotherBoot = me;
    ofAnotherBoot.bootId = QStringLiteral("00000000-0000-0000-0000-000000000000");
    OutputSwitchOwner ended = me;
    ended.pid = endedProcess();
    // The pid must be a real one, or this row would only repeat the one without a pid.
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
