#include "install/pipeline.h"

#include "core/work_dir.h"
#include "install/build_list/build_list.h"
#include "install/desktop/desktop_integration.h"
#include "install/download/installer_download.h"
#include "install/launch/launcher_start.h"
#include "install/net/http_client.h"
#include "install/verify/signature_check.h"
#include "platform/appimage/fuse_check.h"

namespace corvane {

Result<> run_install_pipeline(StatusConsole& console, const std::function<void()>& after_each_stage)
{
    // Declared in this order so that the client goes first and the working folder, with the
    // downloaded file in it, last, however the pipeline returns.
    const WorkDir work_dir = TRY(WorkDir::create());
    after_each_stage();
    const HttpClient client = TRY(HttpClient::create());
    after_each_stage();
    const BuildEntry build = TRY(BuildList::find_build(console, client));
    after_each_stage();
    const std::filesystem::path installer_file = TRY(InstallerDownload::run(console, client, build, work_dir.path()));
    after_each_stage();
    // Opened once by the check: what is installed is what was checked, whatever happens to
    // the name meanwhile.
    const CheckedInstaller installer = TRY(SignatureCheck::run(console, build.signature, installer_file));
    after_each_stage();
    // Asked once: the desktop entry and the start must agree on how the AppImage runs.
    const std::span<const EnvironmentSetting> launch_environment = FuseCheck::launch_environment();
    const std::filesystem::path appimage =
        TRY(DesktopIntegration::install(console, work_dir.path(), installer, launch_environment));
    after_each_stage();
    LauncherStart::run(console, appimage, launch_environment);
    return {};
}

} // namespace corvane
