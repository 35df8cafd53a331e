#pragma once
// What the analytics description says about the machine. Read again on every call. Any thread.

#include <QString>

namespace mbw {

struct MachineFacts {
    quint64 physicalMemory = 0; // bytes
    int processorCount = 0;     // processors online
    QString productName;        // the system's own name for itself, e.g. "Debian GNU/Linux 12 (bookworm)"
    QString kernelVersion;
    QString cpuArchitecture;    // e.g. "x86_64", "arm64"

    static MachineFacts current();

    bool operator==(const MachineFacts&) const = default;
};

} // namespace mbw
