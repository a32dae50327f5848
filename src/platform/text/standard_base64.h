#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

// Standard base64 (RFC 4648 alphabet, "=" padding) both ways: the strict decoder that
// signatures and keys are read with, and the encoder that writes them into a build list.
namespace corvane {

// The bytes as standard base64 with "=" padding, on one line.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

enum class Base64Fault {
    invalid_symbol,       // a byte outside the alphabet, or "=" where no padding may stand
    invalid_length,       // one lone symbol in the last group: 6 bits cannot make a byte
    invalid_last_symbol,  // the last symbol has bits set that carry no data
    invalid_padding,      // the last group is not filled up to 4 with "="
};

struct Base64Error {
    Base64Fault fault;
    unsigned char symbol = 0;  // the offending byte (invalid_symbol, invalid_last_symbol)
    std::size_t offset = 0;    // its offset; for invalid_length, the length of the text
};

// Strict standard base64 (RFC 4648 alphabet, canonical "=" padding, no white space, zero
// trailing bits). Exactly one error per text, found in this order:
//   1. a text of length 4n+1 whose last byte is neither a symbol nor "=": invalid_symbol
//      at that byte (a stray final byte is the likelier fault than the length);
//   2. every group of four but the last, in order: the first byte outside the alphabet
//      ("=" included) is an invalid_symbol;
//   3. the last group (1 to 4 bytes), in order: "=" as its first or second byte, a byte
//      outside the alphabet, or a symbol after "=" (reported at the first "=") is an
//      invalid_symbol; then one lone symbol is invalid_length; then symbols and "=" that
//      do not make 4 are invalid_padding; then non-zero unused bits are invalid_last_symbol.
// The empty text decodes to nothing.
[[nodiscard]] std::expected<std::string, Base64Error> decode_base64(std::string_view text);

// The error in English: "Invalid symbol 33, offset 2.", "Invalid input length: 5",
// "Invalid last symbol 66, offset 1.", "Invalid padding".
[[nodiscard]] std::string base64_error_text(const Base64Error& error);

} // namespace corvane
