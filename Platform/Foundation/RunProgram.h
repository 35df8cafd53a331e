#pragma once
// Runs another program to its end and gathers what it writes, from any thread.
//
// Spawned (posix_spawnp), never forked through Qt: QProcess starts children with a vfork-like clone, which
// ThreadSanitizer cannot follow, and it wants the calling thread's event machinery besides. The child gets
// /dev/null for input, default signal handling and an empty signal mask (a caller that blocks signals for a
// signalfd must not pass that on), and no descriptor of ours.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace platform {

struct ProgramResult {
    bool started = false;         // false: it could not be run at all (errorText says why)
    bool timedOut = false;        // it was still running at the deadline and was killed
    std::optional<int> exitCode;  // set when it exited by itself
    QByteArray standardOutput;    // at most kProgramOutputLimit bytes of each
    QByteArray standardError;
    QString errorText;            // why it could not be started
};

inline constexpr qsizetype kProgramOutputLimit = 16 * 1024 * 1024;

// Runs `program` (searched for in PATH unless it holds a slash) with `arguments`, and waits for it at most
// `timeout`, after which it is killed.
ProgramResult runProgram(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout);

} // namespace platform
