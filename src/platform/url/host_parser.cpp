#include "platform/url/host_parser.h"

#include <idn2.h>

#include <memory>

#include "platform/text/utf8.h"
#include "platform/url/code_points.h"
#include "platform/url/ip_address.h"
#include "platform/url/percent_encoding.h"

namespace corvane::url {

namespace {

bool is_forbidden_host_code_point(char32_t c)
{
    switch (c) {
    case 0x00: case U'\t': case U'\n': case U'\r': case U' ': case U'#': case U'/': case U':':
    case U'<': case U'>': case U'?': case U'@': case U'[': case U'\\': case U']': case U'^': case U'|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

// The opaque-host parser.
std::optional<Host> parse_opaque_host(std::u32string_view input)
{
    // 1. If input contains a forbidden host code point, return failure.
    // 3. Return the result of running UTF-8 percent-encode on input using the C0 control
    //    percent-encode set.
    std::string output;
    for (const char32_t c : input) {
        if (is_forbidden_host_code_point(c))
            return std::nullopt;
        append_percent_encoded(output, c, EncodeSet::c0_control);
    }
    if (output.empty())
        return Host{HostKind::empty, {}};
    return Host{HostKind::opaque, std::move(output)};
}

// True when no label of an ASCII domain begins with "xn--" in any case, so that UTS #46
// ToASCII would only lower-case it.
bool needs_only_lower_casing(std::string_view domain)
{
    bool label_start = true;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        if (c >= 0x80)
            return false;
        if (label_start && domain.size() - i >= 4 && (domain[i] | 0x20) == 'x' && (domain[i + 1] | 0x20) == 'n'
            && domain[i + 2] == '-' && domain[i + 3] == '-')
            return false;
        label_start = c == '.';
    }
    return true;
}

struct Idn2Free {
    void operator()(char* text) const { idn2_free(text); }
};

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    if (needs_only_lower_casing(domain)) {
        // For beStrict false, an ASCII domain without "xn--" labels comes out of ToASCII
        // lower-cased and otherwise unchanged.
        result.reserve(domain.size());
        for (const char c : domain)
            result.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
    } else {
        // 1. Let result be the result of running UTS #46's ToASCII with CheckHyphens,
        //    UseSTD3ASCIIRules and VerifyDnsLength false, CheckBidi and CheckJoiners true,
        //    Transitional_Processing false. libidn2 takes C strings: a NUL would end the
        //    name early, and it is a forbidden domain code point anyway.
        if (domain.find('\0') != std::string_view::npos)
            return std::nullopt;
        const std::string terminated(domain);
        char* converted = nullptr;
        const int rc = idn2_to_ascii_8z(terminated.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
        const std::unique_ptr<char, Idn2Free> owner(converted);
        // 2. If result is a failure value, return failure.
        if (rc != IDN2_OK || converted == nullptr)
            return std::nullopt;
        result = converted;
    }
    // 3. If result is the empty string, return failure.
    if (result.empty())
        return std::nullopt;
    // 4. If result contains a forbidden domain code point, return failure.
    for (const char c : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    // 5. Return result.
    return result;
}

std::optional<Host> parse_host(std::u32string_view input, HostSyntax syntax)
{
    // 1. If input starts with U+005B ([): it must end with U+005D (]); return the result of
    //    IPv6 parsing input with its brackets removed.
    if (!input.empty() && input.front() == U'[') {
        if (input.size() < 2 || input.back() != U']')
            return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return Host{HostKind::ipv6, "[" + serialize_ipv6(*address) + "]"};
    }
    // 2. If isOpaque is true, then return the result of opaque-host parsing input.
    if (syntax == HostSyntax::opaque)
        return parse_opaque_host(input);
    // 3. Assert: input is not the empty string.
    if (input.empty())
        return std::nullopt;
    // 4. Let domain be the result of running UTF-8 decode without BOM on the
    //    percent-decoding of input.
    std::string encoded;
    encoded.reserve(input.size());
    for (const char32_t c : input)
        append_utf8(encoded, c);
    std::u32string decoded;
    decode_utf8(percent_decode(encoded), decoded);
    std::string domain;
    domain.reserve(decoded.size());
    for (const char32_t c : decoded)
        append_utf8(domain, c);
    // 5-7. Let asciiDomain be the result of running domain to ASCII with domain and false;
    //      on failure return failure.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return std::nullopt;
    // 8. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
    if (ends_in_a_number(*ascii_domain)) {
        const auto address = parse_ipv4(*ascii_domain);
        if (!address)
            return std::nullopt;
        return Host{HostKind::ipv4, serialize_ipv4(*address)};
    }
    // 9. Return asciiDomain.
    return Host{HostKind::domain, std::move(*ascii_domain)};
}

} // namespace corvane::url
