#pragma once

#include <filesystem>

#include "core/setup_error.h"
#include "core/status_console.h"
#include "install/build_list/build_entry.h"

namespace corvane {

class HttpClient;

inline constexpr char installer_file_name[] = "corvane-launcher.AppImage";

// The download stage: "Скачиваем Corvane Launcher {version}…", then the parallel attempt
// when the server serves ranges of a file of 4 MiB or more, and the whole-file download
// whenever that is not possible or fails (silently). Returns the installer file path in the
// working folder, with the complete file at it.
namespace InstallerDownload {
[[nodiscard]] Result<std::filesystem::path> run(StatusConsole& console, const HttpClient& client,
                                                const BuildEntry& build, const std::filesystem::path& work_dir);
} // namespace InstallerDownload

} // namespace corvane
