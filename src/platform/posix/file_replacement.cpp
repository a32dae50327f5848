#include "platform/posix/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/posix/file_copy.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

std::unexpected<ReplaceFailure> failed(ReplaceStep step, OsError error)
{
    return std::unexpected(ReplaceFailure{step, error});
}

std::unexpected<ReplaceFailure> temporary_taken() { return failed(ReplaceStep::write, OsError{EEXIST}); }

// Clears the temporary name for a new file of this replacement. Whatever stands there is the
// leftover of an interrupted replacement and is removed, unless a replacement in progress holds
// it: each holds an exclusive flock on its new file from the moment it can be seen at the name
// until after the rename. That one is left alone, and the name stays taken (EEXIST). The
// leftover is removed while its flock is held here, so that no other replacement can remove it
// and make its own in between; where the file system takes no locks, nothing can be told.
OsResult<> clear_temporary(const std::filesystem::path& temporary)
{
    const auto entry = open_entry(temporary);
    if (!entry)
        return entry.error().code == ENOENT ? OsResult<> {} : std::unexpected(entry.error());
    const auto identity = status_of(entry->borrow());
    if (!identity)
        return std::unexpected(identity.error());
    std::optional<UniqueFd> leftover;
    if (S_ISREG(identity->st_mode)) {
        if (auto file = open_same_file(temporary, *identity)) {
            const auto locked = try_lock_exclusively(file->borrow());
            if (!locked && locked.error().code == EWOULDBLOCK)
                return std::unexpected(OsError{EEXIST});
            leftover = std::move(*file);
        }
    }
    (void)remove_file_if_same(temporary, *identity);
    return {};
}

// Holds an exclusive flock on the caller's file, put in place itself, until the object goes,
// where the file system takes locks: the mark of a replacement in progress (see
// clear_temporary). A new file of the replacement's own is marked so when it is made, and the
// mark goes with its last descriptor.
class SourceInProgress {
public:
    explicit SourceInProgress(BorrowedFd file) : file_(file), locked_(try_lock_exclusively(file).has_value()) {}
    SourceInProgress(const SourceInProgress&) = delete;
    SourceInProgress& operator=(const SourceInProgress&) = delete;
    ~SourceInProgress()
    {
        if (locked_)
            (void)unlock(file_);
    }

private:
    BorrowedFd file_;
    bool locked_;
};

// A new file for a replacement, in progress: without a name where the file system allows, else
// at the temporary name; its device and inode, which tell it apart from any file another
// program puts at that name; and whether it has a name yet.
struct NewFile {
    UniqueFd fd;
    struct stat identity;
    bool named;
};

std::expected<NewFile, ReplaceFailure> create_new_file(const std::filesystem::path& path)
{
    // An unnamed file gets its name through /proc.
    if (status_of("/proc/self/fd")) {
        auto unnamed = create_unnamed_file(path.parent_path(), 0600);
        if (unnamed) {
            // Nobody else can open it, let alone lock it.
            (void)try_lock_exclusively(unnamed->borrow());
            const auto identity = status_of(unnamed->borrow());
            if (!identity)
                return failed(ReplaceStep::write, identity.error());
            return NewFile {std::move(*unnamed), *identity, false};
        }
        if (unnamed.error().code != EOPNOTSUPP && unnamed.error().code != EISDIR)
            return failed(ReplaceStep::write, unnamed.error());
    }
    const std::filesystem::path temporary = temporary_path_of(path);
    if (const auto cleared = clear_temporary(temporary); !cleared)
        return failed(ReplaceStep::write, cleared.error());
    auto named = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!named)
        return failed(ReplaceStep::write, named.error());
    // Held already: another replacement judged the file in the moment it was made, took it for
    // a leftover and removes it; the name is that one's now.
    if (const auto locked = try_lock_exclusively(named->borrow()); !locked && locked.error().code == EWOULDBLOCK)
        return temporary_taken();
    const auto identity = status_of(named->borrow());
    if (!identity) {
        // Made exclusively a moment ago: the name still holds this file.
        remove_file_quietly(temporary);
        return failed(ReplaceStep::write, identity.error());
    }
    return NewFile {std::move(*named), *identity, true};
}

// The mode first, then the flush: a crash must not leave a name on a file whose data or mode
// never reached the disk.
ReplaceResult make_durable(BorrowedFd file, mode_t mode)
{
    if (const auto changed = set_mode(file, mode); !changed)
        return failed(ReplaceStep::set_mode, changed.error());
    if (const auto synced = sync_file(file); !synced)
        return failed(ReplaceStep::sync, synced.error());
    return {};
}

// Names the open file, which its replacement holds in progress, at the temporary name, once the
// name is cleared; another replacement may clear it and put its own file there in between, so
// a few tries are made.
ReplaceResult link_temporary(BorrowedFd file, const std::filesystem::path& temporary)
{
    for (int attempt = 1;; ++attempt) {
        if (const auto cleared = clear_temporary(temporary); !cleared)
            return failed(ReplaceStep::write, cleared.error());
        const auto linked = link_descriptor(file, temporary);
        if (linked)
            return {};
        if (linked.error().code != EEXIST)
            return failed(ReplaceStep::write, linked.error());
        if (attempt == 3)
            return temporary_taken();
    }
}

// Renames the temporary name over `path` while it still holds `ours`, then flushes the folder.
// The caller keeps the file open, and in progress, until this returns: no other replacement
// clears it from the temporary name meanwhile, and its inode number cannot pass to another file.
ReplaceResult rename_into_place(const struct stat& ours, const std::filesystem::path& path)
{
    const std::filesystem::path temporary = temporary_path_of(path);
    const auto there = link_status_of(temporary);
    if (!there)
        return failed(ReplaceStep::rename, there.error());
    if (!same_file(*there, ours))
        return temporary_taken();
    if (const auto renamed = rename_path(temporary, path); !renamed) {
        (void)remove_file_if_same(temporary, ours);
        return failed(ReplaceStep::rename, renamed.error());
    }
    (void)sync_folder(path.parent_path());
    return {};
}

// Reports `failure` of a replacement that made `file`, after taking the temporary name away
// again while it holds that file, never another's.
std::unexpected<ReplaceFailure> given_up(const NewFile& file, const std::filesystem::path& path, ReplaceFailure failure)
{
    (void)remove_file_if_same(temporary_path_of(path), file.identity);
    return std::unexpected(failure);
}

// What follows once a new file holds its contents.
ReplaceResult put_in_place(NewFile file, const std::filesystem::path& path, mode_t mode)
{
    if (const auto durable = make_durable(file.fd.borrow(), mode); !durable)
        return given_up(file, path, durable.error());
    if (!file.named) {
        if (const auto linked = link_temporary(file.fd.borrow(), temporary_path_of(path)); !linked)
            return given_up(file, path, linked.error());
    }
    // The second descriptor holds the inode, and its flock, through the rename; closing the
    // first reports a late write error of some file systems (a full disk over NFS), which
    // surfaces only there.
    const auto held = duplicate(file.fd.borrow());
    if (!held)
        return given_up(file, path, {ReplaceStep::write, held.error()});
    if (const auto closed = close_file(std::move(file.fd)); !closed)
        return given_up(file, path, {ReplaceStep::write, closed.error()});
    return rename_into_place(file.identity, path);
}

bool on_file_system_of(const struct stat& file, const std::filesystem::path& folder)
{
    const auto info = status_of(folder.empty() ? "." : folder);
    return info && info->st_dev == file.st_dev;
}

} // namespace

std::filesystem::path temporary_path_of(const std::filesystem::path& path)
{
    std::filesystem::path temporary = path;
    temporary += ".new";
    return temporary;
}

ReplaceResult replace_file(const std::filesystem::path& path, std::optional<mode_t> mode,
                           const std::function<OsResult<>(BorrowedFd file)>& write_contents)
{
    auto file = create_new_file(path);
    if (!file)
        return std::unexpected(file.error());
    if (const auto written = write_contents(file->fd.borrow()); !written)
        return given_up(*file, path, {ReplaceStep::write, written.error()});
    return put_in_place(std::move(*file), path, mode.value_or(0666 & ~process_umask()));
}

ReplaceResult replace_with_file(const std::filesystem::path& path, mode_t mode, BorrowedFd source,
                                std::uint64_t length)
{
    const auto info = status_of(source);
    if (!info)
        return failed(ReplaceStep::write, info.error());
    if (on_file_system_of(*info, path.parent_path())) {
        if (static_cast<std::uint64_t>(info->st_size) != length)
            return failed(ReplaceStep::write, OsError{OsError::size_changed});
        if (auto durable = make_durable(source, mode); !durable)
            return durable;
        // The caller keeps `source` open, and with it the inode, through the rename.
        const SourceInProgress in_progress(source);
        const auto linked = link_temporary(source, temporary_path_of(path));
        if (linked)
            return rename_into_place(*info, path);
        if (linked.error().error.code == EEXIST)
            return linked;
        // No /proc, or links refused there (a file whose every name is gone): the copy
        // below serves as well.
    }
    auto file = create_new_file(path);
    if (!file)
        return std::unexpected(file.error());
    if (const auto copied = copy_file_bytes(source, file->fd.borrow(), length); !copied)
        return given_up(*file, path, {ReplaceStep::write, copied.error()});
    return put_in_place(std::move(*file), path, mode);
}

} // namespace corvane
