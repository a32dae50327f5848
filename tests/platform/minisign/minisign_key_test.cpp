/*
 * Checks the decoding of minisign public keys and the text form of key ids. A key file and small
 * variants of it must give the id and key that are cut from its own comment and base64 record;
 * texts with a wrong shape, length or algorithm must give the matching failure. The id text is
 * also checked against ids made by hand, because leading zeros are dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/minisign/minisign_key.h"
#include "support/minisign_tool.h"
#include "support/record_bytes.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using test_support::base64_of;
using test_support::bytes_of_base64;
using test_support::counting_bytes;
using test_support::text_of;

class MinisignPublicKeyTest : public ::testing::Test {
protected:
    const std::string key_file = test_support::read_file(test_support::public_key_file("update"));
    const std::string comment = key_file.substr(0, key_file.find('\n'));
    // Subtracts the comment and both line ends, and so relies on a key file of exactly two lines
    // that ends in a newline.
    const std::string key_line = key_file.substr(comment.size() + 1, key_file.size() - comment.size() - 2);
};

TEST_F(MinisignPublicKeyTest, ReadsMinisignsKeyFileAndItsVariants)
{
    // minisign names the key id in the comment as a little-endian number in hexadecimal.
    ASSERT_EQ(key_file.size(), 113U);
    const std::string id_hex = comment.substr(comment.size() - 16);
    std::string id_bytes;
    // The comment shows the highest byte first while the record stores the lowest first, so the
    // digit pairs are read from the end.
    for (std::size_t i = 16; i > 0; i -= 2)
        id_bytes.push_back(static_cast<char>(std::stoi(id_hex.substr(i - 2, 2), nullptr, 16)));
    const std::string record = bytes_of_base64(key_line);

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
        EXPECT_EQ(text_of(key->key), record.substr(10)) << text;
        EXPECT_TRUE(key->untrusted_comment.starts_with(comment)) << text;
    }
}

TEST_F(MinisignPublicKeyTest, KeyIdShowsAsMinisignShowsIt)
{
    const auto key = decode_minisign_public_key(key_file);
    ASSERT_TRUE(key);
    // The comment ends in the id as minisign wrote it.
    EXPECT_EQ("untrusted comment: minisign public key " + minisign_key_id_text(key->key_id), comment);

    const auto id = [](std::initializer_list<unsigned> bytes) {
        // Starts as zeros and has eight places, which a longer list would overrun.
        MinisignKeyId made {};
        std::transform(bytes.begin(), bytes.end(), made.begin(), [](unsigned b) { return std::byte(b); });
        return made;
    };
    // Bytes are read as a little-endian number and printed without leading zeros: a first byte
    // 0x0A alone is 10, so "A"; a last byte 0x01 is 16 to the power 14, so a 1 and fourteen zeros;
    // zero itself still gives one digit.
    EXPECT_EQ(minisign_key_id_text(id({0xD7, 0x4F, 0x25, 0xB2, 0xD6, 0x3E, 0x66, 0xFD})), "FD663ED6B2254FD7");
    EXPECT_EQ(minisign_key_id_text(id({0x0A, 0, 0, 0, 0, 0, 0, 0})), "A");
    EXPECT_EQ(minisign_key_id_text(id({0, 0, 0, 0, 0, 0, 0, 0x01})), "100000000000000");
    EXPECT_EQ(minisign_key_id_text(id({0, 0, 0, 0, 0, 0, 0, 0})), "0");
}

TEST_F(MinisignPublicKeyTest, RefusesWhatIsNotAKey)
{
    const std::string comment_line = comment + "\n";
    // The rows of 41 and 43 bytes carry a good algorithm, so only their length is at fault; those
    // of 42 bytes have the right length and differ only in the algorithm.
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

} // namespace
} // namespace corvane
