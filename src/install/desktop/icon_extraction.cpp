/*
 * Runs the AppImage to unpack its icon into a scratch folder, once for ".DirIcon" and once more
 * for the target if that turns out to be a link, then copies the resulting file to the
 * destination. Each step depends on the files the one before it left in the scratch folder, and
 * the first failure ends the work with false. The destination is touched only by the final
 * replacement.
 */
#include "install/desktop/icon_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>
#include <system_error>

#include "core/interrupt_cleanup.h"
#include "core/path_text.h"
#include "install/desktop/quiet_run.h"
#include "platform/posix/file_copy.h"
#include "platform/posix/file_ops.h"
#include "platform/posix/file_replacement.h"

namespace corvane {

namespace {

bool extract(const std::filesystem::path& appimage, const std::filesystem::path& work_folder, std::string pattern)
{
    SpawnOptions options;
    options.program = appimage;
    options.arguments = {"--appimage-extract", std::move(pattern)};
    options.current_folder = work_folder;
    return run_quietly(std::move(options));
}

// Compares whole components, not substrings: "a/../b" is caught at its second component, while
// "..a/b" passes. For the last component find gives npos, and substr then takes all that is left.
bool has_parent_component(std::string_view target)
{
    while (!target.empty()) {
        const auto slash = target.find('/');
        if (target.substr(0, slash) == "..")
            return true;
        if (slash == std::string_view::npos)
            break;
        target.remove_prefix(slash + 1);
    }
    return false;
}

} // namespace

bool extract_icon(const std::filesystem::path& appimage, const std::filesystem::path& work_folder,
                  const std::filesystem::path& destination)
{
    // Files left by an earlier extraction could otherwise be taken for the output of this one.
    remove_tree_quietly(work_folder);
    {
        // Created with its parents: after an interrupt's tidy-up this would bring the
        // working folder back, unless the tidy-up waits for it.
        const interrupt_cleanup::Hold hold;
        if (!create_folders(work_folder))
            return false;
    }
    if (!extract(appimage, work_folder, ".DirIcon"))
        return false;

    const std::filesystem::path tree = work_folder / "squashfs-root";
    std::filesystem::path source = tree / ".DirIcon";
    std::error_code not_a_link;
    const std::filesystem::path target = std::filesystem::read_symlink(source, not_a_link);
    // An error here normally means that ".DirIcon" is a plain file, which is then used as it is;
    // if it is missing, the open below fails instead.
    if (!not_a_link) {
        const std::string_view text = target.native();
        // An absolute target must be refused before the join below, because joining a path with an
        // absolute one drops the left side and would leave the extracted tree.
        if (text.starts_with('/') || has_parent_component(text))
            return false;
        if (!extract(appimage, work_folder, lossy_utf8(text)))
            return false;
        // The link sits at the root of the tree, so its relative target is resolved from there.
        source = tree / target;
    }

    // Links followed, as the image has them; only a regular file will do (without waiting, were
    // it a FIFO).
    const auto icon = open_file(source, O_RDONLY | O_NONBLOCK);
    // A failed open is passed on as the error of info, so the single test below covers both calls.
    // The type is read from the open descriptor, so the file tested is the one copied.
    const auto info = icon ? status_of(icon->borrow()) : std::unexpected(icon.error());
    if (!info || !S_ISREG(info->st_mode))
        return false;
    const interrupt_cleanup::WatchedTemporary watch(temporary_path_of(destination));
    return replace_file(destination, std::nullopt, [&icon](BorrowedFd file) {
               return copy_file_bytes(icon->borrow(), file);
           }).has_value();
}

} // namespace corvane
