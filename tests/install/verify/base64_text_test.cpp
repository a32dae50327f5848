#include <gtest/gtest.h>

#include <string_view>

#include "install/verify/base64_text.h"

namespace corvane {
namespace {

TEST(DecodeBase64Text, DecodesCanonicalBase64AfterTrimming)
{
    const struct {
        std::string_view input;
        std::string_view text;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"0LTQvtC8", "дом"},
        {"\n  QUJD\r\n", "ABC"},
        {"\u00A0\u2003QUJD\u3000\u0085", "ABC"},  // Unicode white space counts too
        {"AAAA", std::string_view("\0\0\0", 3)},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_base64_text(c.input);
        ASSERT_TRUE(decoded) << c.input << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, c.text) << c.input;
    }
}

TEST(DecodeBase64Text, EachBadInputGetsOneText)
{
    const struct {
        std::string_view input;
        std::string_view message;
    } cases[] = {
        // Length 4n+1: a bad final byte is named first, then earlier groups, then the length.
        {"QUJDR", "не разобрать base64: Invalid input length: 5"},
        {"  QUJDR\n", "не разобрать base64: Invalid input length: 5"},
        {"QUJD!", "не разобрать base64: Invalid symbol 33, offset 4."},
        {"!UJD!", "не разобрать base64: Invalid symbol 33, offset 4."},
        {"!UJDQ", "не разобрать base64: Invalid symbol 33, offset 0."},
        {"QUJD=", "не разобрать base64: Invalid symbol 61, offset 4."},
        // Symbols outside the alphabet, white space inside included; offsets after trimming.
        {"QUJD\nQUJD", "не разобрать base64: Invalid symbol 10, offset 4."},
        {" QU JD", "не разобрать base64: Invalid symbol 32, offset 2."},
        {"QUJD\tQQ==", "не разобрать base64: Invalid symbol 9, offset 4."},
        {"QU-D", "не разобрать base64: Invalid symbol 45, offset 2."},
        {"QU_D", "не разобрать base64: Invalid symbol 95, offset 2."},
        {"0LTQ\xD0\xB4", "не разобрать base64: Invalid symbol 208, offset 4."},
        {"0LT\xD0\xB4QQ==", "не разобрать base64: Invalid symbol 208, offset 3."},
        // "=" only at the end of the last group, after at least two symbols.
        {"====", "не разобрать base64: Invalid symbol 61, offset 0."},
        {"Q===", "не разобрать base64: Invalid symbol 61, offset 1."},
        {"QQ=A", "не разобрать base64: Invalid symbol 61, offset 2."},
        {"QQ==QUJD", "не разобрать base64: Invalid symbol 61, offset 2."},
        {"QUJDQQ===", "не разобрать base64: Invalid symbol 61, offset 6."},
        {"QUJDQ=", "не разобрать base64: Invalid symbol 61, offset 5."},
        // Padding missing or short.
        {"QQ", "не разобрать base64: Invalid padding"},
        {"QQ=", "не разобрать base64: Invalid padding"},
        {"QUI", "не разобрать base64: Invalid padding"},
        {"QR", "не разобрать base64: Invalid padding"},
        // Unused bits of the last symbol set.
        {"QR==", "не разобрать base64: Invalid last symbol 82, offset 1."},
        {"QUJ=", "не разобрать base64: Invalid last symbol 74, offset 2."},
        {"QUJDQUJ=", "не разобрать base64: Invalid last symbol 74, offset 6."},
        // Decoded bytes that are not UTF-8: the text has no prefix.
        {"/w==", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"wK8=", "invalid utf-8 sequence of 1 bytes from index 0"},         // overlong C0 AF
        {"7aCA", "invalid utf-8 sequence of 1 bytes from index 0"},         // surrogate D800
        {"4IA=", "invalid utf-8 sequence of 1 bytes from index 0"},         // E0 80 can never complete
        {"9JCAgA==", "invalid utf-8 sequence of 1 bytes from index 0"},     // above U+10FFFF
        {"4oJB", "invalid utf-8 sequence of 2 bytes from index 0"},         // E2 82 then "A"
        {"8JCAQQ==", "invalid utf-8 sequence of 3 bytes from index 0"},     // F0 90 80 then "A"
        {"4oKsgA==", "invalid utf-8 sequence of 1 bytes from index 3"},     // "€" then a stray 80
        {"QeKC", "incomplete utf-8 byte sequence from index 1"},           // "A" E2 82
        {"8A==", "incomplete utf-8 byte sequence from index 0"},
        {"b2vigqzwn5g=", "incomplete utf-8 byte sequence from index 5"},   // "ok€" F0 9F 98
    };
    for (const auto& c : cases) {
        const auto decoded = decode_base64_text(c.input);
        ASSERT_FALSE(decoded) << c.input;
        EXPECT_EQ(decoded.error().message, c.message) << c.input;
    }
}

} // namespace
} // namespace corvane
