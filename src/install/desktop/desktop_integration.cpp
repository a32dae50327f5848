/*
 * Runs the installation steps in the order their results are needed: the icon comes out of the
 * AppImage already in place, the entry text needs to know whether there is an icon, and
 * registration reads the written entry. TRY returns early on the home folder, placement and entry
 * steps.
 */
#include "install/desktop/desktop_integration.h"

#include <optional>

#include "core/home_folder.h"
#include "install/desktop/appimage_placement.h"
#include "install/desktop/desktop_entry.h"
#include "install/desktop/icon_extraction.h"
#include "install/desktop/installed_layout.h"
#include "install/desktop/url_scheme_registration.h"

namespace corvane {

Result<std::filesystem::path> DesktopIntegration::install(StatusConsole& console,
                                                          const std::filesystem::path& work_dir,
                                                          const CheckedInstaller& installer,
                                                          std::span<const EnvironmentSetting> launch_environment)
{
    console.status("Устанавливаем…");
    const InstalledLayout layout = InstalledLayout::in_home(TRY(home_folder()));
    TRY(place_appimage(layout, installer));

    std::optional<std::filesystem::path> icon;
    // Set only on success, so after a failed extraction the entry falls back to the icon name,
    // even if an earlier installation left a file at layout.icon.
    if (extract_icon(layout.appimage, work_dir / "icon", layout.icon))
        icon = layout.icon;
    // The entry keeps the FUSE state of this run until the next installation.
    TRY(write_desktop_entry(layout, desktop_entry_text(layout.appimage, icon, launch_environment)));
    register_url_scheme(layout);
    return layout.appimage;
}

} // namespace corvane
