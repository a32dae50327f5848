#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "platform/posix/unique_fd.h"

namespace corvane {

// What taking the lock came to.
enum class LockOutcome {
    taken,    // this run made the lock file and holds it
    unlocked, // the run goes on without a lock: no folder for it, no file it could make, a
              // stale lock it could not remove
    busy,     // another run is under way: refuse
};

// The single-instance lock: an empty file "setup.lock" in the setup cache folder, created
// exclusively and held with an exclusive flock(2) for the whole run, through a descriptor
// open for writing (NFS takes no flock otherwise) and closed on exec (no started program
// keeps the lock alive).
//
// An existing lock file is opened for reading and writing and judged by what that descriptor
// shows, so that the file judged is the file removed, whatever appears at the name meanwhile:
// locked by another process, it is busy whatever its age; otherwise it is busy while younger
// than an hour (or dated in the future), and stale, to be removed, when older. Where the file
// system takes no locks, the age alone decides; a file that cannot be opened is judged by its
// age too, and one that cannot be looked at is busy. Every other problem lets the run go on
// unlocked.
class InstanceLock {
public:
    // Takes the lock, judging the age of an existing one against `now` (the wall clock's
    // time; tests set another).
    [[nodiscard]] static InstanceLock take(timespec now);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { release(); }

    [[nodiscard]] LockOutcome outcome() const { return outcome_; }

    // When taken: removes the lock file while its name still holds the file this run made,
    // then lets go of its flock; the outcome is ignored. Another run that broke the lock and
    // made its own (where the file system takes no locks) keeps that one.
    void release();

private:
    explicit InstanceLock(LockOutcome outcome) : outcome_(outcome) {}
    InstanceLock(std::filesystem::path path, UniqueFd file, const struct stat& identity);

    // Locks the lock file this run has just made at `path`. Another run that judges it in
    // the same instant holds its flock for a moment, so a held flock is tried again for a
    // while; given up at last, the file is removed, never left to refuse the runs after.
    [[nodiscard]] static InstanceLock claim(const std::filesystem::path& path, UniqueFd file);

    LockOutcome outcome_;
    std::filesystem::path path_;
    UniqueFd file_;          // open while taken, with the flock on it where the file system takes one
    struct stat identity_ {}; // the lock file as this run made it
};

inline constexpr char busy_message[] = "Установка Corvane Launcher уже идёт в другом окне.";

} // namespace corvane
