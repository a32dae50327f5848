#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Signatures for the tests come from the real minisign tool, never from our own code; base64
// in the tests goes through libcrypto's encoder, not through the decoder under test.
namespace corvane::test_support {

enum class SignatureKind { prehashed, legacy };

// The test key pairs in the build's keys folder: "update" (the test build's update key) and
// "other".
[[nodiscard]] std::filesystem::path public_key_file(std::string_view name);

// Signs the file with `minisign -S` and returns the signature file's text. Without a trusted
// comment, minisign writes its own (time stamp and file name).
[[nodiscard]] std::string minisign_sign(const std::filesystem::path& file, SignatureKind kind,
                                        std::string_view key_name = "update",
                                        std::optional<std::string> trusted_comment = std::nullopt);

// Standard base64 on one line, with padding.
[[nodiscard]] std::string base64_of(std::string_view bytes);

// The bytes of canonical base64 text (no check beyond libcrypto's own).
[[nodiscard]] std::string bytes_of_base64(std::string_view text);

} // namespace corvane::test_support
