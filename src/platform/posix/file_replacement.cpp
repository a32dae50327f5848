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

// A new file for a replacement: without a name where the file system allows, else at the
// temporary name.
struct NewFile {
    UniqueFd fd;
    bool named;
};

std::expected<NewFile, ReplaceFailure> create_new_file(const std::filesystem::path& path)
{
    // An unnamed file gets its name through /proc.
    if (status_of("/proc/self/fd")) {
        auto unnamed = create_unnamed_file(path.parent_path(), 0600);
        if (unnamed)
            return NewFile {std::move(*unnamed), false};
        if (unnamed.error().code != EOPNOTSUPP && unnamed.error().code != EISDIR)
            return failed(ReplaceStep::write, unnamed.error());
    }
    auto named = create_fresh_file(temporary_path_of(path), 0600);
    if (!named)
        return failed(ReplaceStep::write, named.error());
    return NewFile {std::move(*named), true};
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

// Names the open file at the temporary name, removing what stands there; another replacement
// may put its own file there in between, so a few tries are made.
OsResult<> link_temporary(BorrowedFd file, const std::filesystem::path& temporary)
{
    for (int attempt = 1;; ++attempt) {
        remove_file_quietly(temporary);
        auto linked = link_descriptor(file, temporary);
        if (linked || linked.error().code != EEXIST || attempt == 3)
            return linked;
    }
}

// Renames the temporary name over `path` while it still holds `ours`, then flushes the folder.
ReplaceResult rename_into_place(const struct stat& ours, const std::filesystem::path& path)
{
    const std::filesystem::path temporary = temporary_path_of(path);
    const auto there = link_status_of(temporary);
    if (!there || !same_file(*there, ours))
        return failed(ReplaceStep::rename, OsError{EBUSY});
    if (const auto renamed = rename_path(temporary, path); !renamed) {
        remove_file_quietly(temporary);
        return failed(ReplaceStep::rename, renamed.error());
    }
    (void)sync_folder(path.parent_path());
    return {};
}

// What follows once a new file holds its contents.
ReplaceResult put_in_place(NewFile file, const std::filesystem::path& path, mode_t mode)
{
    if (auto durable = make_durable(file.fd.borrow(), mode); !durable)
        return durable;
    if (!file.named) {
        if (const auto linked = link_temporary(file.fd.borrow(), temporary_path_of(path)); !linked)
            return failed(ReplaceStep::write, linked.error());
    }
    const auto info = status_of(file.fd.borrow());
    if (!info)
        return failed(ReplaceStep::write, info.error());
    // A late write error of some file systems (a full disk over NFS) surfaces only here.
    if (const auto closed = close_file(std::move(file.fd)); !closed)
        return failed(ReplaceStep::write, closed.error());
    return rename_into_place(*info, path);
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
        return failed(ReplaceStep::write, written.error());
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
        const auto linked = link_temporary(source, temporary_path_of(path));
        if (linked)
            return rename_into_place(*info, path);
        if (linked.error().code == EEXIST)
            return failed(ReplaceStep::write, linked.error());
        // No /proc, or links refused there: the copy below serves as well.
    }
    auto file = create_new_file(path);
    if (!file)
        return std::unexpected(file.error());
    if (const auto copied = copy_file_bytes(source, file->fd.borrow(), length); !copied)
        return failed(ReplaceStep::write, copied.error());
    return put_in_place(std::move(*file), path, mode);
}

} // namespace corvane
