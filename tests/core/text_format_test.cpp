/*
 * Checks that each {} takes the next value in order, and that inserted text is not scanned again.
 */
#include <gtest/gtest.h>

#include "core/text_format.h"

namespace corvane {
namespace {

TEST(FormatText, ValuesInOrder)
{
    EXPECT_EQ(format_text("не создать папку {}: {}", {"/a", "b"}), "не создать папку /a: b");
    EXPECT_EQ(format_text("{}{}", {"{}", "x"}), "{}x");
    EXPECT_EQ(format_text("без значений", {}), "без значений");
}

} // namespace
} // namespace corvane
