/*
 * Turns libcurl's text lines about each certificate into expiry times. read_served_chain finds a
 * certificate's expiry line and hands what follows the label to certificate_time, which takes the
 * text apart from front to back with next_field and converts the pieces through month_number and
 * number. Malformed text comes back as an empty optional instead of an error, so one unreadable
 * date does not stop the rest of the chain.
 */
#include "install/net/served_chain.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvane {

namespace {

constexpr std::string_view expiry_label = "Expire date:";

// The next field of `text` between spaces, taken off its front; empty at the end.
std::string_view next_field(std::string_view& text)
{
    // Skipping the whole run of spaces makes a padded day, as in "Jan  5", read like "Jan 5".
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end);
    return field;
}

// Exactly `digits` decimal digits, or 1 to `digits` of them when fewer are allowed.
std::optional<unsigned> number(std::string_view text, std::size_t digits, bool fewer_allowed = false)
{
    if (text.empty() || text.size() > digits || (!fewer_allowed && text.size() != digits))
        return std::nullopt;
    unsigned value = 0;
    // from_chars stops quietly at the first character that is no digit, so without the check on
    // `end` "1x" would pass as 1.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<unsigned> month_number(std::string_view name)
{
    static constexpr std::array<std::string_view, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<unsigned>(i + 1);
    }
    return std::nullopt;
}

} // namespace

ServedChain read_served_chain(std::string host, const curl_certinfo* info)
{
    ServedChain chain {std::move(host), {}};
    if (info == nullptr)
        return chain;
    for (int i = 0; i < info->num_of_certs; ++i) {
        std::optional<std::chrono::sys_seconds> expiry;
        for (const curl_slist* line = info->certinfo[i]; line != nullptr; line = line->next) {
            const std::string_view text(line->data);
            if (text.starts_with(expiry_label)) {
                expiry = certificate_time(text.substr(expiry_label.size()));
                break;
            }
        }
        // Added even when empty, so that entry i belongs to certificate i.
        chain.expiries.push_back(expiry);
    }
    return chain;
}

std::optional<std::chrono::sys_seconds> certificate_time(std::string_view text)
{
    using namespace std::chrono;
    // Each call takes a field off `text`, so these statements must keep the order of the fields.
    const std::optional<unsigned> month = month_number(next_field(text));
    const std::optional<unsigned> day = number(next_field(text), 2, true);
    const std::string_view clock = next_field(text);
    const std::optional<unsigned> year = number(next_field(text), 4);
    // The length is tested before the clock is indexed, and a further field after GMT is refused.
    if (next_field(text) != "GMT" || !next_field(text).empty() || !month || !day || !year || clock.size() != 8
        || clock[2] != ':' || clock[5] != ':')
        return std::nullopt;
    const std::optional<unsigned> hour = number(clock.substr(0, 2), 2);
    const std::optional<unsigned> minute = number(clock.substr(3, 2), 2);
    const std::optional<unsigned> second = number(clock.substr(6, 2), 2);
    const year_month_day date {std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                               std::chrono::day(*day)};
    // Refuses a date such as Feb 30, and also a leap second written as 60.
    if (!date.ok() || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // For "Jan 2 00:01:05 1970 GMT" this gives 86400 + 65 = 86465 seconds since the epoch.
    return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

} // namespace corvane
