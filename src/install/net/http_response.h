#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "install/net/http_types.h"

namespace corvane {

class Transfer;

// One response whose head has arrived and whose body has not been read yet. It owns the
// transfer: dropping it closes the connection unless the body was read to its end, in which
// case the connection goes back to the pool of the thread that fetched it. Read and dropped
// on that thread only (see HttpClient).
class HttpResponse {
public:
    explicit HttpResponse(std::unique_ptr<Transfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    [[nodiscard]] long status() const;
    // The value of the first header field of that name (compared without regard to ASCII
    // case), without the white space around it, otherwise as its bytes arrived.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // The body length the response declares (Content-Length), if any.
    [[nodiscard]] std::optional<std::uint64_t> content_length() const;

    // Reads the next bytes of the body into `buffer`, waiting at most the client's request
    // limit for them to arrive, and not past its deadline. Returns how many were read; 0
    // means the body has ended, which includes a body that the server ended cleanly before
    // its declared length (callers that care count the bytes), and an empty buffer, which
    // reads nothing. After a failure every later read fails the same way.
    [[nodiscard]] std::expected<std::size_t, BodyReadError> read(std::span<std::byte> buffer);

private:
    std::unique_ptr<Transfer> transfer_;
};

} // namespace corvane
