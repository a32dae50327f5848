/*
 * Checks a JSON parser for the exact wording and position of its faults, for the values it reads
 * from a valid document, and for nesting that must not exhaust a small stack.
 */
#include <gtest/gtest.h>

#include <string>

#include "install/build_list/strict_json.h"
#include "support/small_stack.h"

namespace corvane {
namespace {

// A text that parses gives a marker that equals none of the expected faults, so wrongly accepted
// input shows up as a mismatch.
std::string fault_of(std::string_view text)
{
    const auto parsed = parse_strict_json(text);
    return parsed ? "(parsed)" : parsed.error();
}

// Lines and columns start at 1, and running out of input is reported one past the last character:
// "[1, [2" has six, so column 7. A broken literal is reported where it breaks off, the brace after
// nul, but a number out of range at its start. In the row with the Cyrillic key x is the 10th
// character, though the 14th byte.
TEST(StrictJson, FaultsAreDescribedWithTheirPosition)
{
    const struct {
        std::string_view text;
        std::string_view fault;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"  \n  ", "EOF while parsing a value at line 2 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"// note\n{}", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark is not JSON
        {"\xEF\xBB\xBF", "expected value at line 1 column 1"},
        {"{\"a\": nul}", "expected value at line 1 column 10"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"[1]\n  2", "trailing characters at line 2 column 3"},
        {"{\n\"a\": 1\n", "EOF while parsing an object at line 3 column 1"},
        {"[1, [2", "EOF while parsing a list at line 1 column 7"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"]", "expected value at line 1 column 1"},
        {"[1 23]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" \"b\"}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[\"\\x\"]", "invalid escape at line 1 column 4"},
        {"\"\\uD800\"", "invalid unicode code point at line 1 column 8"},
        {"1e999", "number out of range at line 1 column 1"},
        {"[-]", "invalid number at line 1 column 3"},
        // Columns count characters, not bytes.
        {"{\"ключ\": x}", "expected value at line 1 column 10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

TEST(StrictJson, ValidDocumentsParse)
{
    const auto parsed = parse_strict_json(" {\"a\": [1, -2.5e3, true, null, \"\\u0439\"], \"b\": {}}\r\n\t");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->at("a").at(4), "й");
    EXPECT_EQ(parsed->at("a").at(1), -2500.0);
}

TEST(StrictJson, DeepNestingNeedsNoDeepStack)
{
    // Depth 32768 and 10922 fit in 64 KiB, the largest build list that is ever parsed.
    const std::size_t depth = 32768;
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    // Each level takes five bytes to open and one to close, so with the inner 1 this makes 65533
    // bytes; one more level would pass 65536.
    for (int i = 0; i < 10922; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(10922, '}');
    const std::string unclosed(65536, '[');

    // The parsed trees are temporaries destroyed inside this function, so freeing them has to
    // manage with the small stack too, as does giving up with 65536 arrays still open.
    test_support::run_with_small_stack([&] {
        EXPECT_TRUE(parse_strict_json(arrays).has_value());
        EXPECT_TRUE(parse_strict_json(objects).has_value());
        EXPECT_EQ(fault_of(unclosed), "EOF while parsing a list at line 1 column 65537");
    });
}

} // namespace
} // namespace corvane
