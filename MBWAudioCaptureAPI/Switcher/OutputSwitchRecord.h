#pragma once
// Who holds the default output on the capture device, kept on disk: a switcher that switched writes the identity of
// its process and the real output a switch back gives; switching back removes it. A process that dies switched
// (killed, crashed) leaves it behind, so a later start can tell an output left on the capture device by a process
// that is gone from one that a running process holds, and knows where to put it back.
//
// A process is named by its pid, its start time (clock ticks after boot, from /proc) and the id of the boot: a pid
// used again, or one of an earlier boot, is not the writer.
//
// Threads: no state of its own; plain file reads and writes on the caller's thread.

#include <QString>

#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace mbw {

struct OutputSwitchOwner {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    QString bootId;
    friend bool operator==(const OutputSwitchOwner&, const OutputSwitchOwner&) = default;

    // This process.
    static OutputSwitchOwner thisProcess();
    // The process running as `pid` now, or none when there is no such process (or /proc does not say).
    static std::optional<OutputSwitchOwner> running(pid_t pid);
    // Whether the process this names still runs.
    bool isRunning() const;
};

struct OutputSwitchRecord {
    OutputSwitchOwner owner;
    // The real output to give back; empty when the switcher knew none.
    QString restoreDeviceUID;

    // The record at `path`; none when there is none or it cannot be read as one.
    static std::optional<OutputSwitchRecord> read(const QString& path);
    // Replaces the record at `path`, making its folder (0700) when missing; false with the reason otherwise.
    bool write(const QString& path, QString* error = nullptr) const;
    static void remove(const QString& path);
};

} // namespace mbw
