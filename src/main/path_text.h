#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// Bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// A path as shown in a message or written into a file.
[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

} // namespace corvane
