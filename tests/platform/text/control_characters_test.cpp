#include <gtest/gtest.h>

#include <string_view>

#include "platform/text/control_characters.h"

namespace corvane {
namespace {

TEST(ReplaceControlCharacters, WhatATerminalWouldActOnShowsAsReplacementCharacters)
{
    using namespace std::string_view_literals;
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
