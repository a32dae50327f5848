/*
 * Compares exact output of the functions that build message text. The first two tests cover error
 * wording and template filling, the last two how bytes are made fit to show. lossy_utf8 repairs
 * invalid UTF-8, while replace_control_characters leaves invalid bytes alone and swaps only
 * control characters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "core/fill_in.h"
#include "core/path_text.h"
#include "core/setup_error.h"
#include "core/system_error_text.h"
#include "platform/text/control_characters.h"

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
    // An inserted value is not scanned again: the first {} receives the literal text {}, and x
    // still goes to the template's second slot.
    EXPECT_EQ(fill_in("{}{}", {"{}", "x"}), "{}x");
    EXPECT_EQ(fill_in("без значений", {}), "без значений");
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidPart)
{
    // In the surrogate row, A0 cannot follow ED, so no two of the bytes form a valid beginning and
    // three replacements come out.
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

TEST(ReplaceControlCharacters, WhatATerminalWouldActOnShowsAsReplacementCharacters)
{
    using namespace std::string_view_literals;
    // The nul row needs the sv suffix, since a plain literal would end at its zero byte. In the
    // last row C2 7F is no valid pair, so C2 stays and only the 7F is replaced.
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        // Left as they are, byte for byte.
        {"3.1.4", "3.1.4"},
        {"Скачиваем Corvane Launcher 3.1.4…", "Скачиваем Corvane Launcher 3.1.4…"},
        {"tab\tand\nline feed", "tab\tand\nline feed"},
        {"\xC2\xA0 no-break space, \xC2\xA9 sign", "\xC2\xA0 no-break space, \xC2\xA9 sign"},
        {"bad \xFF\x9B bytes and a cut \xC2", "bad \xFF\x9B bytes and a cut \xC2"},
        // Window title, line erase, carriage return over the line.
        {"\x1B]0;owned\x07\x1B[2K\rFAKE 9.9.9", "\uFFFD]0;owned\uFFFD\uFFFD[2K\uFFFDFAKE 9.9.9"},
        {"\x1B[31mred\x1B[0m", "\uFFFD[31mred\uFFFD[0m"},
        {"nul\0 bell\x07 backspace\x08 escape\x1B unit\x1F del\x7F"sv,
         "nul\uFFFD bell\uFFFD backspace\uFFFD escape\uFFFD unit\uFFFD del\uFFFD"},
        // C1 controls in UTF-8: one replacement for both bytes.
        {"\xC2\x9B" "2J \xC2\x80 \xC2\x9F \xC2\x9D" "0;t", "\uFFFD" "2J \uFFFD \uFFFD \uFFFD" "0;t"},
        {"\xC2\x7F", "\xC2\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_control_characters(c.text), c.shown);
}

} // namespace
} // namespace corvane
