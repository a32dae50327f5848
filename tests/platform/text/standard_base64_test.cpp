// Base64 as the publishing tool writes it: what the strict decoder (tested with its error
// texts in tests/install/verify) reads back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/text/standard_base64.h"

namespace corvane {
namespace {

TEST(EncodeBase64, PadsTheLastGroup)
{
    using namespace std::string_view_literals;
    const struct {
        std::string_view bytes;
        std::string_view text;
    } cases[] = {
        {"", ""},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {"дом", "0LTQvtC8"},
        {"\0\0\0"sv, "AAAA"},
        {"\xFF\xFE", "//4="},
        {"\xFB\xEF\xBE", "++++"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_base64(c.bytes), c.text) << c.bytes;
}

TEST(EncodeBase64, TheStrictDecoderReadsEveryLengthBack)
{
    std::string bytes;
    for (int length = 0; length < 200; ++length) {
        const auto decoded = decode_base64(encode_base64(bytes));
        ASSERT_TRUE(decoded) << length << ": " << base64_error_text(decoded.error());
        EXPECT_EQ(*decoded, bytes) << length;
        bytes.push_back(static_cast<char>(length * 97 + 13));
    }
}

} // namespace
} // namespace corvane
