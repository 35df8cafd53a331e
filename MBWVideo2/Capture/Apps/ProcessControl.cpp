#include "MBWVideo2/Capture/Apps/ProcessControl.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <csignal>
#include <sys/types.h>

namespace mbw {
namespace {

// Field 22 of /proc/<pid>/stat. The second field (the program's name, in parentheses) may hold spaces and
// parentheses of its own, so the fields are counted after its last closing parenthesis.
std::optional<quint64> startTimeOf(qint64 processIdentifier) {
    if (processIdentifier <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(processIdentifier));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After ") " come field 3 (state) onwards: field 22 is the 20th of them.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    // A zombie has exited already: it no longer runs.
    if (fields.at(0) == "Z" || fields.at(0) == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 start = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(start) : std::nullopt;
}

class SystemProcessControl final : public ProcessControl {
public:
    std::optional<ProcessIdentity> identify(qint64 processIdentifier) override {
        const std::optional<quint64> start = startTimeOf(processIdentifier);
        if (!start)
            return std::nullopt;
        return ProcessIdentity{processIdentifier, *start};
    }

    bool isRunning(const ProcessIdentity& process) override {
        return startTimeOf(process.processIdentifier) == process.startTime;
    }

    bool terminate(const ProcessIdentity& process) override {
        // Checked right before the signal: the window in which the id could be handed on is as small as it gets
        // without a process descriptor.
        if (!isRunning(process))
            return false;
        return ::kill(pid_t(process.processIdentifier), SIGTERM) == 0;
    }

    bool kill(const ProcessIdentity& process) override {
        if (!isRunning(process))
            return false;
        return ::kill(pid_t(process.processIdentifier), SIGKILL) == 0;
    }
};

} // namespace

std::shared_ptr<ProcessControl> ProcessControl::system() {
    static const auto control = std::make_shared<SystemProcessControl>();
    return control;
}

} // namespace mbw
