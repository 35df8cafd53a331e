#pragma once
// The switcher's side of the per-user audio daemon (the wire contract is HelperCommon/DaemonProtocol.h): register
// this process with the output to restore should it die, unregister it, ask the daemon's version. An interface so
// the switcher's tests can answer for the daemon.
//
// Threads: any thread may call. Calls run one after another, in the order made, on the connection's own serial
// queue, never on the caller's; each completion runs exactly once, on that queue.

#include "MBWShared2/Utils/MBWError.h"

#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace mbw {

class AudioDaemonConnection {
public:
    // `error` absent: the daemon answered and did what was asked.
    using Done = std::function<void(const std::optional<MBWError>& error)>;
    // ok with the daemon's version; otherwise ok false, version 0.2 (the placeholder for "unreachable", which
    // reads as old) and the error.
    using VersionDone = std::function<void(bool ok, double version, const std::optional<MBWError>& error)>;

    virtual ~AudioDaemonConnection() = default;

    // `caller` names the asking operation in the error made after the last failed attempt
    // ("Failed to make call to remote from '<caller>'...").
    virtual void registerApp(const QString& caller, pid_t pid, const QString& deviceUID, Done done) = 0;
    virtual void unregisterApp(const QString& caller, pid_t pid, Done done) = 0;
    virtual void daemonVersionNumber(const QString& caller, VersionDone done) = 0;
};

} // namespace mbw
