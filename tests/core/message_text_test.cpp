#include <gtest/gtest.h>

#include <cerrno>

#include "core/fill_in.h"
#include "core/path_text.h"
#include "core/setup_error.h"
#include "core/system_error_text.h"

namespace corvane {
namespace {

TEST(SystemErrorText, DescriptionThenNumber)
{
    EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(OsError{OsError::write_zero}), "failed to write whole buffer");
}

TEST(FillIn, ValuesInOrder)
{
    EXPECT_EQ(fill_in("не создать папку {}: {}", {"/a", "b"}), "не создать папку /a: b");
    EXPECT_EQ(fill_in("{}{}", {"{}", "x"}), "{}x");
    EXPECT_EQ(fill_in("без значений", {}), "без значений");
}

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

} // namespace
} // namespace corvane
