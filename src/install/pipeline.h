#pragma once

#include <functional>

#include "core/setup_error.h"
#include "core/status_console.h"

namespace corvane {

// The install stages in their fixed order; the first failure ends the pipeline with its
// message. The working folder is removed however the pipeline returns. `after_each_stage` is
// called once each stage but the last has succeeded.
[[nodiscard]] Result<> run_install_pipeline(StatusConsole& console, const std::function<void()>& after_each_stage);

} // namespace corvane
