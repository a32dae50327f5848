#pragma once

#include <filesystem>
#include <span>

#include "core/setup_error.h"
#include "core/status_console.h"
#include "install/verify/checked_installer.h"
#include "platform/posix/child_process.h"

namespace corvane {

// The installation stage, "Устанавливаем…": the verified installer file, read through the
// descriptor the signature check read (CheckedInstaller), becomes the installed AppImage in
// ~/.local/share/corvane-launcher, its icon is taken out of it when possible, the desktop
// entry is written, starting the AppImage with `launch_environment` (FuseCheck's answer of
// this run), and the desktop tools are asked to register it as the handler of corvane URLs.
namespace DesktopIntegration {
// Returns the installed AppImage path. Fails with the home-folder message, or the
// message of the step that failed (see place_appimage and write_desktop_entry); a
// missing icon or a failed registration is no failure. A failure after the AppImage is
// in place leaves it installed.
[[nodiscard]] Result<std::filesystem::path> install(StatusConsole& console,
                                                    const std::filesystem::path& work_dir,
                                                    const CheckedInstaller& installer,
                                                    std::span<const EnvironmentSetting> launch_environment);
} // namespace DesktopIntegration

} // namespace corvane
