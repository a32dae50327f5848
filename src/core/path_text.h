#pragma once

#include <filesystem>
#include <string>

#include "platform/text/utf8.h"

namespace corvane {

// A path as shown in a message or written into a file: its bytes as UTF-8, every bad
// sequence replaced by U+FFFD.
[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

} // namespace corvane
