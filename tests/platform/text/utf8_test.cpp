/*
 * Checks that malformed UTF-8 becomes U+FFFD in the same way whether lossy_utf8 turns bytes into
 * bytes or decode_utf8 turns them into code points. The second test ties both to append_utf8 by
 * encoding the expected code points and comparing the result with lossy_utf8.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/text/utf8.h"

namespace corvane {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidPart)
{
    const struct {
        std::string_view bytes;
        std::string_view text;
    } cases[] = {
        {"plain", "plain"},
        {"дом", "дом"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xE2\x82", "\uFFFD"},                 // cut three-byte sequence: one replacement
        {"\xC0\xAF", "\uFFFD\uFFFD"},           // overlong lead is invalid on its own
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.bytes;
}

TEST(DecodeUtf8, GivesTheCodePointsWithEachBadPartReplacedAsLossyUtf8Does)
{
    const struct {
        std::string_view bytes;
        std::u32string code_points;
    } cases[] = {
        {"", U""},
        {"a\xFF" "b", U"a\uFFFD" "b"},
        {"дом", U"дом"},
        {"\xE2\x82", U"\uFFFD"},
        {"\xE2\x82" "A", U"\uFFFD" "A"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
    };
    for (const auto& c : cases) {
        // Starting from "<" shows that decode_utf8 appends to the string it is given and keeps
        // what was there.
        std::u32string decoded = U"<";
        decode_utf8(c.bytes, decoded);
        EXPECT_EQ(decoded, U"<" + c.code_points) << c.bytes;
        std::string encoded;
        for (const char32_t code_point : c.code_points)
            append_utf8(encoded, code_point);
        EXPECT_EQ(encoded, lossy_utf8(c.bytes)) << c.bytes;
    }
}

TEST(CodePointCount, CountsCyrillicAsOne)
{
    // The four Cyrillic letters take two bytes each, so these 25 bytes hold 21 code points.
    EXPECT_EQ(code_point_count("  10%  4.5 из 45.3 МБ"), 21u);
    EXPECT_EQ(code_point_count(""), 0u);
}

} // namespace
} // namespace corvane
