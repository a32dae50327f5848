#include <gtest/gtest.h>

#include "install/download/content_range.h"

namespace corvane {
namespace {

TEST(ContentRangeTotal, ReadsTheTextAfterTheLastSlash)
{
    const struct {
        std::string_view value;
        std::optional<std::uint64_t> total;
    } cases[] = {
        {"bytes 0-0/5000000", 5000000},
        {"bytes 0-0/ 42 ", 42},
        {"bytes 0-0/\t+42", 42},
        {"12345", 12345},                      // no slash: the whole value
        {"a/b/77", 77},
        {"bytes 0-0/*", std::nullopt},
        {"bytes */*", std::nullopt},
        {"bytes 0-0/", std::nullopt},
        {"bytes 0-0/  ", std::nullopt},
        {"bytes 0-0/+", std::nullopt},
        {"bytes 0-0/++1", std::nullopt},
        {"bytes 0-0/-1", std::nullopt},
        {"bytes 0-0/1 2", std::nullopt},
        {"bytes 0-0/0x10", std::nullopt},
        {"bytes 0-0/18446744073709551615", 18446744073709551615u},
        {"bytes 0-0/18446744073709551616", std::nullopt},
        {"bytes 0-0/99999999999999999999999", std::nullopt},
        {"bytes 0-0/0", 0},                    // read here; the probe refuses it
        {"bytes 0-0/5\x7F", std::nullopt},     // a byte outside tab and visible ASCII
        {"bytes 0-0/\xD9\xA5", std::nullopt},  // a non-ASCII digit
        {"bytes 0-0/5\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_range_total(c.value), c.total) << c.value;
}

TEST(ContentRange, ReadsTheRangeAndTheTotalByTheSameRules)
{
    const struct {
        std::string_view value;
        std::optional<ContentRange> range;
    } cases[] = {
        {"bytes 0-1048575/4194304", ContentRange {0, 1048575, 4194304}},
        {"bytes 3145728-4194303/4194304", ContentRange {3145728, 4194303, 4194304}},
        {"  bytes 5-9/10 ", ContentRange {5, 9, 10}},
        {"BYTES\t5-9/ +10\t", ContentRange {5, 9, 10}},   // unit in any case; the total as the probe reads it
        {"bytes   7-7 / 8", ContentRange {7, 7, 8}},  // blanks around either side of the slash
        {"bytes 0-18446744073709551614/18446744073709551615",
         ContentRange {0, 18446744073709551614u, 18446744073709551615u}},
        {"bytes 5-9/*", std::nullopt},                    // no total
        {"bytes */10", std::nullopt},                     // unsatisfied
        {"bytes 5-9", std::nullopt},                      // no slash
        {"bytes 5-9/9", std::nullopt},                    // last byte beyond the total
        {"bytes 9-5/10", std::nullopt},                   // first after last
        {"bytes5-9/10", std::nullopt},
        {"items 5-9/10", std::nullopt},
        {"bytes 5 - 9/10", std::nullopt},
        {"bytes +5-9/10", std::nullopt},
        {"bytes -9/10", std::nullopt},
        {"bytes 5-/10", std::nullopt},
        {"bytes 5-9/1/10", std::nullopt},                 // only the last slash ends the range
        {"bytes 0-18446744073709551616/18446744073709551615", std::nullopt},
        {"bytes 5-9/10\x7F", std::nullopt},
        {"bytes \xD9\xA5-9/10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_range(c.value), c.range) << c.value;
}

} // namespace
} // namespace corvane
