// Preloaded into a run by the lock tests. At the first open(2) of a path named "setup.lock"
// that does not create it, that is the opening of an existing lock to judge it, another run
// is made to have broken the same stale lock and made its own in that instant:
//   CORVANE_LOCK_TOUCH=1        just before the open, the file's times become the present,
//                               as for a lock made anew with the inode number of the old one
//                               (ext4 hands a freed number out again at once);
//   CORVANE_LOCK_SWAP_IN=FILE   just after the open, FILE is renamed over the path: a lock
//                               made anew with an inode of its own, on the same device.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/open_shim.h"

namespace {

bool judges_the_lock(const char* path, int flags)
{
    static bool done = false;
    const char* slash = std::strrchr(path, '/');
    if (done || (flags & O_CREAT) != 0 || std::strcmp(slash != nullptr ? slash + 1 : path, "setup.lock") != 0)
        return false;
    done = true;
    return true;
}

int judged_open(const char* name, const char* path, int flags, mode_t mode)
{
    const auto real_open = corvane::test_support::real_open(name);
    if (!judges_the_lock(path, flags))
        return real_open(path, flags, mode);
    if (std::getenv("CORVANE_LOCK_TOUCH") != nullptr)
        ::utimensat(AT_FDCWD, path, nullptr, 0);
    const int fd = real_open(path, flags, mode);
    if (const char* swap_in = std::getenv("CORVANE_LOCK_SWAP_IN"))
        std::rename(swap_in, path);
    return fd;
}

} // namespace

CORVANE_SHIM_OPEN(judged_open)
