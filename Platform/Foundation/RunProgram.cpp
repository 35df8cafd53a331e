/*
 * Runs a program to its end or to a deadline and collects what it writes to its two output
 * streams. Each stream has its own pipe, and both are polled together, since draining one first
 * could leave the child stuck on the other's full pipe. The loop ends at end of file on both, on a
 * poll error or at the deadline, and the child is then reaped.
 */
#include "Platform/Foundation/RunProgram.h"

#include "Platform/Foundation/SpawnAttributes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// The -1 left behind marks the end as closed: the read loop tests for it, and a second call does
// nothing.
void closeIfOpen(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Reaps the child, retrying an interrupted wait.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

ProgramResult runProgram(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) {
    ProgramResult result;
    std::vector<std::string> words{program.toStdString()};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    // argv points into the strings of words, so words must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        // errno is read before the closes below can overwrite it. If only the second pipe2 failed,
        // err is still -1 and just out is closed.
        result.errorText = QString::fromLocal8Bit(std::strerror(errno));
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]})
            closeIfOpen(*fd);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves close-on-exec off on the copies, so 1 and 2 survive the exec while the pipes'
    // own descriptors close.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawnError =
        posix_spawnp(&pid, argv[0], &actions, CleanSignalSpawnAttributes().get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must go, or its reads would never reach end of file.
    closeIfOpen(out[1]);
    closeIfOpen(err[1]);
    if (spawnError != 0) {
        closeIfOpen(out[0]);
        closeIfOpen(err[0]);
        result.errorText = QString::fromLocal8Bit(std::strerror(spawnError));
        return result;
    }
    result.started = true;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    struct Stream {
        int& fd;
        QByteArray& into;
    };
    Stream streams[] = {{out[0], result.standardOutput}, {err[0], result.standardError}};
    while (out[0] >= 0 || err[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd polled[2];
        nfds_t count = 0;
        for (const Stream& stream : streams) {
            if (stream.fd >= 0)
                polled[count++] = {stream.fd, POLLIN, 0};
        }
        // Capped at a minute so that the value fits an int. With a 150 s timeout and a silent
        // child the waits are about 60, 60 and 30 s, the time left being worked out anew on each
        // pass.
        const int ready = poll(polled, count, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) {
            result.errorText = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (ready <= 0)
            continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (polled[i].revents == 0)
                continue;
            Stream& stream = polled[i].fd == out[0] ? streams[0] : streams[1];
            char buffer[16384];
            const ssize_t got = read(stream.fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                closeIfOpen(stream.fd);
                continue;
            }
            // Past the limit the output is read and dropped, so the child never blocks on a full pipe.
            const qsizetype room = kProgramOutputLimit - stream.into.size();
            if (room > 0)
                stream.into.append(buffer, std::min<qsizetype>(room, got));
        }
    }
    // Taken before the closes below, which set both to -1 and would make it true every time.
    const bool drained = out[0] < 0 && err[0] < 0;
    closeIfOpen(out[0]);
    closeIfOpen(err[0]);
    // At the deadline (or when the pipes failed) it is killed: never left running behind us. It is not reaped
    // yet, so the pid is still its own.
    if (!drained)
        kill(pid, SIGKILL);
    const int status = waitFor(pid);
    // A child ended by a signal, or one that met the deadline, leaves exitCode as it was
    // initialised.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace platform
