#pragma once

#include <ctime>
#include <filesystem>

// Part of the single-instance lock, whose protocol instance_lock.h states.
namespace corvane {

// What an entry found at the lock's name came to.
enum class ExistingLock {
    refuses,  // another run is under way, or the entry says so: the run is busy
    gone,     // the entry is gone, broken as stale here or released by its run: look again
    kept,     // a stale entry that cannot be removed: the run goes on without a lock
};

// Judges what stands at the lock's name `path` against `now`, and breaks it when it is stale,
// as instance_lock.h says under "Judged" and "Broken".
[[nodiscard]] ExistingLock judge_existing_lock(const std::filesystem::path& path, timespec now);

} // namespace corvane
