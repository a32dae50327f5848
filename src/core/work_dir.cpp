#include "core/work_dir.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>

#include "core/file_age.h"
#include "core/interrupt_cleanup.h"
#include "core/path_text.h"
#include "core/setup_cache_dir.h"
#include "core/system_error_text.h"
#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

constexpr std::string_view work_dir_prefix = "corvane-setup-";

std::atomic<std::uint64_t> run_number = 0;

std::string own_prefix() { return std::string(work_dir_prefix) + std::to_string(::getpid()) + "-"; }

bool is_old(const std::filesystem::path& entry)
{
    const auto info = link_status_of(entry);
    return !info || !is_fresh(info->st_mtim, wall_clock_now());
}

} // namespace

WorkDir::WorkDir(std::filesystem::path path) : path_(std::move(path)) { interrupt_cleanup::watch_work_dir(path_); }

WorkDir::WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkDir::~WorkDir()
{
    if (path_.empty())
        return;
    remove_tree_quietly(path_);
    interrupt_cleanup::watch_work_dir(std::nullopt);
}

Result<WorkDir> WorkDir::create()
{
    const std::filesystem::path path = setup_cache_dir() / (own_prefix() + std::to_string(run_number.fetch_add(1)));
    remove_tree_quietly(path);
    // Created and watched in one step: an interrupt in between would leave it behind.
    const interrupt_cleanup::Hold hold;
    if (const auto parents = create_folders(path.parent_path()); !parents)
        return fail("не создать рабочую папку: " + system_error_text(parents.error()));
    // Made new and private, never taken over: in a shared folder such as /tmp another user
    // could have prepared one of this name, with links to files of ours inside.
    if (const auto created = create_new_folder(path, 0700); !created)
        return fail("не создать рабочую папку: " + system_error_text(created.error()));
    return WorkDir(path);
}

Result<WorkDir> WorkDir::create_temporary()
{
    const interrupt_cleanup::Hold hold;
    auto created = create_private_folder(temporary_folder() / "corvane-check-");
    if (!created)
        return fail("не создать рабочую папку: " + system_error_text(created.error()));
    return WorkDir(std::move(*created));
}

void remove_old_work_dirs()
{
    const std::string own = own_prefix();
    const std::filesystem::path folder = setup_cache_dir();
    std::error_code error;
    // The empty path (an empty TMPDIR) is the current folder.
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    if (error)
        return;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            return;
        const std::string name = lossy_utf8(entries->path().filename().native());
        if (!name.starts_with(work_dir_prefix) || name.starts_with(own))
            continue;
        if (is_old(entries->path()))
            remove_tree_quietly(entries->path());
    }
}

} // namespace corvane
