#pragma once

#include <filesystem>

#include "core/setup_error.h"
#include "core/status_console.h"
#include "install/verify/checked_installer.h"

namespace corvane {

// The installation stage, "Устанавливаем…": the verified installer file, read through the
// descriptor the signature check read (CheckedInstaller), becomes the installed AppImage in
// ~/.local/share/corvane-launcher, its icon is taken out of it when possible, the desktop
// entry is written and the desktop tools are asked to register it as the handler of
// corvane URLs.
namespace DesktopIntegration {
// Returns the installed AppImage path. Fails with the home-folder message, or the
// message of the step that failed (see place_appimage and write_desktop_entry); a
// missing icon or a failed registration is no failure. A failure after the AppImage is
// in place leaves it installed.
[[nodiscard]] Result<std::filesystem::path> install(StatusConsole& console,
                                                    const std::filesystem::path& work_dir,
                                                    const CheckedInstaller& installer);
} // namespace DesktopIntegration

} // namespace corvane
