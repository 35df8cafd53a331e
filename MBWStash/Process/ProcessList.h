#pragma once
// Process ids by process name (the kernel's command name, compared on its first 15 characters, all it keeps).

#include <cstddef>
#include <sys/types.h>

namespace mbw::stash {

// Fills `pids` (capacity `capacity`) and `count`. Answers 0 when at least one was found, -1 when none, -2 for a
// missing argument or no capacity, -3 when the process list cannot be read (errno in `error`), -5 when more match
// than fit (count then holds how many were stored).
int getAllPIDsForProcessName(const char* name, pid_t* pids, std::size_t capacity, std::size_t* count,
                             int* error = nullptr);

} // namespace mbw::stash
