#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "core/lock_file_release.h"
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
// open for reading and writing (NFS takes no flock otherwise) and closed on exec (no started
// program keeps the lock alive).
//
// An entry already at the name is judged and, when stale, broken as judge_existing_lock
// (existing_lock.h) says; the creation is tried again after that, three times in all. Where
// the file system takes no locks, or flock(2) fails for another reason, the lock is the file
// alone and the age of an hour decides. Every problem but a lock that refuses lets the run go
// on unlocked.
class InstanceLock {
public:
    // Takes the lock, judging the age of an existing one against `now` (the wall clock's
    // time; tests set another).
    [[nodiscard]] static InstanceLock take(timespec now);

    InstanceLock(InstanceLock&& other) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { release(); }

    [[nodiscard]] LockOutcome outcome() const { return outcome_; }

    // When taken: removes the lock file and marks it let go, as release_lock_file does
    // (core/lock_file_release.h), then lets go of its flock; the outcome is ignored. Another run
    // that broke the lock and made its own (where the file system takes no locks) keeps that one.
    void release();

private:
    explicit InstanceLock(LockOutcome outcome) : outcome_(outcome) {}
    InstanceLock(const std::filesystem::path& path, UniqueFd file, const struct stat& identity, bool flocked);

    // Locks the lock file this run has just made at `path`. Another run that judges it in
    // the same instant holds its flock for a moment: that flock is waited for a while, and
    // the run goes on with the file alone should it last; so does a run whose flock(2) fails
    // for any other reason, since nobody else can hold the file it has just made. A run that
    // breaks a stale lock by moving it aside may have moved this one aside in that instant: it
    // is waited for to come back, and still held should it not. The run is busy only where
    // another file has taken the name, or this one has lost every name.
    [[nodiscard]] static InstanceLock claim(const std::filesystem::path& path, UniqueFd file);

    LockOutcome outcome_;
    UniqueFd file_;  // open while taken, with the flock on it where one could be had
    HeldLockFile held_ {};  // the lock file as the tidy-up after a signal and the release see it
};

inline constexpr char busy_message[] = "Установка Corvane Launcher уже идёт в другом окне.";

} // namespace corvane
