#pragma once

#include <string>

namespace corvane {

// How the end of a child process is told to the user, from its waitpid(2) status:
// "exit status: N" for a normal exit; "signal: N" for a death by signal, followed by
// " (SIGNAME)" for the standard Linux signals 1 to 31 and by " (core dumped)" when a core
// image was written.
[[nodiscard]] std::string exit_status_text(int wait_status);

} // namespace corvane
