#pragma once

#include <filesystem>
#include <optional>

#include "core/setup_error.h"
#include "core/status_console.h"
#include "install/build_list/build_entry.h"
#include "install/download/parallel_download.h"
#include "install/download/size_probe.h"

namespace corvane {

class HttpClient;

inline constexpr char installer_file_name[] = "corvane-launcher.AppImage";

// The file the download brought, and how.
struct DownloadedInstaller {
    std::filesystem::path file;  // complete, in the working folder
    // Set when the parallel attempt was made but failed, so that the whole-file download
    // brought the file; the installer drops it without a word.
    std::optional<ParallelFailure> parallel_failure;
};

// The download stage: "Скачиваем Corvane Launcher {version}…", then the parallel attempt
// when the server serves ranges of a file of 4 MiB or more, and the whole-file download
// whenever that is not possible or fails (silently). Returns the installer file path in the
// working folder, with the complete file at it. The stage is run() alone; its parts, which
// say which way a download went and why, are there for a caller that takes the same way.
namespace InstallerDownload {
[[nodiscard]] Result<std::filesystem::path> run(StatusConsole& console, const HttpClient& client,
                                                const BuildEntry& build, const std::filesystem::path& work_dir);

// Whether the size probe's answer leads to the parallel attempt: a total of 4 MiB or more.
[[nodiscard]] bool goes_in_parts(const SizeProbe& probe);

// run() after its status line and its size probe (probe_size of the build's url), which
// is passed in.
[[nodiscard]] Result<DownloadedInstaller> fetch(StatusConsole& console, const HttpClient& client, const BuildEntry& build,
                                                const SizeProbe& probe, const std::filesystem::path& work_dir);
} // namespace InstallerDownload

} // namespace corvane
