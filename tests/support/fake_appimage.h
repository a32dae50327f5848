#pragma once

#include <string_view>

// What the stand-in AppImage (fake_appimage.cpp) puts into an extraction, so tests can tell
// which file became the icon.
namespace corvane::fake_appimage {

inline constexpr std::string_view dir_icon_bytes = "\x89PNG\r\n\x1a\n .DirIcon itself";
inline constexpr std::string_view linked_icon_bytes = "\x89PNG\r\n\x1a\n the file a link names";

} // namespace corvane::fake_appimage
