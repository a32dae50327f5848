#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace corvane {

struct HostLookupFailure {
    enum class Kind {
        timed_out,  // the resolver had not answered by the deadline
        failed,     // it answered with an error, or with no address
    };

    Kind kind;
    std::string description;  // the resolver's own words (gai_strerror), for `failed`
};

// The addresses `host` resolves to for TCP, as the system's resolver gives them (getaddrinfo,
// as libcurl asks it), each once in the resolver's order, as numeric text ("192.0.2.1",
// "2001:db8::1"). Waits until `deadline` at the latest: a lookup still running then is left
// to end on a thread of its own, which it has from the start, and the wait fails.
[[nodiscard]] std::expected<std::vector<std::string>, HostLookupFailure> host_addresses(
    std::string host, std::chrono::steady_clock::time_point deadline);

} // namespace corvane
