/*
 * Checks how minisign text is decoded into its fields, for public keys and for signatures, and
 * which failure each malformed text gives. The key tests start from a key file and vary it; the
 * signature tests assemble the text from parts, of which a row replaces just those it is about.
 * Made-up records are filled with counting bytes, so that each expected field can be cut from the
 * record by its offset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/minisign/minisign_key.h"
#include "platform/minisign/minisign_signature.h"
#include "support/minisign_tool.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using test_support::base64_of;
using test_support::bytes_of_base64;

template <std::size_t N>
std::string text_of(const std::array<std::byte, N>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

// A record whose every byte tells its position, so a field read from the wrong offset shows.
std::string counting_bytes(std::string_view prefix, std::size_t length)
{
    // The prefix keeps its place and the count goes on from it: "Ed" with length 42 gives E, d, 2,
    // 3 and so on up to 41.
    std::string bytes(prefix);
    while (bytes.size() < length)
        bytes.push_back(static_cast<char>(bytes.size()));
    return bytes.substr(0, length);
}

class MinisignPublicKeyTest : public ::testing::Test {
protected:
    const std::string key_file = test_support::read_file(test_support::public_key_file("update"));
    const std::string comment = key_file.substr(0, key_file.find('\n'));
    // The 2 stands for the two line ends: in a 113-byte file with a 55-character comment, 113 - 55
    // - 2 leaves the 56 characters of base64.
    const std::string key_line = key_file.substr(comment.size() + 1, key_file.size() - comment.size() - 2);
};

TEST_F(MinisignPublicKeyTest, ReadsMinisignsKeyFileAndItsVariants)
{
    // minisign names the key id in the comment as a little-endian number in hexadecimal.
    ASSERT_EQ(key_file.size(), 113U);
    // The size checked above fits only an id written with all 16 digits, which this cut relies on.
    const std::string id_hex = comment.substr(comment.size() - 16);
    std::string id_bytes;
    // Takes the digit pairs from the end, so that an id ending in 4FD7 gives the bytes D7 and 4F
    // first.
    for (std::size_t i = 16; i > 0; i -= 2)
        id_bytes.push_back(static_cast<char>(std::stoi(id_hex.substr(i - 2, 2), nullptr, 16)));
    const std::string record = bytes_of_base64(key_line);

    // Line ends may be CRLF, blank space around the whole text and lines after the key are
    // ignored, and the final line end may be absent.
    const std::string texts[] = {
        key_file,
        comment + "X\n" + key_line + "\n",  // the 114-byte form: a 56-character comment
        comment + "\r\n" + key_line + "\r\n",
        "\n  " + key_file + " \n\n",
        key_file + "extra line\nanother\n",
        comment + "\n" + key_line,
    };
    for (const std::string& text : texts) {
        const auto key = decode_minisign_public_key(text);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(text_of(key->key_id), id_bytes) << text;
        // The key follows two algorithm bytes and eight id bytes.
        EXPECT_EQ(text_of(key->key), record.substr(10)) << text;
        EXPECT_TRUE(key->untrusted_comment.starts_with(comment)) << text;
    }
}

TEST_F(MinisignPublicKeyTest, RefusesWhatIsNotAKey)
{
    const std::string comment_line = comment + "\n";
    // Extra lines are accepted, as shown above, so the row ending in "more" is refused for the
    // space after the key. The 41-byte record also encodes to 56 characters, the last being
    // padding, so the length of the text alone does not tell it from a good one.
    const struct {
        std::string text;
        MinisignFailure failure;
    } cases[] = {
        {"", MinisignFailure::invalid_encoding},
        {comment, MinisignFailure::invalid_encoding},
        {comment_line + "\n" + key_line, MinisignFailure::invalid_encoding},  // empty second line
        {comment_line + key_line + " \nmore", MinisignFailure::invalid_encoding},
        {comment_line + key_line.substr(0, 52), MinisignFailure::invalid_encoding},  // 39 bytes
        {comment_line + base64_of(counting_bytes("Ed", 41)), MinisignFailure::invalid_encoding},
        {comment_line + base64_of(counting_bytes("Ed", 43)), MinisignFailure::invalid_encoding},
        {comment_line + base64_of(counting_bytes("Ex", 42)), MinisignFailure::unsupported_algorithm},
        {comment_line + base64_of(counting_bytes("ed", 42)), MinisignFailure::unsupported_algorithm},
        {comment_line + base64_of(counting_bytes("FD", 42)), MinisignFailure::unsupported_algorithm},
    };
    for (const auto& c : cases) {
        const auto key = decode_minisign_public_key(c.text);
        ASSERT_FALSE(key) << c.text;
        EXPECT_EQ(key.error(), c.failure) << c.text;
    }
    EXPECT_TRUE(decode_minisign_public_key(comment_line + base64_of(counting_bytes("ED", 42))));
}

TEST(MinisignFailureText, DescriptionsForTheUser)
{
    EXPECT_EQ(minisign_failure_text(MinisignFailure::invalid_encoding), "Invalid encoding in minisign data");
    EXPECT_EQ(minisign_failure_text(MinisignFailure::unsupported_algorithm),
              "This signature algorithm is not supported by this implementation");
}

// The defaults make a well-formed signature; a row overrides the parts under test.
struct SignatureParts {
    // Two algorithm bytes, eight of key id and 64 of signature.
    std::string record = counting_bytes("ED", 74);
    std::string trusted_line = "trusted comment: build 42";
    std::string global = counting_bytes("", 64);
    std::string line_end = "\n";
    // How many of the four lines text() writes; more than four would read past its array.
    int lines = 4;

    [[nodiscard]] std::string text() const
    {
        const std::string all[] = {"untrusted comment: from the tests", base64_of(record), trusted_line,
                                   base64_of(global)};
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += all[i] + line_end;
        return text;
    }
};

TEST(MinisignSignatureDecode, TakesEachFieldFromItsPlace)
{
    // ED marks a prehashed signature and Ed a legacy one. The trailing space in the last comment
    // must survive, since only the line end is cut off.
    const struct {
        std::string_view name;
        SignatureParts parts;
        bool prehashed;
        std::string_view trusted_comment;
    } cases[] = {
        {"prehashed", {}, true, "build 42"},
        {"legacy", {.record = counting_bytes("Ed", 74)}, false, "build 42"},
        {"crlf", {.line_end = "\r\n"}, true, "build 42"},
        {"empty trusted comment", {.trusted_line = "trusted comment: "}, true, ""},
        {"comment with tab and colon", {.trusted_line = "trusted comment: a:\tb "}, true, "a:\tb "},
    };
    for (const auto& c : cases) {
        const auto signature = decode_minisign_signature(c.parts.text());
        ASSERT_TRUE(signature) << c.name;
        EXPECT_EQ(signature->untrusted_comment, "untrusted comment: from the tests") << c.name;
        EXPECT_EQ(signature->prehashed, c.prehashed) << c.name;
        EXPECT_EQ(text_of(signature->key_id), c.parts.record.substr(2, 8)) << c.name;
        EXPECT_EQ(text_of(signature->signature), c.parts.record.substr(10)) << c.name;
        EXPECT_EQ(signature->trusted_comment, c.trusted_comment) << c.name;
        EXPECT_EQ(text_of(signature->global_signature), c.parts.global) << c.name;
    }
}

TEST(MinisignSignatureDecode, RefusesWhatIsNotASignature)
{
    // The last row has two faults, an unknown algorithm and a missing fourth line, and the form
    // must be reported first. "trusted comment:build 42" lacks the space that belongs to the
    // prefix.
    const struct {
        std::string_view name;
        SignatureParts parts;
        MinisignFailure failure;
    } cases[] = {
        {"three lines", {.lines = 3}, MinisignFailure::invalid_encoding},
        {"one line", {.lines = 1}, MinisignFailure::invalid_encoding},
        {"short record", {.record = counting_bytes("ED", 73)}, MinisignFailure::invalid_encoding},
        {"long record", {.record = counting_bytes("ED", 75)}, MinisignFailure::invalid_encoding},
        {"no trusted prefix", {.trusted_line = "trusted comment:build 42"}, MinisignFailure::invalid_encoding},
        {"untrusted third line", {.trusted_line = "untrusted comment: x"}, MinisignFailure::invalid_encoding},
        {"short global", {.global = counting_bytes("", 63)}, MinisignFailure::invalid_encoding},
        {"unknown algorithm", {.record = counting_bytes("EE", 74)}, MinisignFailure::unsupported_algorithm},
        {"lower-case algorithm", {.record = counting_bytes("ed", 74)}, MinisignFailure::unsupported_algorithm},
        {"form before algorithm", {.record = counting_bytes("EE", 74), .lines = 3},
         MinisignFailure::invalid_encoding},
    };
    for (const auto& c : cases) {
        const auto signature = decode_minisign_signature(c.parts.text());
        ASSERT_FALSE(signature) << c.name;
        EXPECT_EQ(signature.error(), c.failure) << c.name;
    }
}

} // namespace
} // namespace corvane
