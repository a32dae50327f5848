/*
 * Polls for the flock until it is obtained, fails for a reason other than contention, or runs out
 * of time.
 */
#include "core/instance_lock/patient_flock.h"

#include <cerrno>
#include <thread>

#include "platform/posix/file_ops.h"

namespace corvane {

OsResult<> lock_exclusively_within(BorrowedFd fd, std::chrono::milliseconds patience)
{
    const auto give_up = std::chrono::steady_clock::now() + patience;
    // Tried once before the deadline counts, so zero patience still makes one attempt.
    auto locked = try_lock_exclusively(fd);
    while (!locked && locked.error().code == EWOULDBLOCK && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        locked = try_lock_exclusively(fd);
    }
    return locked;
}

} // namespace corvane
