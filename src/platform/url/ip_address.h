#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IPv4 and IPv6 address parsers and serializers of the URL Standard.
namespace corvane::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// True when the last label of an ASCII domain (ignoring one trailing empty label) is all
// decimal digits or a "0x" hex number: such a host must then parse as IPv4 or fail.
[[nodiscard]] bool ends_in_a_number(std::string_view ascii_domain);

// Parses the IPv4 forms: one to four dot-separated numbers, each decimal, octal ("0" prefix)
// or hex ("0x" prefix), the last one filling the remaining bytes.
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view ascii_domain);
// Dotted decimal.
[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);

// Parses the text between the brackets: eight pieces, "::" compression, an embedded
// dotted IPv4 tail.
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::u32string_view input);
// Lower-case hex with the first longest run of two or more zero pieces compressed; no
// brackets.
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

} // namespace corvane::url
