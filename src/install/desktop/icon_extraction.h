#pragma once

#include <filesystem>

namespace corvane {

// Takes the launcher icon out of the installed AppImage with its own
// "--appimage-extract" option, run in `work_folder` (emptied first), and puts a copy of it,
// byte for byte, in place at `destination` (replace_file, mode 0666 less the umask).
// ".DirIcon" is usually a link that the extraction writes as a link; one level of relative
// link is followed by extracting its target too. Links that
// are absolute or have a ".." component are refused, so the icon always comes from inside
// the image.
//
// Best effort: true when `destination` now holds the icon, false on any failure, with
// nothing printed.
[[nodiscard]] bool extract_icon(const std::filesystem::path& appimage, const std::filesystem::path& work_folder,
                                const std::filesystem::path& destination);

} // namespace corvane
