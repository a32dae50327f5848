#include "core/process_preparation.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>

#include "core/interrupt_cleanup.h"

namespace corvane {

void prepare_process()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() returns the lowest free descriptor, which is this one.
            ::open("/dev/null", O_RDWR);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    interrupt_cleanup::start();
}

} // namespace corvane
