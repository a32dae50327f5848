#pragma once

#include "core/setup_error.h"
#include "install/desktop/installed_layout.h"
#include "install/verify/checked_installer.h"

namespace corvane {

// Puts the verified installer file in place as the installed AppImage, mode exactly 0755
// whatever the umask: the file the check read, through its descriptor, and the bytes the
// check covered. Within one file system that very file is linked into place, otherwise a
// copy of exactly those bytes is; either way through the name plus ".new" and a rename over
// the installed one (replace_with_file), so that name refers to a complete AppImage, the
// previous one or the new one, as far as replace_file guarantees it.
//
// Fails with "не создать папку {}: {}" (launcher folder), "не записать {}: {}" (making,
// filling, naming or flushing the ".new" file, another program's file found at that name,
// which is left alone, or an installer file that changed size since the check),
// "не выставить права на {}: {}" (the ".new" file) or "не заменить {}: {}" (the installed
// AppImage). No ".new" file of this run is left (see replace_file).
[[nodiscard]] Result<> place_appimage(const InstalledLayout& layout, const CheckedInstaller& installer);

} // namespace corvane
