#pragma once

#include "platform/posix/child_process.h"

namespace corvane {

// Runs a helper program with its standard output and standard error on the null device
// and waits for it without a time limit. True only when it started and exited normally
// with status 0; a start failure, another status or a death by signal give false. Nothing
// is printed either way.
[[nodiscard]] bool run_quietly(SpawnOptions options);

} // namespace corvane
