#pragma once

#include <filesystem>
#include <string_view>

#include "core/setup_error.h"
#include "core/status_console.h"

namespace corvane {

class HttpClient;

// The plain download: one request for the whole file, written front to back, up to three
// attempts two seconds apart, each starting from an empty file; no further attempt once the
// client would not let one through after the pause (its deadline, see HttpClient). Only the
// last attempt's failure is returned; a failed attempt's file is removed.
[[nodiscard]] Result<> download_whole_file(StatusConsole& console, const HttpClient& client, std::string_view address,
                                           const std::filesystem::path& file);

} // namespace corvane
