/*
 * Gives a spawn attribute object an empty signal mask and default actions for the full signal set,
 * and destroys it with its owner.
 */
#include "Platform/Foundation/SpawnAttributes.h"

#include <csignal>

namespace platform {

CleanSignalSpawnAttributes::CleanSignalSpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // Without these flags posix_spawn ignores both sets.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

CleanSignalSpawnAttributes::~CleanSignalSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

} // namespace platform
