/*
 * Pins the exact wording of the two failure texts, which are meant for the user, so a change of
 * either shows here.
 */
#include <gtest/gtest.h>

#include "platform/minisign/minisign_failure.h"

namespace corvane {
namespace {

TEST(MinisignFailureText, DescriptionsForTheUser)
{
    EXPECT_EQ(minisign_failure_text(MinisignFailure::invalid_encoding), "Invalid encoding in minisign data");
    EXPECT_EQ(minisign_failure_text(MinisignFailure::unsupported_algorithm),
              "This signature algorithm is not supported by this implementation");
}

} // namespace
} // namespace corvane
