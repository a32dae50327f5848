#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "publish/certificate_expiry.h"

namespace corvane {
namespace {

using namespace std::chrono;

TEST(CertificateExpiry, TheCertificateThatEndsFirstDecides)
{
    const sys_seconds now = sys_days(2026y / December / 15) + 12h;
    const auto in = [now](auto time) { return std::optional<sys_seconds>(now + duration_cast<seconds>(time)); };
    const struct {
        const char* name;
        std::vector<std::optional<sys_seconds>> expiries;
        std::string text;
        bool finding;
    } cases[] = {
        {"a year", {in(days(365))}, "Сертификат s.test: действует до 15.12.2027 12:00 UTC, ещё 365 дн.", false},
        {"a second past the warning", {in(days(14) + 1s)}, "Сертификат s.test: действует до 29.12.2026 12:00 UTC, ещё 15 дн.",
         false},
        {"the warning's end", {in(days(14))}, "Сертификат s.test: истекает 29.12.2026 12:00 UTC, через 14 дн.", true},
        {"three days", {in(days(3))}, "Сертификат s.test: истекает 18.12.2026 12:00 UTC, через 3 дн.", true},
        {"an hour", {in(1h)}, "Сертификат s.test: истекает 15.12.2026 13:00 UTC, через 1 дн.", true},
        {"ended", {in(-1s)}, "Сертификат s.test: истёк 15.12.2026 11:59 UTC", true},
        {"the second in the chain ends first", {in(days(90)), in(days(10)), in(days(3650))},
         "Сертификат s.test (2-й в цепочке): истекает 25.12.2026 12:00 UTC, через 10 дн.", true},
        {"a later one not read", {in(days(365)), std::nullopt}, "Сертификат s.test: срок действия не прочитан", true},
    };
    for (const auto& c : cases) {
        const ExpiryLine line = certificate_expiry_line({"s.test", c.expiries}, now);
        EXPECT_EQ(line.text, c.text) << c.name;
        EXPECT_EQ(line.finding, c.finding) << c.name;
    }
}

} // namespace
} // namespace corvane
