#include "MBWAudioDaemon/Service/CallerCheck.h"

#include <QMetaType>

namespace mbw::daemon {

namespace {

// An unsigned 32-bit credential, as the bus sends it ("u"); absent when missing or of another type.
std::optional<quint32> credential(const QVariantMap& credentials, const char* key) {
    const auto found = credentials.find(QString::fromLatin1(key));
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
    if (qint64(*process) != claimedPid)
        return QStringLiteral("the caller is process %1, not %2").arg(*process).arg(claimedPid);
    return std::nullopt;
}

} // namespace mbw::daemon
