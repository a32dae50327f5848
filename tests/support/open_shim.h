#pragma once

// For the preloaded shims that stand in for open(2) and open64(2): both are defined to hand
// the call, with the mode argument an open passes only when it may create a file, to one
// function of the shim's:
//   int HOOK(const char* name, const char* path, int flags, mode_t mode)
// where `name` names the real function, "open" or "open64", for real_open.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>

namespace corvane::test_support {

using OpenFunction = int (*)(const char*, int, ...);

[[nodiscard]] inline OpenFunction real_open(const char* name)
{
    return reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, name));
}

[[nodiscard]] inline mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

} // namespace corvane::test_support

#define CORVANE_SHIM_OPEN_AS(NAME, HOOK)                                                                 \
    extern "C" int NAME(const char* path, int flags, ...)                                               \
    {                                                                                                  \
        va_list arguments;                                                                             \
        va_start(arguments, flags);                                                                    \
        const mode_t mode = corvane::test_support::mode_argument(flags, arguments);                     \
        va_end(arguments);                                                                             \
        return HOOK(#NAME, path, flags, mode);                                                         \
    }

#define CORVANE_SHIM_OPEN(HOOK)        \
    CORVANE_SHIM_OPEN_AS(open, HOOK)   \
    CORVANE_SHIM_OPEN_AS(open64, HOOK)
