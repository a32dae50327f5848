/*
 * Decodes a four-line signature text into its fields without checking any signature; the key id,
 * algorithm flag and both signatures are left for the verifier to use.
 */
#include "platform/minisign/minisign_signature.h"

#include <algorithm>

#include "platform/minisign/minisign_lines.h"

namespace corvane {

namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

} // namespace

MinisignResult<MinisignSignature> decode_minisign_signature(std::string_view text)
{
    minisign_lines::Lines lines(text);
    const auto comment = lines.next();
    const auto signature_line = lines.next();
    const auto trusted_line = lines.next();
    const auto global_line = lines.next();
    std::array<std::byte, 74> record {};
    MinisignSignature signature;
    // A fourth line implies the three before it, so this one test makes every dereference here
    // valid. The global signature is decoded straight into the result, which is dropped on
    // failure.
    if (!global_line || !minisign_lines::decode_line(*signature_line, record)
        || !trusted_line->starts_with(trusted_prefix)
        || !minisign_lines::decode_line(*global_line, signature.global_signature))
        return std::unexpected(MinisignFailure::invalid_encoding);
    if (record[0] != std::byte{'E'} || (record[1] != std::byte{'d'} && record[1] != std::byte{'D'}))
        return std::unexpected(MinisignFailure::unsupported_algorithm);

    signature.untrusted_comment = *comment;
    signature.prehashed = record[1] == std::byte{'D'};
    // After the 2 algorithm bytes come 8 of id and 64 of signature: 2 + 8 = 10, and 10 + 64 = 74.
    std::copy_n(record.begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(record.begin() + 10, signature.signature.size(), signature.signature.begin());
    signature.trusted_comment = trusted_line->substr(trusted_prefix.size());
    return signature;
}

} // namespace corvane
