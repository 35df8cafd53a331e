#include "MBWAudioCaptureAPI/Switcher/OutputSwitchRecord.h"

#include "Platform/Foundation/StandardFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace mbw {

namespace {

const QString kPid = QStringLiteral("owner/pid");
const QString kStartTime = QStringLiteral("owner/startTime");
const QString kBootId = QStringLiteral("owner/bootId");
const QString kRestore = QStringLiteral("output/restoreDeviceUID");

QString currentBootId() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).trimmed();
}

// Field 22 of /proc/<pid>/stat. The command name (field 2) is in parentheses and may hold spaces and ")": the
// fields after it start past its last ")".
std::optional<std::uint64_t> startTimeOf(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    const qsizetype end = text.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(end + 1).simplified().split(' ');
    // Field 3 (the state) is the first after the name: field 22 is at index 19.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t ticks = fields.at(19).toULongLong(&ok);
    return ok ? std::optional(ticks) : std::nullopt;
}

// Far above the few lines a record takes: anything larger is not one, and is not read whole.
constexpr off_t kMaxRecordSize = 4096;

// A folder only this user can change: another user who could would plant a record, or a link that the write follows.
bool isPrivateFolder(const QString& folder) {
    struct stat info {};
    return ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

OutputSwitchOwner OutputSwitchOwner::thisProcess() {
    return running(::getpid()).value_or(OutputSwitchOwner{::getpid(), 0, currentBootId()});
}

std::optional<OutputSwitchOwner> OutputSwitchOwner::running(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const auto started = startTimeOf(pid);
    if (!started)
        return std::nullopt;
    return OutputSwitchOwner{pid, *started, currentBootId()};
}

bool OutputSwitchOwner::isRunning() const {
    const auto now = running(pid);
    return now && *now == *this;
}

std::optional<OutputSwitchRecord> OutputSwitchRecord::read(const QString& path) {
    if (path.isEmpty() || !isPrivateFolder(QFileInfo(path).absolutePath()))
        return std::nullopt;
    // This user's own plain file, not followed through a link nor blocking on a pipe.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || info.st_size > kMaxRecordSize)
        return std::nullopt;
    const QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return std::nullopt;
    bool pidOk = false;
    bool timeOk = false;
    OutputSwitchRecord record;
    record.owner.pid = pid_t(file.value(kPid).toString().toInt(&pidOk));
    record.owner.startTime = file.value(kStartTime).toString().toULongLong(&timeOk);
    record.owner.bootId = file.value(kBootId).toString();
    record.restoreDeviceUID = file.value(kRestore).toString();
    if (!pidOk || !timeOk || record.owner.pid <= 0)
        return std::nullopt;
    return record;
}

bool OutputSwitchRecord::write(const QString& path, QString* error) const {
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no place for the record");
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!platform::StandardFolders::makePrivateFolders(folder, error))
        return false;
    if (!isPrivateFolder(folder)) {
        if (error)
            *error = QStringLiteral("%1: other users may change it").arg(folder);
        return false;
    }
    // The write would go to a link's target: the record replaces the link (or whatever else is there) instead.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        ::unlink(QFile::encodeName(path).constData());
    QSettings file(path, QSettings::IniFormat);
    file.clear();
    file.setValue(kPid, QString::number(owner.pid));
    file.setValue(kStartTime, QString::number(owner.startTime));
    file.setValue(kBootId, owner.bootId);
    file.setValue(kRestore, restoreDeviceUID);
    file.sync();
    if (file.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("Could not write %1").arg(path);
        return false;
    }
    return true;
}

void OutputSwitchRecord::remove(const QString& path) {
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace mbw
