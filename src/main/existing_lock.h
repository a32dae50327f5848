#pragma once

#include <ctime>
#include <filesystem>

namespace corvane {

// What an entry found at the lock's name came to.
enum class ExistingLock {
    refuses,  // another run is under way, or the entry says so: the run is busy
    gone,     // the entry is gone (broken as stale, here or by another run), or another run's
              // lock moved aside by mistake is back: look again
    kept,     // a stale entry that cannot be removed: the run goes on without a lock
};

// Judges what stands at the lock's name `path` against `now`, and breaks it when it is stale.
//
// A regular file of its own is judged through a descriptor of that very inode (opened through
// an O_PATH descriptor, never through a link): for reading and writing, else for reading only,
// as a file of another user's allows; locked by another process, it refuses whatever its age.
// Anything else (a link, a folder, a FIFO, a device) is never opened; it is judged by the age
// of what a link leads to, and one that leads nowhere refuses. Otherwise an entry refuses while
// its modification time is less than an hour old or ahead of `now`, and is stale when older.
//
// A stale entry is removed only while it still stands at the name, in a way no other run can
// slip between: while this run holds the stale file's flock, which keeps every other run from
// judging it; else under an exclusive flock of the folder, which keeps other runs from
// breaking at the same time (should another run hold it for long, the entry refuses); else,
// where the file system takes no locks, by moving it aside to "corvane-setup-PID-stale-lock"
// (PID this process's), which takes it from the name at once, and removing it there once it
// proves to be the entry judged. A lock that another run made in between, moved aside by
// mistake, is put back. A run killed meanwhile leaves the stale entry under that name, old, for
// the clean-up of old working folders.
[[nodiscard]] ExistingLock judge_existing_lock(const std::filesystem::path& path, timespec now);

} // namespace corvane
