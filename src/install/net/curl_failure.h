#pragma once

#include <string_view>

namespace corvane {

// Why the curl layer could not do what it was asked, by kind only. Users get the same words
// for every cause of a kind: the underlying one (name resolution, a refused connection, a
// certificate, a time-out) is deliberately not kept.
struct CurlFailure {
    enum class Kind {
        builder,          // the client could not be set up
        sending_request,  // no response head: connect, proxy, TLS, send or wait failed
    };

    Kind kind;

    // The client's short English description of the kind, as messages quote it.
    [[nodiscard]] constexpr std::string_view description() const
    {
        return kind == Kind::builder ? "builder error" : "error sending request";
    }
};

} // namespace corvane
