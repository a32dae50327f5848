#include "core/lock_file_release.h"

#include <unistd.h>

#include <string>

#include "platform/posix/file_ops.h"

namespace corvane {

namespace {

bool let_go(const struct stat& file) { return file.st_mtim.tv_sec == 0 && file.st_mtim.tv_nsec == 0; }

} // namespace

std::filesystem::path lock_aside_path(const std::filesystem::path& path, std::string_view what)
{
    return path.parent_path() / ("corvane-setup-" + std::to_string(::getpid()) + "-" + std::string(what));
}

void release_lock_file(const HeldLockFile& lock) noexcept
{
    const BorrowedFd file(lock.descriptor);
    if (lock.flocked) {
        (void)remove_file_if_same(lock.path, lock.identity);
        (void)set_times(file, released_lock_mark);
        return;
    }
    // Each round either ends the release or takes away a file let go; a few are enough for
    // two runs at once.
    for (int round = 0; round < 3; ++round) {
        if (!rename_path(lock.path, lock.aside)) {
            (void)set_times(file, released_lock_mark);
            const auto there = link_status_of(lock.path);
            if (there && same_file(*there, lock.identity))
                continue;
            return;
        }
        const auto moved = link_status_of(lock.aside);
        if (!moved)
            return;
        const bool ours = same_file(*moved, lock.identity);
        if (ours || let_go(*moved)) {
            remove_file_quietly(lock.aside);
            if (ours) {
                (void)set_times(file, released_lock_mark);
                return;
            }
            continue;
        }
        // Another run's lock, made once ours was broken: back where it stood, unless a third
        // run has taken the name meanwhile, where it stays aside for the clean-up.
        (void)set_times(file, released_lock_mark);
        if (!rename_without_replacing(lock.aside, lock.path))
            return;
        const auto back = link_status_of(lock.path);
        if (!back || !same_file(*back, *moved) || !let_go(*back))
            return;
    }
}

} // namespace corvane
