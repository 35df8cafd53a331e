#pragma once
// What the application capturers launched, by the id of the stream they launched it for. The capturer factory drops
// a capturer whenever the selected scene no longer shows its stream, and the program may end while an application
// it launched runs on: the record outlives both, so that a stream whose application still runs finds it again
// instead of launching another copy. A process counts only while the very process runs (same id, same start time),
// so an id the system has since given to another program is never taken for ours.
//
// The shared record is also kept in a file in the program's caches folder, read once at first use; entries of an
// earlier boot and processes that no longer run are dropped then. Any thread.

#include "MBWVideo2/Capture/Apps/ProcessControl.h"

#include <QString>
#include <QUuid>

#include <cstdint>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mbw {

class LaunchedApplications {
public:
    // One stream's launches. A plain value.
    struct Launch {
        QString bundleIdentifier;
        QString desktopEntryPath;
        std::vector<ProcessIdentity> processes;

        bool operator==(const Launch&) const = default;
    };
    // A window found to show what was launched for a stream, with the process that owns it (often not the one
    // launched: a program hands the file or address to its running copy). A plain value.
    struct Window {
        std::uint32_t windowID = 0;
        ProcessIdentity owner;

        bool operator==(const Window&) const = default;
    };

    // Kept in memory only when `file` is empty; otherwise read from `file` now (what no longer runs, as `processes`
    // tells, dropped) and written back there at every change.
    explicit LaunchedApplications(QString file = {}, ProcessControl* processes = nullptr);

    // The program's record, in "launched-applications.json" of its caches folder (memory only when that folder
    // cannot be made).
    static std::shared_ptr<LaunchedApplications> shared();

    // Adds processes launched for `stream` to those already recorded; the application named replaces the one named.
    void add(const QUuid& stream, const QString& bundleIdentifier, const QString& desktopEntryPath,
             const std::vector<ProcessIdentity>& processes);
    // What was launched for `stream` and still runs, as `processes` tells; those that no longer run are forgotten.
    // Absent when nothing.
    std::optional<Launch> running(const QUuid& stream, ProcessControl& processes);
    // Forgets those processes of `stream` (ended, or being ended).
    void remove(const QUuid& stream, const std::vector<ProcessIdentity>& processes);

    // Records `window` as one showing what was launched for `stream` (newest first). Kept apart from the processes:
    // it stays the stream's after the launched process handed over and ended.
    void addWindow(const QUuid& stream, const Window& window);
    // The windows recorded for `stream` whose owner still runs, newest first; the others are forgotten.
    std::vector<Window> windows(const QUuid& stream, ProcessControl& processes);
    // The windows recorded for `stream`, newest first, whether or not their owners still run; for a caller that finds
    // them on a window list, which names only what exists.
    std::vector<Window> recordedWindows(const QUuid& stream) const;
    // Forgets that window of `stream` (no longer shown).
    void removeWindow(const QUuid& stream, const Window& window);

    // The id of the running boot, which start times count from; empty when it cannot be read.
    static QString bootID();

private:
    void load();
    void saveLocked() const;
    void pruneLocked(ProcessControl& processes);

    const QString file_;
    mutable std::mutex mutex_;
    std::map<QUuid, Launch> launches_;
    std::map<QUuid, std::vector<Window>> windows_;
};

} // namespace mbw
