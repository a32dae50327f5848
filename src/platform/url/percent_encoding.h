#pragma once

#include <string>
#include <string_view>

// The URL Standard's percent-encode sets and UTF-8 percent-encoding.
namespace corvane::url {

// Each set contains the one before it plus a few ASCII characters, except special_query,
// which adds U+0027 (') to query only.
enum class EncodeSet {
    c0_control,    // C0 controls and every code point above U+007E
    fragment,      // c0_control + space " < > `
    query,         // c0_control + space " # < >
    special_query, // query + '
    path,          // query + ? ^ ` { }
    userinfo,      // path + / : ; = @ [ \ ] |
    component,     // userinfo + $ % & + ,
};

[[nodiscard]] bool in_encode_set(char32_t code_point, EncodeSet set);

// UTF-8 percent-encodes one code point: its UTF-8 bytes as "%XX" (upper-case hex) when it
// is in `set`, else the code point itself. Appends to `out`.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);

// Percent-decodes bytes: "%XX" with two hex digits becomes that byte, anything else is
// kept as it is.
[[nodiscard]] std::string percent_decode(std::string_view bytes);

// Writes the two hex digits of each "%XX" of `bytes` in upper case; every other byte stays.
void upper_case_percent_triplets(std::string& bytes);

} // namespace corvane::url
