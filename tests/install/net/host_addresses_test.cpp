/*
 * Looks up hosts and checks that the addresses come back as numeric text without repeats, and that
 * a lookup that cannot succeed reports a failure with a description. The inputs are numeric
 * addresses, localhost and an empty name, so no outside name server has to know them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "install/net/host_addresses.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(HostAddresses, GivesEachAddressOnceAsNumericText)
{
    // One deadline for the three lookups together, not 20 seconds for each.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const struct {
        const char* host;
        std::vector<std::string> addresses;
    } cases[] = {
        {"127.0.0.5", {"127.0.0.5"}},
        {"::1", {"::1"}},
    };
    for (const auto& c : cases) {
        const auto found = host_addresses(c.host, deadline);
        ASSERT_TRUE(found) << c.host << ": " << found.error().description;
        EXPECT_EQ(*found, c.addresses) << c.host;
    }
    // From /etc/hosts, which every machine has for this name.
    const auto local = host_addresses("localhost", deadline);
    ASSERT_TRUE(local) << local.error().description;
    EXPECT_TRUE(std::ranges::find(*local, "127.0.0.1") != local->end()
                || std::ranges::find(*local, "::1") != local->end());
    // A set drops repeats, so equal sizes mean that no address was listed twice.
    EXPECT_EQ(std::set<std::string>(local->begin(), local->end()).size(), local->size());
}

TEST(HostAddresses, ANameThatIsNoHostFails)
{
    // Refused before any name server is asked.
    const auto found = host_addresses("", std::chrono::steady_clock::now() + 20s);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, HostLookupFailure::Kind::failed);
    EXPECT_FALSE(found.error().description.empty());
}

} // namespace
} // namespace corvane
