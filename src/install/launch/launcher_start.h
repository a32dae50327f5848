#pragma once

#include <ctime>
#include <filesystem>
#include <span>

#include "core/status_console.h"
#include "platform/posix/child_process.h"

namespace corvane {

// How long the started launcher is watched before the installer ends.
inline constexpr time_t launcher_watch_seconds = 3;

// The last stage: says "Готово: {}" with the installed AppImage path and starts the
// launcher once, on the null device for all three standard streams, with
// `launch_environment` (FuseCheck's answer of this run) added to its environment. It then
// waits launcher_watch_seconds on a monotonic clock, always in full, and looks once, without
// blocking, whether the launcher has ended. A launcher that could not start, or ended within
// that time other than with status 0, is explained in one status line telling the user to
// open it by hand.
//
// Never fails the run. The launcher is left running and outlives the installer.
namespace LauncherStart {
void run(StatusConsole& console, const std::filesystem::path& appimage,
         std::span<const EnvironmentSetting> launch_environment);
} // namespace LauncherStart

} // namespace corvane
