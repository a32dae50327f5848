#include "install/desktop/installed_layout.h"

#include "core/fill_in.h"
#include "core/interrupt_cleanup.h"
#include "core/path_text.h"
#include "core/system_error_text.h"
#include "platform/posix/file_copy.h"
#include "platform/posix/file_ops.h"

namespace corvane {

InstalledLayout InstalledLayout::in_home(const std::filesystem::path& home)
{
    const std::filesystem::path share = home / ".local" / "share";
    InstalledLayout layout;
    layout.launcher_folder = share / "corvane-launcher";
    layout.appimage = layout.launcher_folder / "CorvaneLauncher.AppImage";
    layout.icon = layout.launcher_folder / "icon.png";
    layout.entry_folder = share / "applications";
    layout.entry = layout.entry_folder / "corvane-launcher.desktop";
    return layout;
}

Result<> place_appimage(const InstalledLayout& layout, const std::filesystem::path& installer_file)
{
    if (const auto created = create_folders(layout.launcher_folder); !created)
        return fail(fill_in("не создать папку {}: {}",
                            {path_text(layout.launcher_folder), system_error_text(created.error())}));

    std::filesystem::path temporary = layout.appimage;
    temporary += ".new";
    const interrupt_cleanup::WatchedTemporary watch(temporary);
    // A leftover of an earlier run that failed halfway.
    remove_file_quietly(temporary);

    if (const auto copied = copy_file_bytes(installer_file, temporary); !copied)
        return fail(fill_in("не записать {}: {}", {path_text(temporary), system_error_text(copied.error())}));
    // Set explicitly: the umask must not decide who can run the launcher.
    if (const auto changed = set_mode(temporary, 0755); !changed)
        return fail(fill_in("не выставить права на {}: {}", {path_text(temporary), system_error_text(changed.error())}));
    if (const auto renamed = rename_path(temporary, layout.appimage); !renamed) {
        remove_file_quietly(temporary);
        return fail(fill_in("не заменить {}: {}", {path_text(layout.appimage), system_error_text(renamed.error())}));
    }
    return {};
}

} // namespace corvane
