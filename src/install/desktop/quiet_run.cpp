/*
 * Starts a child with its output silenced, waits for it and reduces the outcome to one bool.
 */
#include "install/desktop/quiet_run.h"

#include <sys/wait.h>

namespace corvane {

bool run_quietly(SpawnOptions options)
{
    options.standard_output = StreamTarget::null_device;
    options.standard_error = StreamTarget::null_device;
    auto child = ChildProcess::start(options);
    if (!child)
        return false;
    const auto status = child->wait();
    // WEXITSTATUS has a meaning only after WIFEXITED holds, hence the order.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

} // namespace corvane
