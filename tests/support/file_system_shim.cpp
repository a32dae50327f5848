// Preloaded by tests into a program that replaces files or takes locks, to make what a file
// system or another program could:
//   CORVANE_NO_UNNAMED_FILES=1   open(2) with O_TMPFILE fails with EOPNOTSUPP, as on vfat;
//   CORVANE_NO_LOCKS=1           flock(2) fails with ENOLCK, as on an NFS mount without locks;
//   CORVANE_PLANT_AT=PATH        right after PATH is removed (successfully or not), a hard link
//   CORVANE_PLANT_TARGET=FILE    to FILE appears at PATH, as if another program raced to put
//                                it there before the name is made anew.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

template <class Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool refused_unnamed(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || std::getenv("CORVANE_NO_UNNAMED_FILES") == nullptr)
        return false;
    errno = EOPNOTSUPP;
    return true;
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const auto real_open = real<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return refused_unnamed(flags) ? -1 : real_open(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    static const auto real_open64 = real<int (*)(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return refused_unnamed(flags) ? -1 : real_open64(path, flags, mode);
}

extern "C" int flock(int fd, int operation)
{
    static const auto real_flock = real<int (*)(int, int)>("flock");
    if (std::getenv("CORVANE_NO_LOCKS") == nullptr)
        return real_flock(fd, operation);
    errno = ENOLCK;
    return -1;
}

extern "C" int unlink(const char* path)
{
    static const auto real_unlink = real<int (*)(const char*)>("unlink");
    const int result = real_unlink(path);
    const int error = errno;
    const char* at = std::getenv("CORVANE_PLANT_AT");
    const char* target = std::getenv("CORVANE_PLANT_TARGET");
    if (at != nullptr && target != nullptr && std::strcmp(path, at) == 0)
        [[maybe_unused]] const int planted = ::link(target, path);
    errno = error;
    return result;
}
