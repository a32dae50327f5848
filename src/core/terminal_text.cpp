/*
 * Cleans the text into a new string, then hands it over in one write, its result ignored.
 */
#include "core/terminal_text.h"

#include <string>

#include "platform/text/control_characters.h"

namespace corvane {

void write_terminal_text(std::FILE* stream, std::string_view text)
{
    const std::string shown = replace_control_characters(text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
}

} // namespace corvane
