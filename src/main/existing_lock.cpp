#include "main/existing_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "core/file_age.h"
#include "core/lock_file_release.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

// Another run that breaks a stale entry holds the folder's flock for a moment; it is waited
// for this long.
constexpr auto breaking_patience = std::chrono::seconds(1);

OsResult<> remove_entry(const std::filesystem::path& path, const struct stat& entry)
{
    return S_ISDIR(entry.st_mode) ? remove_empty_folder(path) : remove_file(path);
}

// Removes the entry at `path` while it is the one judged. The caller keeps other runs from
// removing or replacing it meanwhile.
ExistingLock remove_if_still_there(const std::filesystem::path& path, const struct stat& judged)
{
    const auto there = link_status_of(path);
    if (!there || !same_file(*there, judged))
        return ExistingLock::gone;
    return remove_entry(path, judged) ? ExistingLock::gone : ExistingLock::kept;
}

// Where no flock keeps other runs out: the rename takes whatever stands at the name, and only
// what proves to be the entry judged is removed.
ExistingLock break_by_moving(const std::filesystem::path& path, const struct stat& judged)
{
    const std::filesystem::path aside = lock_aside_path(path, "stale-lock");
    if (const auto moved = rename_path(path, aside); !moved)
        return moved.error().code == ENOENT ? ExistingLock::gone : ExistingLock::kept;
    const auto there = link_status_of(aside);
    if (!there)
        return ExistingLock::gone;
    if (same_file(*there, judged) && remove_entry(aside, *there))
        return ExistingLock::gone;
    // Another run's new lock, or a stale folder that is not empty. Where a third run has taken
    // the name meanwhile, the moved lock stays aside: its run marks it old when it ends, and the
    // clean-up of old working folders takes it.
    const auto back = rename_without_replacing(aside, path);
    if (!back || !same_file(*there, judged))
        return ExistingLock::gone;
    return ExistingLock::kept;
}

// The flock of the lock's folder, which a run holds while it breaks a stale entry.
enum class BreakingTurn { ours, taken_by_another, no_locks };

BreakingTurn take_breaking_turn(BorrowedFd folder)
{
    const auto locked = lock_exclusively_within(folder, breaking_patience);
    if (locked)
        return BreakingTurn::ours;
    return locked.error().code == EWOULDBLOCK ? BreakingTurn::taken_by_another : BreakingTurn::no_locks;
}

ExistingLock break_stale(const std::filesystem::path& path, const struct stat& judged)
{
    const auto folder = open_file(path.parent_path().empty() ? "." : path.parent_path(), O_RDONLY | O_DIRECTORY);
    switch (folder ? take_breaking_turn(folder->borrow()) : BreakingTurn::no_locks) {
    case BreakingTurn::ours:
        return remove_if_still_there(path, judged);
    case BreakingTurn::taken_by_another:
        return ExistingLock::refuses;
    case BreakingTurn::no_locks:
        break;
    }
    return break_by_moving(path, judged);
}

// What flock(2) made of an existing lock file: this run holds it now (nobody else did), another
// process holds it, or the file system cannot tell.
enum class LockTest { locked_now, held_elsewhere, untold };

LockTest test_lock(BorrowedFd fd)
{
    const auto locked = try_lock_exclusively(fd);
    if (locked)
        return LockTest::locked_now;
    return locked.error().code == EWOULDBLOCK ? LockTest::held_elsewhere : LockTest::untold;
}

// A regular file at the name, looked at through `entry`, an O_PATH descriptor of it.
ExistingLock judge_lock_file(const std::filesystem::path& path, BorrowedFd entry, timespec now)
{
    const auto file = reopen_to_lock(entry);
    const LockTest test = file ? test_lock(file->borrow()) : LockTest::untold;
    if (test == LockTest::held_elsewhere)
        return ExistingLock::refuses;
    // Looked at after the flock, which its run lets go of only after marking it old.
    const auto info = status_of(file ? file->borrow() : entry);
    if (!info || is_fresh(info->st_mtim, now))
        return ExistingLock::refuses;
    return test == LockTest::locked_now ? remove_if_still_there(path, *info) : break_stale(path, *info);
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
        return judge_lock_file(path, entry->borrow(), now);
    const auto through = status_of(path);
    if (!through || is_fresh(through->st_mtim, now))
        return ExistingLock::refuses;
    return break_stale(path, *kind);
}

} // namespace corvane
