#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The screen a failed run ends with: title line, the failure message and the hint that
// names the download page on the site host, framed by a newline before and after.
[[nodiscard]] std::string error_screen_text(std::string_view message);

// Writes error_screen_text to standard error as write_terminal_text shows it (the message
// may quote addresses and texts from outside) and flushes it.
void write_error_screen(std::string_view message);

} // namespace corvane
