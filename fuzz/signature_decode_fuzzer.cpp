// The signature text of a build on its way to the verifier: decode_base64_text, then the
// minisign signature decoder, and the public-key decoder beside it. Each decoder also gets the
// raw input, so that the fuzzer reaches the line and record checks without first having to
// find valid base64.
//
// Base64: a decoded text is UTF-8 and is the only reading of the input, which is its
// canonical encoding between white space; a refusal names a symbol that stands at the offset
// it gives. Minisign: what is decoded reads back the same from a file written of its fields,
// and no decoded signature verifies under the update key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/build_settings.h"
#include "fuzz_check.h"
#include "install/verify/base64_text.h"
#include "platform/minisign/minisign_key.h"
#include "platform/minisign/minisign_signature.h"
#include "platform/minisign/minisign_verify.h"

namespace {

using corvane::fuzz::require;

template <std::size_t N>
std::string_view text_of(const std::array<std::byte, N>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

// "Invalid symbol 33, offset 2." and "Invalid last symbol 66, offset 1.": the byte of the
// trimmed text at that offset.
void check_symbol_position(std::string_view input, std::string_view description)
{
    constexpr std::string_view forms[] = {"Invalid symbol ", "Invalid last symbol "};
    for (const std::string_view form : forms) {
        if (!description.starts_with(form))
            continue;
        std::string_view rest = description.substr(form.size());
        const auto symbol = corvane::fuzz::leading_number(rest);
        require(symbol.digits > 0 && symbol.value < 256);
        rest.remove_prefix(symbol.digits);
        require(rest.starts_with(", offset "));
        rest.remove_prefix(9);
        const auto offset = corvane::fuzz::leading_number(rest);
        require(offset.digits > 0 && rest.substr(offset.digits) == ".");
        const std::string_view trimmed = corvane::fuzz::trim_white_space(input);
        require(offset.value < trimmed.size());
        require(static_cast<unsigned char>(trimmed[offset.value]) == symbol.value);
        return;
    }
    require(description.starts_with("Invalid input length: ") || description == "Invalid padding");
}

void check_base64_text(std::string_view input)
{
    const auto decoded = corvane::decode_base64_text(input);
    if (!decoded) {
        const std::string& message = decoded.error().message;
        require(corvane::fuzz::is_utf8(message));
        constexpr std::string_view base64_fault = "не разобрать base64: ";
        if (message.starts_with(base64_fault))
            check_symbol_position(input, std::string_view(message).substr(base64_fault.size()));
        else
            require(message.starts_with("invalid utf-8 sequence of ")
                    || message.starts_with("incomplete utf-8 byte sequence from index "));
        return;
    }
    require(corvane::fuzz::is_utf8(*decoded));
    require(corvane::fuzz::trim_white_space(input) == corvane::fuzz::base64_of(*decoded));
}

const corvane::MinisignPublicKey& update_key()
{
    static const std::optional<corvane::MinisignPublicKey> key = [] {
        const auto text = corvane::decode_base64_text(corvane::build_settings::update_key_base64);
        require(text.has_value());
        const auto decoded = corvane::decode_minisign_public_key(*text);
        require(decoded.has_value());
        return std::optional(*decoded);
    }();
    return *key;
}

void check_public_key(std::string_view text)
{
    const auto key = corvane::decode_minisign_public_key(text);
    if (!key)
        return;
    const std::string& comment = key->untrusted_comment;
    require(comment.find('\n') == std::string::npos && corvane::fuzz::leading_white_space(comment) == 0);
    // CRLF line ends keep a carriage return at the end of the comment as it is.
    for (const std::string_view algorithm : {"Ed", "ED"}) {
        const std::string record = std::string(algorithm) + std::string(text_of(key->key_id)) + std::string(text_of(key->key));
        const auto again = corvane::decode_minisign_public_key(comment + "\r\n" + corvane::fuzz::base64_of(record) + "\r\n");
        require(again && again->untrusted_comment == comment && again->key_id == key->key_id && again->key == key->key);
    }
}

void check_signature(std::string_view text)
{
    const auto signature = corvane::decode_minisign_signature(text);
    if (!signature)
        return;
    const std::string& comment = signature->untrusted_comment;
    const std::string& trusted = signature->trusted_comment;
    require(comment.find('\n') == std::string::npos && corvane::fuzz::leading_white_space(comment) == 0);
    require(trusted.find('\n') == std::string::npos);

    const std::string record = std::string(signature->prehashed ? "ED" : "Ed") + std::string(text_of(signature->key_id))
                             + std::string(text_of(signature->signature));
    const std::string file = comment + "\r\n" + corvane::fuzz::base64_of(record) + "\r\ntrusted comment: " + trusted
                           + "\r\n" + corvane::fuzz::base64_of(std::string(text_of(signature->global_signature)))
                           + "\r\n";
    const auto again = corvane::decode_minisign_signature(file);
    require(again && again->untrusted_comment == comment && again->prehashed == signature->prehashed
            && again->key_id == signature->key_id && again->signature == signature->signature
            && again->trusted_comment == trusted && again->global_signature == signature->global_signature);

    // Nobody here holds the update key's secret half, so nothing the fuzzer writes verifies.
    require(!corvane::verify_minisign(update_key(), *signature, std::as_bytes(std::span(text))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_base64_text(input);
    check_public_key(input);
    check_signature(input);
    if (const auto decoded = corvane::decode_base64_text(input)) {
        check_public_key(*decoded);
        check_signature(*decoded);
    }
    return 0;
}
