/*
 * Checks BLAKE2b-512 at two levels. The first test hashes in this process with each implementation
 * named outright and compares known digests, feeding the long input whole and in pieces. The
 * second writes the same long input to a file and runs a driver program with one library broken
 * through an environment variable, then reads from its output which library was chosen and what
 * digest came out.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/minisign/blake2b.h"
#include "support/child_run.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

std::string hex_of(const Blake2b512Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::byte b : digest) {
        // The high half goes first, so byte 0xba becomes "ba" and each byte gives two digits,
        // leading zero included.
        hex.push_back(digits[std::to_integer<unsigned>(b) >> 4]);
        hex.push_back(digits[std::to_integer<unsigned>(b) & 15]);
    }
    return hex;
}

// Not a multiple of BLAKE2b's 128-byte block, and every byte depends on its position.
std::vector<std::byte> long_input()
{
    // 1,000,003 bytes are 7812 full blocks and 67 bytes, so the last block is a partial one.
    std::vector<std::byte> bytes(1'000'003);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::byte>((i * 131 + 7) % 251);
    return bytes;
}

// The digest of `bytes` fed in pieces of the given sizes, repeated until all is given.
std::string digest_in_pieces(Blake2bCode code, std::span<const std::byte> bytes, std::vector<std::size_t> sizes)
{
    Blake2b512 hash(code);
    // Empty input skips the loop, so finish() is then called with no update at all. `sizes` must
    // not be empty, and a list of zeros would never advance.
    for (std::size_t at = 0, turn = 0; at < bytes.size(); ++turn) {
        // The last piece is cut to what is left: the seven uneven sizes add up to 328,070, so
        // after three turns and the sizes 1, 127, 128 and 129 only 15,408 bytes remain for the
        // 65,536 piece.
        const std::size_t size = std::min(sizes[turn % sizes.size()], bytes.size() - at);
        hash.update(bytes.subspan(at, size));
        at += size;
    }
    const auto digest = hash.finish();
    return digest ? hex_of(*digest) : "failed";
}

TEST(Blake2b512, BothImplementationsGiveTheStandardDigests)
{
    const std::vector<std::byte> long_bytes = long_input();
    const std::string_view abc = "abc";
    const struct {
        const char* what;
        std::span<const std::byte> bytes;
        // The uneven sizes fill a block in two steps (1 and 127), give exactly one (128) and run
        // one byte over (129), which is where buffering between updates can go wrong.
        std::vector<std::size_t> pieces;
        const char* digest;
    } cases[] = {
        {"nothing", {}, {1},
         "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
        {"abc (RFC 7693)", std::as_bytes(std::span(abc)), {3},
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
        {"a million bytes at once", long_bytes, {long_bytes.size()},
         "3f71861bdb3a751fdf4e2b2a07aadf22ff7116d9a05424b1b7eed4b65bdc9775d56b64bf185e2383608b1c1d94b5a2dad53108382d600f02215f03414c35fb8b"},
        {"a million bytes in uneven pieces", long_bytes, {1, 127, 128, 129, 65536, 262144, 5},
         "3f71861bdb3a751fdf4e2b2a07aadf22ff7116d9a05424b1b7eed4b65bdc9775d56b64bf185e2383608b1c1d94b5a2dad53108382d600f02215f03414c35fb8b"},
    };
    for (const Blake2bCode code : {Blake2bCode::libcrypto, Blake2bCode::libsodium}) {
        for (const auto& c : cases)
            EXPECT_EQ(digest_in_pieces(code, c.bytes, c.pieces), c.digest)
                << c.what << (code == Blake2bCode::libsodium ? ", libsodium" : ", libcrypto");
    }
}

// Whichever library fails, the hash the check takes is the standard one: a library that cannot
// start, or that gives a wrong digest, loses the choice however fast it is.
TEST(Blake2b512, TheChosenImplementationGivesTheStandardDigestWhicheverLibraryFails)
{
    const std::vector<std::byte> long_bytes = long_input();
    test_support::TempDir folder;
    const std::filesystem::path file = folder / "input";
    test_support::write_file(file, std::string_view(reinterpret_cast<const char*>(long_bytes.data()), long_bytes.size()));
    const std::string standard =
        "3f71861bdb3a751fdf4e2b2a07aadf22ff7116d9a05424b1b7eed4b65bdc9775d56b64bf185e2383608b1c1d94b5a2dad53108382d600f02215f03414c35fb8b";
    const struct {
        const char* broken;  // CORVANE_BREAK_BLAKE2B, see blake2b_driver.cpp
        const char* chosen;  // nullptr: either
    } cases[] = {
        {"", nullptr},
        {"libcrypto-start", "libsodium"},
        {"libcrypto-digest", "libsodium"},
        {"libsodium-start", "libcrypto"},
        {"libsodium-digest", "libcrypto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.broken == '\0' ? "both work" : c.broken);
        test_support::ChildOptions options;
        options.argv = {BLAKE2B_DRIVER, file.string()};
        options.env["CORVANE_BREAK_BLAKE2B"] = c.broken;
        const test_support::ChildResult result = test_support::run_child(options);
        EXPECT_EQ(result.exit_code(), 0) << result.err;
        const std::string chosen = result.out.substr(0, result.out.find(' '));
        // With both libraries working either name is accepted; the digest below is checked in
        // every row.
        if (c.chosen != nullptr) {
            EXPECT_EQ(chosen, c.chosen);
        }
        EXPECT_EQ(result.out, chosen + " " + standard + "\n");
    }
}

} // namespace
} // namespace corvane
