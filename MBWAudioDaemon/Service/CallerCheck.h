#pragma once
// Whether a bus caller may act for a process: the bus's own word on the caller (its credentials, as
// org.freedesktop.DBus.GetConnectionCredentials answers them) must name this user and the very process the call
// names. Anything missing from the credentials refuses.

#include <QString>
#include <QVariantMap>

#include <optional>

#include <sys/types.h>

namespace mbw::daemon {

// Absent when the caller may act for `claimedPid`; else why not.
std::optional<QString> refusalForCaller(const QVariantMap& credentials, qint64 claimedPid, uid_t ownUid);

} // namespace mbw::daemon
