#pragma once
// Opening the system's settings pages. Linux has none for privacy: the workspace in force by default shows how to
// grant the permission instead (through the alert presenter). Tests replace the workspace to see what is opened.

#include "Platform/Permissions/PrivacyHelp.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace mbw {

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual void open(const QUrl& url) = 0;
};

// The Linux workspace: a privacy or sound settings address shows the matching help in an informational alert.
// Any other address opens nothing and is logged. Any thread (the alert itself is shown on the main thread).
class LinuxWorkspace final : public Workspace {
public:
    void open(const QUrl& url) override;

    // The settings page an address names; absent for any other address.
    static std::optional<platform::PrivacyPane> paneFor(const QUrl& url);
};

class Trust {
public:
    Trust() = delete;

    // The workspace through which pages are opened: a LinuxWorkspace made on first use, unless replaced. Any
    // thread.
    static std::shared_ptr<Workspace> workspace();
    static void setWorkspace(std::shared_ptr<Workspace> workspace);

    static void openMicrophonePrivacySettings();
    static void openCameraPrivacySettings();
    static void openScreenPrivacySettings();
    static void openApplescriptSettings();
    static void openSoundSettings();

    // "/System/Library/PreferencePanes/Sound.prefPane" as a file URL.
    static QUrl soundSettingsURL();
    // Opens the address through the workspace once; nothing when the text is no URL.
    static void openURLString(const QString& text);
};

} // namespace mbw
