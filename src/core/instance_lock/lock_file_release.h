#pragma once

#include <sys/stat.h>

#include <filesystem>

// Part of the single-instance lock, whose protocol instance_lock.h states.
namespace corvane {

// A lock file this run made and holds: its path, and the device and inode it was made with.
struct HeldLockFile {
    std::filesystem::path path;
    struct stat identity;
};

// Removes the lock file while its name still holds it (instance_lock.h, "Released"). The
// caller lets go of the flock afterwards, by closing the descriptor. The outcome is ignored.
// Cannot throw, for the tidy-up after a signal.
void release_lock_file(const HeldLockFile& lock) noexcept;

} // namespace corvane
