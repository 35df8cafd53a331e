#pragma once
// The platform's privacy permissions as the permission service asks for them: the capture authorisation of cameras
// and microphones, whether the screen can be recorded, and whether another application may be automated.
// Linux has no permission prompts and no privacy settings; LinuxPermissionAuthority answers from what this
// process can actually open, FakePermissionAuthority answers whatever a test sets.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

enum class CaptureMediaType {
    audio = 1, // microphones
    video,     // cameras
};

// Raw capture authorisation values, as the platform gives them. A reading may hold any integer; values outside
// 0 to 3 are the caller's to interpret.
namespace CaptureAuthorization {
inline constexpr int notDetermined = 0;
inline constexpr int restricted = 1;
inline constexpr int denied = 2;
inline constexpr int authorized = 3;
} // namespace CaptureAuthorization

// What the automation probe found out about one application.
struct AutomationAnswer {
    bool authorized = true;
    // Why it was refused, when the platform says.
    std::optional<QString> errorDescription;

    bool operator==(const AutomationAnswer&) const = default;
};

class PermissionAuthority {
public:
    using AccessCompletion = std::function<void(bool granted)>;

    virtual ~PermissionAuthority() = default;

    // Every reading looks at the platform afresh; nothing is cached. Any thread.
    virtual int captureAuthorizationStatus(CaptureMediaType mediaType) = 0;

    // Asks for capture access. Returns at once; `completion` runs once, later, on a queue of the authority's
    // choosing (never inline on the caller's thread), with true when access was granted. The authority keeps the
    // completion alive until then.
    virtual void requestCaptureAccess(CaptureMediaType mediaType, AccessCompletion completion) = 0;

    // True when a capture of the screen could be set up now. Synchronous, caller's thread.
    virtual bool canRecordScreen() = 0;

    // Whether `applicationName` may be automated. Synchronous, caller's thread. The name is data: it never becomes
    // part of a script, a command or a format.
    virtual AutomationAnswer probeAutomation(const QString& applicationName) = 0;

    // The process's authority: the Linux one unless a test installed another. Any thread.
    static std::shared_ptr<PermissionAuthority> current();
    // Installs an authority (tests); null goes back to the Linux one.
    static void setCurrent(std::shared_ptr<PermissionAuthority> authority);
};

} // namespace platform
