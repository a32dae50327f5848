#include "main/instance_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "core/file_age.h"
#include "core/interrupt_cleanup.h"
#include "core/setup_cache_dir.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

enum class Existing { fresh, stale_removed, stale_kept };

// Whether a process holds the file open on `fd` locked. Finding out takes the lock when it is
// free, for as long as `fd` stays open.
enum class Holder { nobody, another, unknown };

Holder holder_of(BorrowedFd fd)
{
    const auto locked = try_lock_exclusively(fd);
    if (locked)
        return Holder::nobody;
    return locked.error().code == EWOULDBLOCK ? Holder::another : Holder::unknown;
}

// Judges a lock file that already exists and removes it when it is stale: old by its age and
// held by no process.
Existing judge_existing(const std::filesystem::path& path)
{
    const auto info = status_of(path);
    if (!info || is_fresh(info->st_mtim, wall_clock_now()))
        return Existing::fresh;
    // Open (and, if nobody holds it, locked by us) until it is removed. A file we may not open
    // is judged by its age alone.
    const auto opened = open_file(path, O_RDONLY);
    if (opened) {
        if (holder_of(opened->borrow()) == Holder::another)
            return Existing::fresh;
        const auto judged = status_of(opened->borrow());
        if (!judged || !same_file(*judged, *info))
            return Existing::fresh;
    }
    // Another run may have broken the same stale lock and created its own in the meantime:
    // remove only the file that was judged.
    const auto again = status_of(path);
    if (!again || !same_file(*again, *info))
        return Existing::fresh;
    if (!remove_file(path))
        return Existing::stale_kept;
    return Existing::stale_removed;
}

// Locks the lock file just created and makes sure it still stands at its path: a run that
// judged it by a clock gone wrong may have broken it in that instant.
bool holds_its_own(BorrowedFd fd, const std::filesystem::path& path)
{
    if (holder_of(fd) == Holder::another)
        return false;
    const auto ours = status_of(fd);
    const auto there = status_of(path);
    return ours && there && same_file(*ours, *there);
}

} // namespace

InstanceLock::InstanceLock(std::filesystem::path path, UniqueFd file) : path_(std::move(path)), file_(std::move(file))
{
    interrupt_cleanup::watch_lock_file(*path_);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : path_(std::move(other.path_)), file_(std::move(other.file_))
{
    other.path_.reset();
}

std::optional<InstanceLock> InstanceLock::take()
{
    const std::filesystem::path folder = setup_cache_dir();
    if (!create_folders(folder))
        return InstanceLock();
    const std::filesystem::path path = folder / "setup.lock";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        int error = 0;
        {
            // Created and watched in one step: an interrupt in between would leave a lock
            // file that refuses every run for an hour.
            const interrupt_cleanup::Hold hold;
            auto created = open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (created) {
                if (!holds_its_own(created->borrow(), path))
                    return std::nullopt;
                return InstanceLock(path, std::move(*created));
            }
            error = created.error().code;
        }
        if (error != EEXIST)
            return InstanceLock();
        switch (judge_existing(path)) {
        case Existing::fresh:
            return std::nullopt;
        case Existing::stale_kept:
            return InstanceLock();
        case Existing::stale_removed:
            break;
        }
    }
    return InstanceLock();
}

void InstanceLock::release()
{
    if (!path_)
        return;
    // Removed and forgotten in one step: an interrupt in between would either leave the
    // file or remove one that by then belongs to another run. The flock goes last, with the
    // descriptor, so that no run finds the file unlocked before it is gone.
    const interrupt_cleanup::Hold hold;
    remove_file_quietly(*path_);
    interrupt_cleanup::watch_lock_file(std::nullopt);
    path_.reset();
    file_.reset();
}

} // namespace corvane
