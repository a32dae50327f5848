// Preloaded by tests into a program that replaces files or takes locks, to make what a file
// system or another program could:
//   CORVANE_NO_UNNAMED_FILES=1   open(2) with O_TMPFILE fails with EOPNOTSUPP, as on vfat and
//                                NFS;
//   CORVANE_NO_LOCKS=1           flock(2) fails with ENOLCK, as on an NFS mount without locks;
//   CORVANE_NFS_LOCKS=1          an exclusive flock(2) on a descriptor open only for reading
//                                fails with EBADF, as NFS, which emulates it with a byte-range
//                                lock, has it;
//   CORVANE_LOCKS_HELD_FOR=N     the first N calls of flock(2) fail with EWOULDBLOCK, as if
//                                another process held the lock for that long;
//   CORVANE_FAIL_NEW_FILE=CALL   on the descriptor of a replacement's new file (opened with
//                                O_TMPFILE, or made exclusively at a name ending in ".new"),
//                                fstat(2) fails with EIO (CALL "fstat"), or close(2) closes it
//                                and then reports EIO (CALL "close");
//   CORVANE_PLANT_AT=PATH        a hard link to FILE appears at PATH, as if another program
//   CORVANE_PLANT_TARGET=FILE    raced to put it there: right after PATH is removed
//   CORVANE_PLANT_WHEN=WHEN      (successfully or not; WHEN "unlink", the default), right
//                                after a look at PATH without following a link (an O_PATH
//                                open) has found nothing there (WHEN "look"), or in place of
//                                whatever stands there when the descriptor of a
//                                replacement's new file is closed (WHEN "close"), which is
//                                the last the replacement does before its rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/open_shim.h"

namespace {

template <class Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool set(const char* name) { return std::getenv(name) != nullptr; }

bool is(const char* name, const char* value)
{
    const char* set_to = std::getenv(name);
    return set_to != nullptr && std::strcmp(set_to, value) == 0;
}

// The descriptor of the newest replacement file, or -1.
std::atomic<int> new_file = -1;

bool refused_unnamed(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || !set("CORVANE_NO_UNNAMED_FILES"))
        return false;
    errno = EOPNOTSUPP;
    return true;
}

bool makes_new_file(const char* path, int flags)
{
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return true;
    const std::size_t length = std::strlen(path);
    return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && length > 4
        && std::strcmp(path + length - 4, ".new") == 0;
}

void plant();

bool plants_at(const char* path)
{
    const char* at = std::getenv("CORVANE_PLANT_AT");
    return at != nullptr && std::strcmp(path, at) == 0;
}

int opened(const char* name, const char* path, int flags, mode_t mode)
{
    if (refused_unnamed(flags))
        return -1;
    const int fd = corvane::test_support::real_open(name)(path, flags, mode);
    const int error = errno;
    if (fd >= 0 && makes_new_file(path, flags))
        new_file = fd;
    if (fd < 0 && error == ENOENT && (flags & O_PATH) != 0 && is("CORVANE_PLANT_WHEN", "look") && plants_at(path))
        plant();
    errno = error;
    return fd;
}

bool fstat_fails(int fd)
{
    if (fd != new_file || !is("CORVANE_FAIL_NEW_FILE", "fstat"))
        return false;
    errno = EIO;
    return true;
}

void plant()
{
    const char* at = std::getenv("CORVANE_PLANT_AT");
    const char* target = std::getenv("CORVANE_PLANT_TARGET");
    if (at != nullptr && target != nullptr)
        [[maybe_unused]] const int planted = ::link(target, at);
}

} // namespace

CORVANE_SHIM_OPEN(opened)

extern "C" int flock(int fd, int operation)
{
    static const auto real_flock = real<int (*)(int, int)>("flock");
    static std::atomic<long> calls = 0;
    const char* held_for = std::getenv("CORVANE_LOCKS_HELD_FOR");
    if (held_for != nullptr && calls++ < std::atol(held_for)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    if (set("CORVANE_NO_LOCKS")) {
        errno = ENOLCK;
        return -1;
    }
    if (set("CORVANE_NFS_LOCKS") && (operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return real_flock(fd, operation);
}

extern "C" int fstat(int fd, struct stat* info)
{
    static const auto real_fstat = real<int (*)(int, struct stat*)>("fstat");
    return fstat_fails(fd) ? -1 : real_fstat(fd, info);
}

extern "C" int fstat64(int fd, struct stat64* info)
{
    static const auto real_fstat64 = real<int (*)(int, struct stat64*)>("fstat64");
    return fstat_fails(fd) ? -1 : real_fstat64(fd, info);
}

extern "C" int close(int fd)
{
    static const auto real_close = real<int (*)(int)>("close");
    int expected = fd;
    if (fd < 0 || !new_file.compare_exchange_strong(expected, -1))
        return real_close(fd);
    if (is("CORVANE_PLANT_WHEN", "close")) {
        if (const char* at = std::getenv("CORVANE_PLANT_AT"))
            ::unlink(at);
        plant();
    }
    const int result = real_close(fd);
    if (is("CORVANE_FAIL_NEW_FILE", "close")) {
        errno = EIO;
        return -1;
    }
    return result;
}

extern "C" int unlink(const char* path)
{
    static const auto real_unlink = real<int (*)(const char*)>("unlink");
    const int result = real_unlink(path);
    const int error = errno;
    const char* when = std::getenv("CORVANE_PLANT_WHEN");
    if (plants_at(path) && (when == nullptr || std::strcmp(when, "unlink") == 0))
        plant();
    errno = error;
    return result;
}
