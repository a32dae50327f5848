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

// Judges a lock file that already exists and removes it when it is stale.
Existing judge_existing(const std::filesystem::path& path)
{
    const auto info = status_of(path);
    if (!info || is_fresh(info->st_mtim, wall_clock_now()))
        return Existing::fresh;
    // Another run may have broken the same stale lock and created its own in the meantime:
    // remove only the file that was judged.
    const auto again = status_of(path);
    if (!again || again->st_ino != info->st_ino || again->st_dev != info->st_dev)
        return Existing::fresh;
    if (!remove_file(path))
        return Existing::stale_kept;
    return Existing::stale_removed;
}

} // namespace

InstanceLock::InstanceLock(std::optional<std::filesystem::path> path) : path_(std::move(path))
{
    if (path_)
        interrupt_cleanup::watch_lock_file(*path_);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : path_(std::move(other.path_)) { other.path_.reset(); }

std::optional<InstanceLock> InstanceLock::take()
{
    const std::filesystem::path folder = setup_cache_dir();
    if (!create_folders(folder))
        return InstanceLock(std::nullopt);
    const std::filesystem::path path = folder / "setup.lock";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        int error = 0;
        {
            // Created and watched in one step: an interrupt in between would leave a lock
            // file that refuses every run for an hour.
            const interrupt_cleanup::Hold hold;
            const auto created = open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (created)
                return InstanceLock(path);
            error = created.error().code;
        }
        if (error != EEXIST)
            return InstanceLock(std::nullopt);
        switch (judge_existing(path)) {
        case Existing::fresh:
            return std::nullopt;
        case Existing::stale_kept:
            return InstanceLock(std::nullopt);
        case Existing::stale_removed:
            break;
        }
    }
    return InstanceLock(std::nullopt);
}

void InstanceLock::release()
{
    if (!path_)
        return;
    // Removed and forgotten in one step: an interrupt in between would either leave the
    // file or remove one that by then belongs to another run.
    const interrupt_cleanup::Hold hold;
    remove_file_quietly(*path_);
    interrupt_cleanup::watch_lock_file(std::nullopt);
    path_.reset();
}

} // namespace corvane
