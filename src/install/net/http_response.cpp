/*
 * Passes each query and body read to the owned Transfer and returns its answer unchanged.
 */
#include "install/net/http_response.h"

#include "install/net/transfer.h"

namespace corvane {

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defined here because destroying a Transfer needs its full type, which the header only declares.
// A moved-from response has none, so it must not be queried.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const { return transfer_->status(); }

std::optional<std::string> HttpResponse::header(std::string_view name) const { return transfer_->header(name); }

std::optional<std::uint64_t> HttpResponse::content_length() const { return transfer_->content_length(); }

std::expected<std::size_t, BodyReadError> HttpResponse::read(std::span<std::byte> buffer)
{
    return transfer_->read(buffer);
}

} // namespace corvane
