#include "core/instance_lock/instance_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "core/instance_lock/existing_lock.h"
#include "core/instance_lock/lock_file_release.h"
#include "core/instance_lock/patient_flock.h"
#include "core/interrupt_cleanup.h"
#include "core/setup_cache_dir.h"
#include "platform/posix/file_ops.h"

namespace corvane {

InstanceLock::InstanceLock(const std::filesystem::path& path, UniqueFd file, const struct stat& identity, Flock flock)
    : outcome_(LockOutcome::taken), file_(std::move(file)), path_(path), identity_(identity), flock_(flock)
{
    interrupt_cleanup::watch_lock_file(HeldLockFile {path_, identity_});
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
    const auto locked = lock_exclusively_within(file.borrow(), flock_patience);
    const Flock flock = locked ? Flock::held : locked.error().code == EWOULDBLOCK ? Flock::pending : Flock::none;
    // Only a run whose clock sees the new file as an hour old removes it.
    const auto there = link_status_of(path);
    if (!there || !same_file(*there, *identity))
        return InstanceLock(LockOutcome::busy);
    return InstanceLock(path, std::move(file), *identity, flock);
}

void InstanceLock::try_again()
{
    if (flock_ == Flock::pending && try_lock_exclusively(file_.borrow()))
        flock_ = Flock::held;
}

void InstanceLock::release()
{
    if (!file_.valid())
        return;
    // Removed and forgotten in one step: an interrupt in between would either leave the
    // file or remove one that by then belongs to another run. The flock goes last, with the
    // descriptor, so that no run finds the file unlocked before it is gone.
    const interrupt_cleanup::Hold hold;
    release_lock_file(HeldLockFile {path_, identity_});
    interrupt_cleanup::watch_lock_file(std::nullopt);
    file_.reset();
}

} // namespace corvane
