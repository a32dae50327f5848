#include "main/instance_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/file_age.h"
#include "core/interrupt_cleanup.h"
#include "core/setup_cache_dir.h"
#include "main/existing_lock.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

// Another run judging the lock file this run has just made holds its flock for an instant, and
// a run breaking a stale lock by moving it aside may move this one aside for an instant: each
// is waited for this long.
constexpr auto contended_lock_patience = std::chrono::seconds(1);

// Whether the lock file this run made (`file`, `identity`) is still its lock: it stands at the
// name, or a run that breaks a stale lock has moved it aside and puts it back (waited for a
// while; should that run have been killed meanwhile, the file stays aside and still refuses
// nobody else, which the next run's clean-up of old working folders sees to). It is not once
// another file stands at the name, or once the file has no name left: a run that judged it
// stale by a clock gone wrong removed it and makes its own.
bool still_ours(const std::filesystem::path& path, BorrowedFd file, const struct stat& identity)
{
    const auto give_up = std::chrono::steady_clock::now() + contended_lock_patience;
    for (;;) {
        const auto there = link_status_of(path);
        if (there)
            return same_file(*there, identity);
        const auto own = status_of(file);
        if (!own || own->st_nlink == 0)
            return false;
        if (std::chrono::steady_clock::now() >= give_up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

InstanceLock::InstanceLock(const std::filesystem::path& path, UniqueFd file, const struct stat& identity, bool flocked)
    : outcome_(LockOutcome::taken), file_(std::move(file)),
      held_ {path, identity, file_.get(), flocked, lock_aside_path(path, "released-lock")}
{
    interrupt_cleanup::watch_lock_file(held_);
}

InstanceLock InstanceLock::take(timespec now)
{
    const std::filesystem::path folder = setup_cache_dir();
    if (!create_folders(folder))
        return InstanceLock(LockOutcome::unlocked);
    const std::filesystem::path path = folder / "setup.lock";
    for (int attempt = 1; attempt <= 3; ++attempt) {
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
        switch (judge_existing_lock(path, now)) {
        case ExistingLock::refuses:
            return InstanceLock(LockOutcome::busy);
        case ExistingLock::kept:
            return InstanceLock(LockOutcome::unlocked);
        case ExistingLock::gone:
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
    // Only a run that judges the file holds its flock, for a moment; any other failure means
    // that no flock can be had here, and the file alone is the lock.
    const auto locked = lock_exclusively_within(file.borrow(), contended_lock_patience);
    if (!still_ours(path, file.borrow(), *identity)) {
        // Should the file be put back where it stood, the next run breaks it at once.
        (void)set_times(file.borrow(), released_lock_mark);
        return InstanceLock(LockOutcome::busy);
    }
    return InstanceLock(path, std::move(file), *identity, locked.has_value());
}

void InstanceLock::release()
{
    if (!file_.valid())
        return;
    // Removed and forgotten in one step: an interrupt in between would either leave the
    // file or remove one that by then belongs to another run. The flock goes last, with the
    // descriptor, so that no run finds the file unlocked before it is gone.
    const interrupt_cleanup::Hold hold;
    release_lock_file(held_);
    interrupt_cleanup::watch_lock_file(std::nullopt);
    file_.reset();
}

} // namespace corvane
