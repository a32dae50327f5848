/*
 * Removes the lock file by path and identity, discarding any failure.
 */
#include "core/instance_lock/lock_file_release.h"

#include "platform/posix/file_ops.h"

namespace corvane {

void release_lock_file(const HeldLockFile& lock) noexcept { (void)remove_file_if_same(lock.path, lock.identity); }

} // namespace corvane
