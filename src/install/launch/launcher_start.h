#pragma once

#include <filesystem>

#include "core/status_console.h"

namespace corvane {

// The last stage: says "Готово: {}" with the installed AppImage path and starts the
// launcher once, on the null device for all three standard streams, with the no-FUSE
// settings added to its environment when FuseCheck is false. It then waits 3 seconds on a
// monotonic clock, always in full, and looks once, without blocking, whether the launcher
// has ended. A launcher that could not start, or ended within that time other than with
// status 0, is explained in one status line telling the user to open it by hand.
//
// Never fails the run. The launcher is left running and outlives the installer.
namespace LauncherStart {
void run(StatusConsole& console, const std::filesystem::path& appimage);
} // namespace LauncherStart

} // namespace corvane
