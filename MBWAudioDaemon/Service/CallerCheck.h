#pragma once
// Whether a bus caller may act for a process: the bus's own word on the caller (its credentials, as
// org.freedesktop.DBus.GetConnectionCredentials answers them) must name this user and the very process the call
// names. Anything missing from the credentials refuses.
//
// What the bus names is the process that opened the connection, at that moment; a connection handed on (inherited
// by a child) outlives it, and the identifier may since belong to another process. So the process to watch is
// taken:
// - from the credentials' ProcessFD, where the bus gives one (buses that take the peer's process descriptor when
//   it connects): that descriptor is the connecting process itself, so a process that has ended is refused and a
//   reused identifier is never watched;
// - otherwise (Debian 12's bus, among others) by opening the identifier now and refusing a process that started
//   after the connection was known to exist. That catches an identifier taken over after the daemon saw the
//   connection (or, for connections older than the daemon, after the daemon started), but not one taken over
//   before: there the bus's word cannot be checked, and the daemon may watch an unrelated process of this user.

#include "MBWAudioDaemon/Service/WatchedProcess.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace mbw::daemon {

// Absent when the caller may act for `claimedPid`; else why not.
std::optional<QString> refusalForCaller(const QVariantMap& credentials, qint64 claimedPid, uid_t ownUid);

// The process to watch for a caller that refusalForCaller() let act for `claimedPid`, whose connection existed by
// `connectedByTicks` (bootTicksNow() at a moment the connection was known to exist). Null with *refusal when there
// is none that can be trusted to be the caller's.
std::unique_ptr<PidFdProcess> openCallerProcess(const QVariantMap& credentials, pid_t claimedPid,
                                                quint64 connectedByTicks, QString* refusal);

} // namespace mbw::daemon
