#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

// The URL Standard's host parser: IPv6 literals, opaque hosts of non-special URLs, and
// domains (percent-decoded, converted to ASCII through UTS #46, then IPv4 if they end in a
// number).
namespace corvane::url {

enum class HostSyntax { special, opaque };

// Parses a host text (code points as they stand in the URL). Returns nullopt on failure.
// An empty special host is a failure; an empty opaque host is HostKind::empty.
[[nodiscard]] std::optional<Host> parse_host(std::u32string_view input, HostSyntax syntax);

// The domain to ASCII algorithm with beStrict false: UTS #46 ToASCII with transitional
// processing off, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, then no empty
// result and no forbidden domain code point. `domain` is UTF-8.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

} // namespace corvane::url
