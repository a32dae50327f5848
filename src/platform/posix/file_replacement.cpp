#include "platform/posix/file_replacement.h"

#include <fcntl.h>

#include <utility>

#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

std::unexpected<ReplaceFailure> failed(ReplaceStep step, OsError error)
{
    return std::unexpected(ReplaceFailure{step, error});
}

} // namespace

std::filesystem::path temporary_path_of(const std::filesystem::path& path)
{
    std::filesystem::path temporary = path;
    temporary += ".new";
    return temporary;
}

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path, std::optional<mode_t> mode,
                                                 const std::function<OsResult<>(int fd)>& write_contents)
{
    const std::filesystem::path temporary = temporary_path_of(path);
    auto file = create_fresh_file(temporary);
    if (!file)
        return failed(ReplaceStep::write, file.error());
    if (const auto written = write_contents(file->get()); !written)
        return failed(ReplaceStep::write, written.error());
    if (mode) {
        if (const auto changed = set_mode(file->get(), *mode); !changed)
            return failed(ReplaceStep::set_mode, changed.error());
    }
    // Before the rename: a crash must not leave the new name on a file whose data never
    // reached the disk.
    if (const auto synced = sync_file(file->get()); !synced)
        return failed(ReplaceStep::sync, synced.error());
    if (const auto closed = close_file(std::move(*file)); !closed)
        return failed(ReplaceStep::write, closed.error());
    if (const auto renamed = rename_path(temporary, path); !renamed) {
        remove_file_quietly(temporary);
        return failed(ReplaceStep::rename, renamed.error());
    }
    (void)sync_folder(path.parent_path());
    return {};
}

} // namespace corvane
