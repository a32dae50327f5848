#include "main/instance_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/file_age.h"
#include "core/interrupt_cleanup.h"
#include "core/setup_cache_dir.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

// What flock(2) made of an open lock file: locked by this call (no other process holds it),
// held by another process, or a file system that takes no locks. Any failure other than the
// last counts as held: a lock that cannot be tested is not broken.
enum class LockAttempt { locked_now, held_elsewhere, no_locks };

LockAttempt lock_exclusively(BorrowedFd fd)
{
    const auto locked = try_lock_exclusively(fd);
    if (locked)
        return LockAttempt::locked_now;
    return takes_no_locks(locked.error()) ? LockAttempt::no_locks : LockAttempt::held_elsewhere;
}

// What an existing lock file came to.
enum class Judgement { refuses, stale_removed, stale_kept };

// Removes a stale lock at `path` while the name still holds the file judged (`judged`, as
// stat(2) or fstat(2) saw it): another run may have broken the same lock and made its own in
// the meantime.
Judgement remove_stale(const std::filesystem::path& path, const struct stat& judged)
{
    const auto there = status_of(path);
    if (!there || !same_file(*there, judged))
        return Judgement::refuses;
    return remove_file(path) ? Judgement::stale_removed : Judgement::stale_kept;
}

// A lock file this run may not open: its age alone decides, as it is seen by name.
Judgement judge_by_age(const std::filesystem::path& path, timespec now)
{
    const auto info = status_of(path);
    if (!info || is_fresh(info->st_mtim, now))
        return Judgement::refuses;
    return remove_stale(path, *info);
}

// Judges the lock file at `path` by the file this opens: its age and identity come from the
// open descriptor, which also keeps the inode's number from passing to a lock made anew at
// the name before the stale one is removed.
Judgement judge_existing(const std::filesystem::path& path, timespec now)
{
    const auto opened = open_file(path, O_RDWR);
    if (!opened)
        return judge_by_age(path, now);
    const auto info = status_of(opened->borrow());
    if (!info || lock_exclusively(opened->borrow()) == LockAttempt::held_elsewhere
        || is_fresh(info->st_mtim, now))
        return Judgement::refuses;
    return remove_stale(path, *info);
}

// Another run judging the lock file this run has just made holds its flock for an instant;
// it is tried again for this long before the file is given up.
constexpr auto contended_lock_patience = std::chrono::milliseconds(250);

} // namespace

InstanceLock::InstanceLock(std::filesystem::path path, UniqueFd file, const struct stat& identity)
    : outcome_(LockOutcome::taken), path_(std::move(path)), file_(std::move(file)), identity_(identity)
{
    interrupt_cleanup::watch_lock_file(interrupt_cleanup::HeldLockFile {path_, identity_});
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : outcome_(other.outcome_), path_(std::move(other.path_)), file_(std::move(other.file_)), identity_(other.identity_)
{
}

InstanceLock InstanceLock::take(timespec now)
{
    const std::filesystem::path folder = setup_cache_dir();
    if (!create_folders(folder))
        return InstanceLock(LockOutcome::unlocked);
    const std::filesystem::path path = folder / "setup.lock";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        int error = 0;
        {
            // Created and watched in one step: an interrupt in between would leave a lock
            // file that refuses every run for an hour.
            const interrupt_cleanup::Hold hold;
            auto created = open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (created)
                return claim(path, std::move(*created));
            error = created.error().code;
        }
        if (error != EEXIST)
            return InstanceLock(LockOutcome::unlocked);
        switch (judge_existing(path, now)) {
        case Judgement::refuses:
            return InstanceLock(LockOutcome::busy);
        case Judgement::stale_kept:
            return InstanceLock(LockOutcome::unlocked);
        case Judgement::stale_removed:
            break;
        }
    }
    return InstanceLock(LockOutcome::unlocked);
}

InstanceLock InstanceLock::claim(const std::filesystem::path& path, UniqueFd file)
{
    const auto identity = status_of(file.borrow());
    if (!identity) {
        // Made exclusively a moment ago, so still this run's: it must not refuse the runs
        // after it.
        remove_file_quietly(path);
        return InstanceLock(LockOutcome::unlocked);
    }
    const auto give_up = std::chrono::steady_clock::now() + contended_lock_patience;
    LockAttempt attempt = lock_exclusively(file.borrow());
    while (attempt == LockAttempt::held_elsewhere && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        attempt = lock_exclusively(file.borrow());
    }
    if (attempt == LockAttempt::held_elsewhere) {
        (void)remove_file_if_same(path, *identity);
        return InstanceLock(LockOutcome::busy);
    }
    // A run that judged the file by a clock gone wrong may have removed it in this instant and
    // made its own.
    const auto there = link_status_of(path);
    if (!there || !same_file(*there, *identity))
        return InstanceLock(LockOutcome::busy);
    return InstanceLock(path, std::move(file), *identity);
}

void InstanceLock::release()
{
    if (!file_.valid())
        return;
    // Removed and forgotten in one step: an interrupt in between would either leave the
    // file or remove one that by then belongs to another run. The flock goes last, with the
    // descriptor, so that no run finds the file unlocked before it is gone.
    const interrupt_cleanup::Hold hold;
    (void)remove_file_if_same(path_, identity_);
    interrupt_cleanup::watch_lock_file(std::nullopt);
    file_.reset();
}

} // namespace corvane
