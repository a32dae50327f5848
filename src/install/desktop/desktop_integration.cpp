#include "install/desktop/desktop_integration.h"

#include <optional>
#include <span>

#include "core/home_folder.h"
#include "install/desktop/appimage_icon.h"
#include "install/desktop/desktop_entry.h"
#include "install/desktop/installed_layout.h"
#include "platform/appimage/fuse_check.h"

namespace corvane {

Result<std::filesystem::path> DesktopIntegration::install(StatusConsole& console,
                                                          const std::filesystem::path& work_dir,
                                                          const CheckedInstaller& installer)
{
    console.status("Устанавливаем…");
    const InstalledLayout layout = InstalledLayout::in_home(TRY(home_folder()));
    TRY(place_appimage(layout, installer));

    std::optional<std::filesystem::path> icon;
    if (extract_icon(layout.appimage, work_dir / "icon", layout.icon))
        icon = layout.icon;
    // The entry keeps the FUSE state of this moment until the next installation.
    const auto launch_environment = FuseCheck::usable() ? std::span<const EnvironmentSetting>()
                                                        : std::span<const EnvironmentSetting>(no_fuse_environment);
    TRY(write_desktop_entry(layout, desktop_entry_text(layout.appimage, icon, launch_environment)));
    register_desktop_entry(layout);
    return layout.appimage;
}

} // namespace corvane
