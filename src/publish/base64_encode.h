#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Standard base64 with "=" padding, on one line.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

} // namespace corvane
