/*
 * Produces signatures by running the minisign program on the build's test keys, and converts
 * base64 through libcrypto. Signing passes through a temporary file next to the signed one, so
 * that folder must be writable. A failed signing or decoding throws instead of returning a partial
 * result.
 */
#include "support/minisign_tool.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include "support/child_run.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace corvane::test_support {

std::filesystem::path public_key_file(std::string_view name)
{
    return std::filesystem::path(test_paths::keys) / (std::string(name) + ".pub");
}

std::string minisign_sign(const std::filesystem::path& file, SignatureKind kind, std::string_view key_name,
                          std::optional<std::string> trusted_comment)
{
    // The suffix is appended to the whole name: "a.bin" gives "a.bin.minisig". A file of that name
    // does not outlive the call.
    const std::filesystem::path signature_file = file.string() + ".minisig";
    ChildOptions options;
    options.argv = {"/usr/bin/minisign", "-S", "-s",
                    (std::filesystem::path(test_paths::keys) / (std::string(key_name) + ".key")).string(),
                    "-m", file.string(), "-x", signature_file.string()};
    if (kind == SignatureKind::legacy)
        options.argv.push_back("-l");
    if (trusted_comment) {
        options.argv.push_back("-t");
        options.argv.push_back(*trusted_comment);
    }
    const ChildResult result = run_child(options);
    if (result.exit_code() != 0)
        throw std::runtime_error("minisign -S failed: " + result.err);
    // Read before the removal below, since only the text is returned.
    std::string text = read_file(signature_file);
    std::filesystem::remove(signature_file);
    return text;
}

std::string base64_of(std::string_view bytes)
{
    // Four characters for each started group of three bytes, plus the terminating NUL that
    // EVP_EncodeBlock writes: 5 bytes need 4 * (7 / 3) + 1 = 9.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length));
}

std::string bytes_of_base64(std::string_view text)
{
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0)
        throw std::runtime_error("not base64: " + std::string(text));
    // EVP_DecodeBlock counts padding as zero bytes.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // For "TWE=" the decoder reports 3 bytes; taking off 1 for the padding leaves the two bytes
    // "Ma".
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length) - padding);
}

} // namespace corvane::test_support
