#include "install/download/size_probe.h"

#include "install/download/content_range.h"
#include "install/download/download_limits.h"
#include "install/net/http_client.h"

namespace corvane {

std::optional<ProbedSize> probe_size(const HttpClient& client, std::string_view address)
{
    auto fetched = client.fetch(address, installer_size_limit, CacheControl::normal, ByteRange{0, 0});
    if (!fetched || fetched->response.status() != 206)
        return std::nullopt;
    const std::optional<std::string> content_range = fetched->response.header("Content-Range");
    if (!content_range)
        return std::nullopt;
    const std::optional<std::uint64_t> total = content_range_total(*content_range);
    if (!total || *total < 1 || *total > installer_size_limit)
        return std::nullopt;
    return ProbedSize{*total, std::move(fetched->final_address)};
}

} // namespace corvane
