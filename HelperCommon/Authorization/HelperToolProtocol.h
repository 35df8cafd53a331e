#pragma once
// The helper tool's contract on the system bus, shared by the tool and the client that calls it. The two disk
// commands take no arguments: the tool copies only its package's own files, and the caller's rights are asked of
// polkit for the calling bus name, so nothing the caller sends can change what is written or who is checked.

namespace mbw {

inline constexpr char kHelperToolServiceName[] = "com.mossbrookware.MBWAudioHelperTool";
inline constexpr char kHelperToolObjectPath[] = "/com/mossbrookware/MBWAudioHelperTool";
inline constexpr char kHelperToolInterface[] = "com.mossbrookware.MBWAudioHelperTool";

// Methods of kHelperToolInterface. The disk commands answer an empty reply on success, otherwise one of the errors
// below with a text for people.
inline constexpr char kInstallHALDriverMethod[] = "installHALDriver";
inline constexpr char kUninstallHALDriverMethod[] = "uninstallHALDriver";
// Answers the tool's version (a string), without any authorization.
inline constexpr char kGetVersionMethod[] = "getVersion";
inline constexpr char kHelperToolVersion[] = "1.0";

// polkit refused the right.
inline constexpr char kHelperToolErrorNotAuthorized[] = "com.mossbrookware.MBWAudioHelperTool.Error.NotAuthorized";
// The user dismissed the authentication prompt.
inline constexpr char kHelperToolErrorCancelled[] = "com.mossbrookware.MBWAudioHelperTool.Error.Cancelled";
// polkit could not be asked (absent, or it failed the call).
inline constexpr char kHelperToolErrorAuthorizationFailed[] =
    "com.mossbrookware.MBWAudioHelperTool.Error.AuthorizationFailed";
// Authorized, but the files could not be written or removed.
inline constexpr char kHelperToolErrorFailed[] = "com.mossbrookware.MBWAudioHelperTool.Error.Failed";
// Refused at once without asking anyone: the caller already has a command in progress, or the tool has as many in
// progress as it takes; or the tool is stopping (a command still waiting for polkit then is withdrawn). Try again once
// the earlier command is answered.
inline constexpr char kHelperToolErrorBusy[] = "com.mossbrookware.MBWAudioHelperTool.Error.Busy";

// Disk commands in progress at once: one per caller (bus connection), this many in all.
inline constexpr int kHelperToolMaxCommandsInProgress = 8;

// A disk command may wait on an administrator's password prompt: the helper's own call to polkit allows this long,
// beyond the buses' default of 25 seconds yet short enough that a prompt nobody answers frees its place soon.
inline constexpr int kAuthorizationPromptTimeoutMs = 3 * 60 * 1000;
// A caller of the helper waits a minute longer, so that the helper's answer to a prompt that took the whole time
// (its refusal, or its writing the files) still reaches it.
inline constexpr int kHelperCommandTimeoutMs = kAuthorizationPromptTimeoutMs + 60 * 1000;

} // namespace mbw
