/*
 * Narrows a view from both ends by whole encoded characters; nothing is copied, so the result is
 * valid only as long as the caller's text.
 */
#include "install/fetch/white_space.h"

#include <array>

namespace corvane {

namespace {

// The characters with the White_Space property (Unicode 15), UTF-8 encoded.
constexpr std::array<std::string_view, 25> white_space = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\u0085",       "\u00A0",       "\u1680",       "\u2000",       "\u2001",       "\u2002",
    "\u2003",       "\u2004",       "\u2005",       "\u2006",       "\u2007",       "\u2008",
    "\u2009",       "\u200A",       "\u2028",       "\u2029",       "\u202F",       "\u205F",
    "\u3000",
};

} // namespace

std::string_view trim_white_space(std::string_view text)
{
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view space : white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            // Tests the already shortened text, so a lone space is not removed twice.
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

} // namespace corvane
