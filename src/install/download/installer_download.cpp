/*
 * Chooses between two ways of fetching the installer and falls back from the first to the second.
 * The size probe comes first because its answer decides the way and supplies the address and
 * length for the parallel one. Both ways write to the same path in the working folder.
 */
#include "install/download/installer_download.h"

#include "core/text_format.h"
#include "install/download/download_numbers.h"
#include "install/download/whole_file_download.h"
#include "platform/posix/file_ops.h"

namespace corvane {

Result<std::filesystem::path> InstallerDownload::run(StatusConsole& console, const HttpClient& client,
                                                     const BuildEntry& build, const std::filesystem::path& work_dir)
{
    console.status(format_text("Скачиваем Corvane Launcher {}…", {build.version}));
    const SizeProbe probe = probe_size(client, build.url);
    DownloadedInstaller downloaded = TRY(fetch(console, client, build, probe, work_dir));
    return std::move(downloaded.file);
}

// A probe without an answer means the whole-file way. The threshold is inclusive: 4194304 bytes go
// in parts, 4194303 do not.
bool InstallerDownload::goes_in_parts(const SizeProbe& probe) { return probe && probe->total >= parallel_threshold; }

Result<DownloadedInstaller> InstallerDownload::fetch(StatusConsole& console, const HttpClient& client,
                                                     const BuildEntry& build, const SizeProbe& probe,
                                                     const std::filesystem::path& work_dir)
{
    DownloadedInstaller downloaded {work_dir / installer_file_name, std::nullopt};
    if (goes_in_parts(probe)) {
        // Reading the probe is valid here because goes_in_parts is true only when it holds a
        // value. The chunks use the address the probe ended at, while the whole-file download
        // starts again from the build's own url.
        auto in_parts = download_in_parallel(console, client, probe->final_address, probe->total, downloaded.file);
        if (in_parts)
            return downloaded;
        // The whole-file download gets its own chance.
        remove_file_quietly(downloaded.file);
        downloaded.parallel_failure = std::move(in_parts.error());
    }
    // Reached for a small file, an unanswered probe or a failed parallel attempt. An error here is
    // the one returned, and the stored parallel failure is then lost with the result.
    TRY(download_whole_file(console, client, build.url, downloaded.file));
    return downloaded;
}

} // namespace corvane
