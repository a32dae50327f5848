#pragma once

namespace corvane {

// One installer run: lock, clean-up of old working folders, title, install pipeline,
// error screen. Returns the exit status: 0 installed, 1 failed or another run is busy.
[[nodiscard]] int run_setup();

} // namespace corvane
