#pragma once

#include "core/setup_error.h"
#include "core/status_console.h"

namespace corvane {

// The install stages in their fixed order; the first failure ends the pipeline with its
// message. The working folder is removed however the pipeline returns.
[[nodiscard]] Result<> run_install_pipeline(StatusConsole& console);

} // namespace corvane
