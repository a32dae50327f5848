#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_run.h"
#include "support/temp_home.h"

namespace corvane::testing {

// What a private mount namespace shows of FUSE: /dev holds only "null" (the real one) and,
// if asked, a "fuse" entry; /usr/local/lib holds only the library file described.
enum class FuseDevice { present, absent };
enum class FuseLibrary {
    none,
    file,          // libfuse.so.2
    link_to_file,  // libfuse.so.2 -> libfuse.so.2.9.9, which exists
    broken_link,   // libfuse.so.2 -> libfuse.so.2.9.9, which does not
    fuse3_only,    // libfuse3.so.3
};

// argv wrapped so it runs in such a namespace (needs root; nothing outside it changes).
// `scratch` is an empty folder the wrapper may mount over for a moment.
[[nodiscard]] std::vector<std::string> in_fuse_sandbox(const std::filesystem::path& scratch, FuseDevice device,
                                                       FuseLibrary library, std::vector<std::string> argv);

// True when libfuse.so.2 lies in one of the library folders a sandbox cannot hide, so FUSE
// cannot be made to look missing on this machine.
[[nodiscard]] bool fuse2_outside_sandbox_reach();

// A temporary home (empty at first), a working folder holding a copy of the stand-in
// AppImage as the verified installer file, and the expected installed paths.
struct InstallFolders {
    InstallFolders();

    TempDir root;
    std::filesystem::path home = root / "home";
    std::filesystem::path work = root / "work";
    std::filesystem::path installer = work / "corvane-launcher.AppImage";
    std::filesystem::path tool_log = root / "tools.log";
    std::filesystem::path scratch = root / "scratch";
    std::filesystem::path launcher_folder = home / ".local/share/corvane-launcher";
    std::filesystem::path appimage = launcher_folder / "CorvaneLauncher.AppImage";
    std::filesystem::path icon = launcher_folder / "icon.png";
    std::filesystem::path entry_folder = home / ".local/share/applications";
    std::filesystem::path entry = entry_folder / "corvane-launcher.desktop";

    // The installation stage run by the driver with this HOME, the stand-in desktop tools
    // alone on the PATH, and CORVANE_FAKE_ICON = icon_mode.
    [[nodiscard]] ChildOptions install_options(const std::string& icon_mode = "file") const;
};

[[nodiscard]] std::string stand_in_appimage_bytes();

// The values of the lines of a stand-in launcher's record (see fake_appimage.cpp) that
// start with prefix, prefix removed, in order.
[[nodiscard]] std::vector<std::string> record_lines(const std::string& record, std::string_view prefix);
[[nodiscard]] mode_t mode_of(const std::filesystem::path& path);

} // namespace corvane::testing
