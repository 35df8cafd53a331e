#pragma once
// The wire contract of the per-user audio daemon on the session bus, shared by the daemon and its clients.
//
// The daemon owns the well-known name below and serves one object with one interface. Registration and
// unregistration need no answer (clients may send them without waiting); the daemon takes the caller's process and
// user from the bus, so a call that names a process other than the caller's own is refused with
// org.freedesktop.DBus.Error.AccessDenied (seen only by a caller that waits for the reply).

namespace MBWAudioDaemonProtocol {

inline constexpr const char* kServiceName = "com.mossbrookware.MBWAudioDaemon";
inline constexpr const char* kObjectPath = "/com/mossbrookware/MBWAudioDaemon";
inline constexpr const char* kInterface = "com.mossbrookware.MBWAudioDaemon";

// The daemon's version, answered by daemonVersionNumber.
inline constexpr double MBWAudioDaemonVersionNumber = 12.0;

// Methods, with their D-Bus signatures.
// () -> d: the version.
inline constexpr const char* kDaemonVersionNumber = "daemonVersionNumber";
// (i pid, s deviceUID): the same as registerAppSubscribed with subscribed true.
inline constexpr const char* kRegisterApp = "registerApp";
// (i pid, s deviceUID, b subscribed): restore that output device when the process ends; subscribed has no effect.
inline constexpr const char* kRegisterAppSubscribed = "registerAppSubscribed";
// (i pid): forget the process.
inline constexpr const char* kUnregisterApp = "unregisterApp";

} // namespace MBWAudioDaemonProtocol
