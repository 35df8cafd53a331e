/*
 * Walks the numeric folders of /proc once, reads each one's comm file and collects the ids whose
 * command name matches. Processes may start or end during the walk, so the result is not a
 * snapshot.
 */
#include "MBWStash/Process/ProcessList.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace mbw::stash {

int getAllPIDsForProcessName(const char* name, pid_t* pids, std::size_t capacity, std::size_t* count, int* error) {
    // These refusals come before the outputs are touched, so `count` and `error` keep their old
    // values.
    if (!name || !pids || !count || capacity == 0)
        return -2;
    std::memset(pids, 0, capacity * sizeof(pid_t));
    *count = 0;
    if (error)
        *error = 0;
    DIR* proc = opendir("/proc");
    if (!proc) {
        if (error)
            *error = errno;
        return -3;
    }
    constexpr std::size_t kCommandLength = 15;
    int status = -1;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" convert to 0 and are skipped.
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue; // gone meanwhile
        char command[32] = {};
        const ssize_t got = read(file, command, sizeof command - 1);
        close(file);
        if (got <= 0)
            continue;
        command[std::strcspn(command, "\n")] = '\0';
        // A longer name matches by its first 15 characters; a shorter one must match whole,
        // because the terminating zero is compared too.
        if (std::strncmp(command, name, kCommandLength) != 0)
            continue;
        if (*count == capacity) {
            status = -5;
            break;
        }
        pids[(*count)++] = pid_t(pid);
        status = 0;
    }
    closedir(proc);
    return status;
}

} // namespace mbw::stash
