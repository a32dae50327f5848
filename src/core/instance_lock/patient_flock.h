#pragma once

#include <chrono>

#include "platform/posix/borrowed_fd.h"
#include "platform/posix/os_error.h"

// Part of the single-instance lock, whose protocol instance_lock.h states.
namespace corvane {

// How long a run waits for the flock of the lock file it has just made, which a run judging
// the file in that instant holds for a moment.
inline constexpr std::chrono::seconds flock_patience {1};

// An exclusive flock(2) of the open file, tried again every millisecond while another open file
// holds it, for at most `patience`; fails as the last try did (EWOULDBLOCK: still held).
[[nodiscard]] OsResult<> lock_exclusively_within(BorrowedFd fd, std::chrono::milliseconds patience);

} // namespace corvane
