#pragma once

namespace corvane {

// Makes the process safe to run before anything else happens: standard descriptors 0-2
// that are closed are opened on /dev/null (so no file we open takes their place), SIGPIPE
// is ignored (a write to a vanished reader fails instead of killing us), standard output is
// handed over line by line, and the interrupt clean-up is armed.
void prepare_process();

} // namespace corvane
