/*
 * Checks how certificate expiry dates are read, first as bare text and then out of a libcurl
 * certificate list. The text cases run from a table that pairs each input with a time or nullopt.
 * The list case builds real curl_slist chains, wraps them in a curl_certinfo and compares the
 * resulting ServedChain; the test owns those chains and frees them after the last read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "install/net/served_chain.h"

namespace corvane {
namespace {

using namespace std::chrono;

TEST(CertificateTime, ReadsOpenSslsFormOnly)
{
    const struct {
        const char* text;
        // nullopt marks text that must be refused: a one-digit day is padded with a space, as in
        // "Jan  5", while "018" and "+8" fail.
        std::optional<sys_seconds> time;
    } cases[] = {
        {"Dec 18 19:24:21 2026 GMT", sys_days(2026y / December / 18) + 19h + 24min + 21s},
        {"Jan  5 00:00:00 2030 GMT", sys_days(2030y / January / 5)},
        {"Feb 29 23:59:59 2028 GMT", sys_days(2028y / February / 29) + 23h + 59min + 59s},
        {"Feb 29 12:00:00 2027 GMT", std::nullopt},  // no such day
        {"Apr 31 12:00:00 2027 GMT", std::nullopt},
        {"Dec 18 24:00:00 2026 GMT", std::nullopt},
        {"Dec 18 19:60:00 2026 GMT", std::nullopt},
        {"Dec 18 19:24:60 2026 GMT", std::nullopt},
        {"Dec 18 19:24 2026 GMT", std::nullopt},
        {"Dec 18 19-24-21 2026 GMT", std::nullopt},
        {"dec 18 19:24:21 2026 GMT", std::nullopt},
        {"Dec 018 19:24:21 2026 GMT", std::nullopt},
        {"Dec +8 19:24:21 2026 GMT", std::nullopt},
        {"Dec 18 19:24:21 26 GMT", std::nullopt},
        {"Dec 18 19:24:21 2026", std::nullopt},
        {"Dec 18 19:24:21 2026 UTC", std::nullopt},
        {"Dec 18 19:24:21 2026 GMT x", std::nullopt},
        {"2026-12-18 19:24:21 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(certificate_time(c.text), c.time) << c.text;
}

TEST(ReadServedChain, TakesEachCertificatesExpiryInOrder)
{
    // Two certificates as libcurl lists them; the second's date is in a form not read.
    const std::vector<std::vector<std::string>> lines = {
        {"Subject:CN = storage.corvane.test", "Start date:Dec 15 19:24:21 2026 GMT",
         "Expire date:Dec 18 19:24:21 2026 GMT"},
        {"Subject:CN = Corvane Test Root", "Expire date:2036-12-12 20:47:17 GMT"},
        {"Subject:CN = no dates"},
    };
    std::vector<curl_slist*> lists;
    for (const auto& certificate : lines) {
        curl_slist* list = nullptr;
        // Appending to null starts a list, and libcurl copies the string, so the nodes don't point
        // into lines.
        for (const std::string& line : certificate)
            list = curl_slist_append(list, line.c_str());
        lists.push_back(list);
    }
    // Borrows the vector's storage, so lists must not grow while info is in use.
    const curl_certinfo info {static_cast<int>(lists.size()), lists.data()};

    const ServedChain chain = read_served_chain("storage.corvane.test", &info);
    EXPECT_EQ(chain.host, "storage.corvane.test");
    // An unreadable or absent expiry keeps its slot as nullopt, so positions still match the
    // certificates.
    const std::vector<std::optional<sys_seconds>> expected = {sys_days(2026y / December / 18) + 19h + 24min + 21s,
                                                              std::nullopt, std::nullopt};
    EXPECT_EQ(chain.expiries, expected);
    EXPECT_TRUE(read_served_chain("storage.corvane.test", nullptr).expiries.empty());
    // The checks above are EXPECT, not ASSERT, so a mismatch still reaches this cleanup.
    for (curl_slist* list : lists)
        curl_slist_free_all(list);
}

} // namespace
} // namespace corvane
