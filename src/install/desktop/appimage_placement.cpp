/*
 * Puts the AppImage in place in two steps, folder first and replacement second, because the
 * temporary file lies beside its target and needs the folder to exist. A failure of either step
 * returns at once as a message that joins a path with the system's error text.
 */
#include "install/desktop/appimage_placement.h"

#include <string>

#include "core/interrupt_cleanup.h"
#include "core/path_text.h"
#include "core/system_error_text.h"
#include "core/text_format.h"
#include "platform/posix/file_ops.h"
#include "platform/posix/file_replacement.h"

namespace corvane {

Result<> place_appimage(const InstalledLayout& layout, const CheckedInstaller& installer)
{
    if (const auto created = create_durable_folders(layout.launcher_folder); !created)
        return fail(format_text("не создать папку {}: {}",
                                {path_text(layout.launcher_folder), system_error_text(created.error())}));

    const std::filesystem::path temporary = temporary_path_of(layout.appimage);
    // Declared before the replacement and kept until return, so the temporary name is watched for
    // as long as the replacement can leave a file there.
    const interrupt_cleanup::WatchedTemporary watch(temporary);
    // Set explicitly: the umask must not decide who can run the launcher.
    const auto replaced = replace_with_file(layout.appimage, 0755, installer.file.borrow(), installer.length);
    if (replaced)
        return {};
    const std::string cause = system_error_text(replaced.error().error);
    // The failed step picks the path to name: a mode error concerns the temporary, a rename error
    // the installed file, and any other step falls through to the last return, which names the
    // temporary.
    if (replaced.error().step == ReplaceStep::set_mode)
        return fail(format_text("не выставить права на {}: {}", {path_text(temporary), cause}));
    if (replaced.error().step == ReplaceStep::rename)
        return fail(format_text("не заменить {}: {}", {path_text(layout.appimage), cause}));
    return fail(format_text("не записать {}: {}", {path_text(temporary), cause}));
}

} // namespace corvane
