#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Where bytes stop being well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
struct Utf8Fault {
    std::size_t valid_up_to;  // offset of the first byte of the bad sequence
    // Bytes of the bad sequence up to the one that cannot continue it (1 to 3): a byte that
    // starts no sequence, or a second byte that would make an overlong form, a surrogate or a
    // code point above U+10FFFF, counts 1. Nothing when the text ends inside a sequence.
    std::optional<std::size_t> error_length;
};

[[nodiscard]] std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// The fault as it is told to the user: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
[[nodiscard]] std::string utf8_fault_text(const Utf8Fault& fault);

// Bytes as UTF-8 text, each bad sequence (as error_length counts it; the rest of the text
// when it ends inside one) replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

} // namespace corvane
