#pragma once
// Spawn attributes for a child that starts with clean signals.

#include <spawn.h>

namespace platform {

// A child spawned with these starts with no signal blocked and every signal at its default action: the spawning
// thread's mask and what this program ignores (SIGPIPE, say) are not the child's to inherit.
class CleanSignalSpawnAttributes {
public:
    CleanSignalSpawnAttributes();
    ~CleanSignalSpawnAttributes();
    CleanSignalSpawnAttributes(const CleanSignalSpawnAttributes&) = delete;
    CleanSignalSpawnAttributes& operator=(const CleanSignalSpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

} // namespace platform
