#pragma once

#include <filesystem>

#include "core/setup_error.h"
#include "platform/posix/borrowed_fd.h"

namespace corvane {

// Where the installation lives inside a home folder. Every path is the home folder with
// components appended, so it is absolute whenever the home folder is.
struct InstalledLayout {
    std::filesystem::path launcher_folder; // .local/share/corvane-launcher
    std::filesystem::path appimage;        // launcher folder/CorvaneLauncher.AppImage
    std::filesystem::path icon;            // launcher folder/icon.png
    std::filesystem::path entry_folder;    // .local/share/applications
    std::filesystem::path entry;           // entry folder/corvane-launcher.desktop

    [[nodiscard]] static InstalledLayout in_home(const std::filesystem::path& home);
};

// Puts a copy of the verified installer file, open on `installer` (read from its start
// whatever its file position), in place as the installed AppImage, mode exactly 0755
// whatever the umask. The copy is made under the name plus ".new" and then renamed over the
// installed one (replace_file), so that name always refers to a complete AppImage: the
// previous one or the new one. The installer file itself is left where it is.
//
// Fails with "не создать папку {}: {}" (launcher folder), "не записать {}: {}" (creating,
// filling or flushing the ".new" file) and "не выставить права на {}: {}" (the ".new" file,
// which then stays for the next run to clear) or "не заменить {}: {}" (the installed
// AppImage; the ".new" file is removed).
[[nodiscard]] Result<> place_appimage(const InstalledLayout& layout, BorrowedFd installer);

} // namespace corvane
