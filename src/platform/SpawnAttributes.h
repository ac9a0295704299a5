#pragma once

#include <spawn.h>

// RAII holders for posix_spawn's file actions and attributes.
struct SpawnActions {
    posix_spawn_file_actions_t Value;
    SpawnActions() { posix_spawn_file_actions_init(&Value); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&Value); }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
};

// A started program begins with every signal at its default and none
// blocked, whatever this process changed.
struct SpawnAttributes {
    posix_spawnattr_t Value;
    SpawnAttributes()
    {
        posix_spawnattr_init(&Value);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&Value, &all);
        posix_spawnattr_setsigmask(&Value, &none);
        posix_spawnattr_setflags(&Value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&Value); }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
};
