/*
 * Checks judge_chain() against a fixed current time: which certificate of a verified chain
 * decides, how the outcome changes around the fourteen-day warning, and how the remaining days are
 * counted. Each judgement is then put into a certificate record and rendered by record_text(), so
 * the numbers and the report's Russian wording are tested together. The wording of the route,
 * direct or through a proxy, is also checked on its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "publish/certificate_expiry.h"
#include "publish/check_report.h"

namespace corvane {
namespace {

using namespace std::chrono;
using Outcome = ChainJudgement::Outcome;

TEST(CertificateExpiry, TheCertificateThatEndsFirstDecides)
{
    const sys_seconds now = sys_days(2026y / December / 15) + 12h;
    // Returns an optional, because a certificate whose end could not be read is passed as nullopt
    // in the same place.
    const auto in = [now](auto time) { return std::optional<sys_seconds>(now + duration_cast<seconds>(time)); };
    const auto leaf = [](std::optional<sys_seconds> end) { return ChainCertificate {"CN=s.test", end}; };
    const auto ca = [](std::optional<sys_seconds> end) { return ChainCertificate {"CN=CA,O=Ромашка", end}; };
    const auto root = [](std::optional<sys_seconds> end) { return ChainCertificate {"CN=Root", end}; };
    // Days are rounded up: 14 days and a second count as 15 and are still valid, exactly 14 is
    // already a warning, and an hour counts as 1. The text drops the seconds, so the first two of
    // these both show 12:00. On a tie the certificate listed first decides, and one unreadable end
    // makes the whole judgement unreadable, even beside a leaf with a year left.
    const struct {
        const char* name;
        std::vector<ChainCertificate> certificates;
        std::string text;
        Outcome outcome;
        std::int64_t days_left;
    } cases[] = {
        {"a year", {leaf(in(days(365)))}, "CN=s.test — действует до 15.12.2027 12:00 UTC, ещё 365 дн.", Outcome::valid,
         365},
        {"a second past the warning", {leaf(in(days(14) + 1s))},
         "CN=s.test — действует до 29.12.2026 12:00 UTC, ещё 15 дн.", Outcome::valid, 15},
        {"the warning's end", {leaf(in(days(14)))}, "CN=s.test — истекает 29.12.2026 12:00 UTC, через 14 дн.",
         Outcome::ends_soon, 14},
        {"three days", {leaf(in(days(3)))}, "CN=s.test — истекает 18.12.2026 12:00 UTC, через 3 дн.",
         Outcome::ends_soon, 3},
        {"an hour", {leaf(in(1h))}, "CN=s.test — истекает 15.12.2026 13:00 UTC, через 1 дн.", Outcome::ends_soon, 1},
        {"ended", {leaf(in(-1s))}, "CN=s.test — истёк 15.12.2026 11:59 UTC", Outcome::ended, 0},
        {"the intermediate ends first", {leaf(in(days(90))), ca(in(days(10))), root(in(days(3650)))},
         "CN=CA,O=Ромашка — истекает 25.12.2026 12:00 UTC, через 10 дн.", Outcome::ends_soon, 10},
        {"the root ends first", {leaf(in(days(90))), root(in(days(13)))},
         "CN=Root — истекает 28.12.2026 12:00 UTC, через 13 дн.", Outcome::ends_soon, 13},
        {"two end together: the nearer the server's", {leaf(in(days(30))), root(in(days(30)))},
         "CN=s.test — действует до 14.01.2027 12:00 UTC, ещё 30 дн.", Outcome::valid, 30},
        {"a later one not read", {leaf(in(days(365))), root(std::nullopt)}, "срок действия не прочитан",
         Outcome::unreadable, 0},
        {"no chain verified", {}, "проверенной цепочки нет", Outcome::no_chain, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VerifiedChain chain {"https://s.test/a", "s.test", {"192.0.2.7", false}, c.certificates};
        const ChainJudgement judged = judge_chain(chain, now);
        // The report's line on it.
        const CheckRecord record {CheckRecord::Outcome::ok, std::nullopt,
                                  CertificateRecord {"s.test", chain.route, judged}};
        EXPECT_EQ(record_text(record, CheckRules {}), "Сертификат s.test, 192.0.2.7: " + c.text);
        EXPECT_EQ(judged.outcome, c.outcome);
        // Anything but valid is a finding, an unreadable end and a missing chain included.
        EXPECT_EQ(judged.finding(), c.outcome != Outcome::valid);
        EXPECT_EQ(judged.days_left, c.days_left);
    }
}

TEST(CertificateExpiry, ARouteThroughAProxyNamesTheProxy)
{
    EXPECT_EQ(route_text({"192.0.2.7", false}), "192.0.2.7");
    EXPECT_EQ(route_text({"2001:db8::1", false}), "2001:db8::1");
    EXPECT_EQ(route_text({"127.0.0.1:3128", true}), "через прокси 127.0.0.1:3128");
}

} // namespace
} // namespace corvane
