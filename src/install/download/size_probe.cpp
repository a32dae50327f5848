/*
 * Asks for a single byte and reads the file's total size out of the answer's headers, giving
 * either the size with the final address or the first check that failed.
 */
#include "install/download/size_probe.h"

#include <optional>
#include <string>

#include "install/download/content_range.h"
#include "install/download/download_numbers.h"
#include "install/net/http_client.h"

namespace corvane {

namespace {

std::unexpected<SizeProbeMiss> miss(SizeProbeMiss::Reason reason, std::string detail = {})
{
    return std::unexpected(SizeProbeMiss {reason, std::move(detail)});
}

} // namespace

SizeProbe probe_size(const HttpClient& client, std::string_view address)
{
    auto fetched = client.fetch(address, installer_size_limit, CacheControl::normal, ByteRange{0, 0});
    if (!fetched)
        return miss(SizeProbeMiss::Reason::fetch_failed, std::move(fetched.error().message));
    // A server that ignores the range typically answers 200 with the whole file, which ends the
    // probe here before any header is looked at.
    if (const long status = fetched->response.status(); status != 206)
        return miss(SizeProbeMiss::Reason::not_partial, std::to_string(status));
    std::optional<std::string> content_range = fetched->response.header("Content-Range");
    if (!content_range)
        return miss(SizeProbeMiss::Reason::no_content_range);
    const std::optional<std::uint64_t> total = content_range_total(*content_range);
    if (!total)
        return miss(SizeProbeMiss::Reason::no_usable_total, std::move(*content_range));
    // Both bounds are inclusive: a total equal to installer_size_limit passes, 0 does not.
    if (*total < 1 || *total > installer_size_limit)
        return miss(SizeProbeMiss::Reason::total_out_of_range, std::to_string(*total));
    return ProbedSize{*total, std::move(fetched->final_address)};
}

} // namespace corvane
