// Linked into the release installer only. The C++ runtime is linked in statically, and the
// copy that comes with GCC 12 on Debian 12 refers to arc4random, new in glibc 2.36, from
// std::random_device, which the installer never uses; the reference alone would keep the
// binary from loading on distributions with an older C library. An executable's definition
// satisfies that reference, so nothing is asked of the system's glibc.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" std::uint32_t arc4random()
{
    std::uint32_t value = 0;
    for (;;) {
        const ssize_t got = ::getrandom(&value, sizeof value, 0);
        if (got == sizeof value)
            return value;
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    // Kernels older than 3.17 have no getrandom.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::read(fd, &value, sizeof value) == sizeof value) {
        ::close(fd);
        return value;
    }
    std::abort();
}
