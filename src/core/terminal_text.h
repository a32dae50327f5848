#pragma once

#include <cstdio>
#include <string_view>

namespace corvane {

// Writes text to stream (standard output or standard error) with every control character
// that would act on the user's terminal replaced by U+FFFD (replace_control_characters).
// All text the programs show goes out through here, their own and what they quote from
// outside (a build's version, a refused address, a library's message), so nothing from a
// server can set a window title, move the cursor or erase a line. Only the console's own
// carriage returns, which draw and blank the progress line, are written past it. Not flushed.
void write_terminal_text(std::FILE* stream, std::string_view text);

} // namespace corvane
