/*
 * Checks an address against the policy, starts a Transfer for it on the shared session and decides
 * by the status of the response head. In fetch a 3xx leads to another round with the new address,
 * checked again; a 2xx hands its Transfer to the caller inside the response; other statuses fail.
 * reach_at makes a single such request, to a given ip.
 */
#include "install/net/http_client.h"

#include <string>
#include <vector>

#include "core/text_format.h"
#include "install/net/address_policy.h"
#include "install/net/curl_session.h"
#include "install/net/transfer.h"
#include "platform/text/ascii.h"

namespace corvane {

namespace {

// Both ends of a range are inclusive: first 0 and last 99 give "Range: bytes=0-99", which is 100
// bytes.
std::vector<std::string> request_fields(CacheControl cache, std::optional<ByteRange> range)
{
    std::vector<std::string> fields = {"Accept: */*"};
    if (cache == CacheControl::no_cache)
        fields.emplace_back("Cache-Control: no-cache");
    if (range)
        fields.push_back("Range: bytes=" + std::to_string(range->first) + "-" + std::to_string(range->last));
    return fields;
}

} // namespace

HttpClient::HttpClient(std::shared_ptr<const CurlSession> session) : session_(std::move(session)) {}
// A move leaves the source with a null session_: assign to it or destroy it, but call nothing else
// on it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpLimits limits, std::shared_ptr<TransferWatch> watch)
{
    auto session = CurlSession::create(limits, std::move(watch));
    if (!session)
        return fail(format_text("не поднять сетевой клиент: {}", {session.error()}));
    return HttpClient(std::move(*session));
}

Result<FetchedResponse> HttpClient::fetch(std::string_view address, std::uint64_t size_limit, CacheControl cache,
                                          std::optional<ByteRange> range) const
{
    url::Url current = TRY(check_address(address));
    // Built once and sent again after a redirect, so the range and no-cache reach the final server
    // too.
    const std::vector<std::string> fields = request_fields(cache, range);
    // Counts the redirects already followed. With max_redirects at 5 up to six requests go out; a
    // sixth redirect makes the count 6 and fails before a seventh.
    for (int redirects = 0;; ++redirects) {
        if (redirects > max_redirects)
            return fail("слишком много перенаправлений");
        const std::string href = current.href();
        auto started = Transfer::start(session_, current, fields);
        if (!started)
            return fail(
                format_text("не достучаться до {}: {} for url ({})", {href, started.error().description(), href}));
        std::unique_ptr<Transfer> transfer = std::move(*started);
        const long status = transfer->status();
        if (status >= 300 && status <= 399) {
            const std::optional<std::string> location = transfer->header("Location");
            if (!location || !is_tab_or_visible_ascii(*location))
                return fail("сервер перенаправил без адреса: " + href);
            // A relative Location is resolved against the address that sent it: "z" from /x/y
            // becomes /x/z.
            const std::optional<url::Url> target = url::parse(*location, &current);
            if (!target)
                return fail("непонятный адрес перенаправления: " + *location);
            current = TRY(check_address(target->href()));
            continue;  // the redirect's body is dropped unread with its transfer
        }
        if (status < 200 || status > 299)
            return fail(format_text("сервер ответил {} на {}", {std::to_string(status), href}));
        if (!range) {
            // A length equal to the limit passes, and so does a response that declares none: its
            // body may still turn out longer.
            const std::optional<std::uint64_t> declared = transfer->content_length();
            if (declared && *declared > size_limit)
                return fail("файл больше допустимого: " + href);
        }
        return FetchedResponse {HttpResponse(std::move(transfer)), std::move(current)};
    }
}

Result<HttpResponse> HttpClient::fetch(std::string_view address, std::uint64_t size_limit, CacheControl cache) const
{
    FetchedResponse fetched = TRY(fetch(address, size_limit, cache, std::nullopt));
    return std::move(fetched.response);
}

// A 302 or a 500 counts as reached, since no status is read and no redirect is followed.
Result<void> HttpClient::reach_at(std::string_view address, const std::string& ip) const
{
    const url::Url target = TRY(check_address(address));
    const std::string href = target.href();
    // The response and its connection end here, the body unread.
    const auto started = Transfer::start(session_, target, request_fields(CacheControl::normal, std::nullopt), ip);
    if (!started)
        return fail(
            format_text("не достучаться до {}: {} for url ({})", {href, started.error().description(), href}));
    return {};
}

bool HttpClient::may_fetch_after(std::chrono::nanoseconds wait) const { return session_->may_start_after(wait); }

} // namespace corvane
