/*
 * Checks a bus caller's claim to a process, then obtains a handle for watching that process. The
 * credentials are compared with the claim first, and openCallerProcess builds on that result,
 * taking the handle from the bus's descriptor or by opening the identifier. Acceptance is an
 * absent refusal in the first step and a non-null handle in the second.
 */
#include "MBWAudioDaemon/Service/CallerCheck.h"

#include <QDBusUnixFileDescriptor>
#include <QMetaType>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace mbw::daemon {

namespace {

// An unsigned 32-bit credential, as the bus sends it ("u"); absent when missing or of another type.
std::optional<quint32> credential(const QVariantMap& credentials, const char* key) {
    const auto found = credentials.find(QString::fromLatin1(key));
    // toUInt() gives 0 for a value it cannot convert, and 0 is a real user identifier (root), so
    // the type is checked first.
    if (found == credentials.end() || found->metaType().id() != QMetaType::UInt)
        return std::nullopt;
    return found->toUInt();
}

} // namespace

std::optional<QString> refusalForCaller(const QVariantMap& credentials, qint64 claimedPid, uid_t ownUid) {
    const auto user = credential(credentials, "UnixUserID");
    if (!user)
        return QStringLiteral("the bus did not name the caller's user");
    if (*user != ownUid)
        return QStringLiteral("the caller is user %1, not %2").arg(*user).arg(ownUid);
    const auto process = credential(credentials, "ProcessID");
    if (!process)
        return QStringLiteral("the bus did not name the caller's process");
    // Compared in 64 bits so that a negative claim matches nothing: -1 stays -1, while the
    // credential 4294967295 stays positive.
    if (qint64(*process) != claimedPid)
        return QStringLiteral("the caller is process %1, not %2").arg(*process).arg(claimedPid);
    return std::nullopt;
}

std::unique_ptr<PidFdProcess> openCallerProcess(const QVariantMap& credentials, pid_t claimedPid,
                                                quint64 connectedByTicks, QString* refusal) {
    const auto handed = credentials.find(QStringLiteral("ProcessFD"));
    if (handed != credentials.end() && handed->canConvert<QDBusUnixFileDescriptor>()) {
        const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(*handed);
        // The variant's descriptor closes with its last copy, so the handle gets a duplicate of
        // its own. An invalid descriptor, or a failed duplication, arrives here as -1.
        auto process = PidFdProcess::adopt(
            descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1);
        if (!process) {
            *refusal = QStringLiteral("the bus's process descriptor for the caller cannot be used");
            return nullptr;
        }
        const auto named = process->pid();
        if (process->state() != ProcessState::running || !named || *named <= 0) {
            *refusal = QStringLiteral("the process that opened the caller's connection has ended");
            return nullptr;
        }
        if (*named != claimedPid) {
            *refusal = QStringLiteral("the caller is process %1, not %2").arg(*named).arg(claimedPid);
            return nullptr;
        }
        return process;
    }
    int error = 0;
    auto process = PidFdProcess::open(claimedPid, &error);
    if (!process) {
        *refusal = QStringLiteral("process %1 cannot be watched: %2")
                       .arg(claimedPid)
                       .arg(QString::fromLocal8Bit(std::strerror(error)));
        return nullptr;
    }
    // Both values must count ticks on the same clock. With a connection known by tick 5000, a
    // start at 5000 passes and one at 5001 is refused.
    const auto started = process->startTicks();
    if (!started) {
        *refusal = QStringLiteral("the start of process %1 cannot be read").arg(claimedPid);
        return nullptr;
    }
    // The process that opened the connection started before it; one that started later took the identifier over.
    if (*started > connectedByTicks) {
        *refusal = QStringLiteral("process %1 started after the caller's connection: another process has its "
                                  "identifier now")
                       .arg(claimedPid);
        return nullptr;
    }
    return process;
}

} // namespace mbw::daemon
