#include "install/download/installer_download.h"

#include "core/fill_in.h"
#include "install/download/parallel_download.h"
#include "install/download/size_probe.h"
#include "install/download/whole_file_download.h"
#include "platform/posix/file_ops.h"

namespace corvane {

Result<std::filesystem::path> InstallerDownload::run(StatusConsole& console, const HttpClient& client,
                                                     const BuildEntry& build, const std::filesystem::path& work_dir)
{
    console.status(fill_in("Скачиваем Corvane Launcher {}…", {build.version}));
    const std::filesystem::path file = work_dir / installer_file_name;

    if (const auto probed = probe_size(client, build.url); probed && probed->total >= parallel_threshold) {
        if (download_in_parallel(console, client, probed->final_address, probed->total, file))
            return file;
        // The reason is dropped: the whole-file download gets its own chance.
        remove_file_quietly(file);
    }
    TRY(download_whole_file(console, client, build.url, file));
    return file;
}

} // namespace corvane
