#pragma once
// Opening files and URLs with an installed application, standing in for the platform workspace's "open with".
// The process's launcher is the desktop-entry one unless a test installed a stand-in (FakeLauncher).

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <vector>

namespace platform {

// A launch that did not start: the entry cannot be read or run, or the program would not start.
class LaunchError : public std::runtime_error {
public:
    explicit LaunchError(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

class ApplicationLauncher {
public:
    virtual ~ApplicationLauncher() = default;

    // Starts the application whose desktop entry is at `desktopEntryPath` on `urls` (none: the application by
    // itself) and returns the process id of each process started, in order: one, or one per URL when the
    // application takes a single file or URL at a time. The started processes are not children of this one.
    // Throws LaunchError when nothing could be started. Any thread.
    virtual std::vector<qint64> launch(const QString& desktopEntryPath, const QList<QUrl>& urls) = 0;

    // The process's launcher: the desktop-entry launcher unless a test installed another. Any thread.
    static std::shared_ptr<ApplicationLauncher> current();
    // Installs a launcher (tests); null goes back to the desktop-entry launcher.
    static void setCurrent(std::shared_ptr<ApplicationLauncher> launcher);
};

// Runs the entry's Exec line as argument vectors (DesktopEntry::commandsFor), each program started directly, never
// through a shell, detached from this process, with its standard input from the null device and in the entry's
// Path folder when it names one. Entries meant for a terminal are refused: there is no terminal to give them. A
// terminal emulator's own entry never gets a file as the command it runs (DesktopEntry::commandsFor).
class DesktopEntryLauncher final : public ApplicationLauncher {
public:
    std::vector<qint64> launch(const QString& desktopEntryPath, const QList<QUrl>& urls) override;
};

} // namespace platform
