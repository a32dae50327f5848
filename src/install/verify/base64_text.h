#pragma once

#include <string>
#include <string_view>

#include "core/setup_error.h"

namespace corvane {

// Turns base64 text into text, as the update key and a build's signature are read: trims
// white space at both ends (Unicode White_Space), decodes the rest as strict standard base64
// (platform/text/standard_base64.h tells which error a bad text gets) and requires the bytes
// to be UTF-8.
// Failure texts, complete for the user:
//   "не разобрать base64: {}" with the decoder's description, offsets counted in the
//   trimmed text;
//   "invalid utf-8 sequence of {} bytes from index {}" (length of the bad sequence, offset
//   of its first byte) or "incomplete utf-8 byte sequence from index {}" (the text ends
//   inside a sequence that began there), without a prefix.
[[nodiscard]] Result<std::string> decode_base64_text(std::string_view text);

} // namespace corvane
