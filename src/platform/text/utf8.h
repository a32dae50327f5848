#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 read and written in one place. Well-formed means the table of Unicode's chapter 3: no
// overlong forms, no surrogates, nothing above U+10FFFF.
namespace corvane {

// The sequence that starts at an offset of a text.
struct Utf8Sequence {
    // The code point of a well-formed sequence; nothing for an ill-formed one.
    std::optional<char32_t> code_point;
    // Bytes taken: 1 to 4 for a well-formed sequence. For an ill-formed one, the bytes up to
    // the one that cannot continue it (its maximal subpart, 1 to 3): a byte that starts no
    // sequence, or a second byte that would make an overlong form, a surrogate or a code
    // point above U+10FFFF, counts 1.
    std::size_t length;
    // The text ended inside the sequence (which is then ill-formed).
    bool cut_short;
};

// Reads the sequence at `offset`, which must lie inside the text.
[[nodiscard]] Utf8Sequence read_utf8(std::string_view bytes, std::size_t offset);

// Where bytes stop being well-formed UTF-8.
struct Utf8Fault {
    std::size_t valid_up_to;  // offset of the first byte of the bad sequence
    // Length of the bad sequence as Utf8Sequence counts it; nothing when the text ends
    // inside it.
    std::optional<std::size_t> error_length;
};

[[nodiscard]] std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// The fault as it is told to the user: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
[[nodiscard]] std::string utf8_fault_text(const Utf8Fault& fault);

// Bytes as UTF-8 text, each bad sequence (the rest of the text when it ends inside one)
// replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Decodes bytes into code points, each bad sequence becoming U+FFFD as in lossy_utf8, so the
// result holds only Unicode scalar values. Appends to `out`.
void decode_utf8(std::string_view bytes, std::u32string& out);

// Writes the UTF-8 form of a Unicode scalar value and returns its length (1 to 4).
std::size_t encode_utf8(char32_t code_point, char (&out)[4]);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Number of code points in UTF-8 text: the bytes that do not continue a sequence. For text
// that is not well-formed this counts lead and stray bytes alike.
[[nodiscard]] std::uint64_t code_point_count(std::string_view text);

} // namespace corvane
