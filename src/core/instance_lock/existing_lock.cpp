#include "core/instance_lock/existing_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/file_age.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

// Removes the stale entry `judged` while the name still holds it. Under the folder's flock no
// other run breaks it meanwhile; where the folder takes no flock, the race the design leaves
// open remains. A folder flock another run holds is not waited for: that run is breaking the
// lock and goes on with one of its own, which would refuse this run all the same.
ExistingLock break_stale(const std::filesystem::path& path, const struct stat& judged)
{
    const auto folder = open_file(path.parent_path().empty() ? "." : path.parent_path(), O_RDONLY | O_DIRECTORY);
    std::optional<OsResult<>> turn;
    if (folder)
        turn = try_lock_exclusively(folder->borrow());
    if (turn && !*turn && turn->error().code == EWOULDBLOCK)
        return ExistingLock::refuses;
    const auto there = link_status_of(path);
    if (!there || !same_file(*there, judged))
        return ExistingLock::gone;
    const auto removed = S_ISDIR(judged.st_mode) ? remove_empty_folder(path) : remove_file(path);
    return removed ? ExistingLock::gone : ExistingLock::kept;
}

// A regular file at the name, described by `entry` (as an O_PATH descriptor of it tells). A
// lock file is never written: its time is the one `entry` holds.
ExistingLock judge_lock_file(const std::filesystem::path& path, const struct stat& entry, timespec now)
{
    const auto file = open_same_file(path, entry);
    if (!file && file.error().code == ENOENT)
        return ExistingLock::gone;
    if (file) {
        const auto locked = try_lock_exclusively(file->borrow());
        if (!locked && locked.error().code == EWOULDBLOCK)
            return ExistingLock::refuses;
        // Its run removes it before it lets go of the flock.
        const auto there = link_status_of(path);
        if (!there || !same_file(*there, entry))
            return ExistingLock::gone;
    }
    if (is_fresh(entry.st_mtim, now))
        return ExistingLock::refuses;
    // The flock, where this run got it, is held until the entry is gone.
    return break_stale(path, entry);
}

} // namespace

ExistingLock judge_existing_lock(const std::filesystem::path& path, timespec now)
{
    const auto entry = open_entry(path);
    if (!entry)
        return entry.error().code == ENOENT ? ExistingLock::gone : ExistingLock::refuses;
    const auto kind = status_of(entry->borrow());
    if (!kind)
        return ExistingLock::refuses;
    if (S_ISREG(kind->st_mode))
        return judge_lock_file(path, *kind, now);
    const auto through = status_of(path);
    if (!through) {
        // A link that leads nowhere refuses while it stands; an entry gone meanwhile does not.
        const auto there = link_status_of(path);
        return there && same_file(*there, *kind) ? ExistingLock::refuses : ExistingLock::gone;
    }
    if (is_fresh(through->st_mtim, now))
        return ExistingLock::refuses;
    return break_stale(path, *kind);
}

} // namespace corvane
