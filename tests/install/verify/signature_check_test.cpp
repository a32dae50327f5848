/*
 * Signs an installer file with minisign, in some rows alters the signature or the file, and
 * compares what the signature stage answers: accepted, or the exact error text. Table rows hold
 * the alterations as functions on the signature file's text, on its base64, or on the installer
 * once it is signed; an empty function leaves that step out. The fixture runs the stage on a
 * console backed by a temporary file and keeps what was printed. The installer has to be written
 * before it is signed, since signing reads it from disk.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/verify/signature_check.h"
#include "support/minisign_tool.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using test_support::base64_of;
using test_support::bytes_of_base64;
using test_support::SignatureKind;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// A final line feed adds no empty line, so "a\nb" and "a\nb\n" both give two lines. Empty lines in
// the middle are kept, and a carriage return stays part of its line.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The last line gets line_end too, so text without a final line feed gains one.
std::string joined(const std::vector<std::string>& lines, std::string_view line_end = "\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + std::string(line_end);
    return text;
}

// The signature file with part of the record on its second line replaced, from offset on
// (0: the algorithm, 2: the key id).
std::string with_record_bytes(const std::string& signature_file, std::size_t offset, std::string_view bytes)
{
    auto lines = split_lines(signature_file);
    // The second line is base64 of the algorithm (2 bytes), the key id (8 bytes) and the signature
    // itself. at() throws if the text has fewer than two lines.
    std::string record = bytes_of_base64(lines.at(1));
    // Overwrites as many bytes as it puts in, so the record keeps its length and the signature
    // bytes stay as they were made.
    record.replace(offset, bytes.size(), bytes);
    lines.at(1) = base64_of(record);
    return joined(lines);
}

// "Ed" marks a legacy signature over the file itself, "ED" a prehashed one over its BLAKE2b-512
// digest. Only the label changes here, not what was signed.
std::string with_algorithm(const std::string& signature_file, std::string_view algorithm)
{
    return with_record_bytes(signature_file, 0, algorithm);
}

std::string with_key_id(const std::string& signature_file, std::string_view key_id)
{
    return with_record_bytes(signature_file, 2, key_id);
}

// The key id of one of the test key pairs.
std::string key_id_of(std::string_view key_name)
{
    const auto lines = split_lines(test_support::read_file(test_support::public_key_file(key_name)));
    // A public key record starts like a signature record, with two algorithm bytes, so the key id
    // is bytes 2 to 9.
    return bytes_of_base64(lines.at(1)).substr(2, 8);
}

// An installer file, a way to sign it and to run the stage on it, with what the console showed.
class SignatureCheckTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::filesystem::path installer = dir / "corvane-launcher.AppImage";
    std::string console_text;

    void write_installer(std::string_view bytes) { test_support::write_file(installer, bytes); }

    // Returns the stage's error, or success without any value the stage gave. console_text is
    // replaced on each call, so it shows the latest run alone, refused or not.
    Result<> check(std::string_view signature_text)
    {
        std::FILE* out = std::tmpfile();
        Result<> result;
        {
            // The block ends the console's life before its stream is flushed, read back and
            // closed.
            StatusConsole console(out);
            if (auto checked = SignatureCheck::run(console, signature_text, installer); !checked)
                result = std::unexpected(std::move(checked.error()));
        }
        std::fflush(out);
        std::rewind(out);
        console_text.clear();
        char buffer[256];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, out))
            console_text.append(buffer, got);
        std::fclose(out);
        return result;
    }

    // Turns both outcomes into one string, so a row needs a single comparison and a failure prints
    // the error received.
    std::string message_of(std::string_view signature_text)
    {
        const Result<> result = check(signature_text);
        return result ? "accepted" : result.error().message;
    }
};

// Bytes that look like a file of some size, not all alike.
std::string sample_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        // The unsigned state wraps at 32 bits. From 12345 the first step gives 3554416254, whose
        // top eight bits make the first byte 211. The start is fixed, so equal sizes give equal
        // bytes.
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The sizes cover an empty file, one byte less than a 64-byte digest, and 2097169 bytes, which is
// two whole MiB and 17 bytes more. The other rows vary the text around a signature that stays
// valid.
TEST_F(SignatureCheckTest, AcceptsGoodSignaturesInEveryAllowedForm)
{
    const struct {
        std::string_view name;
        std::size_t file_size;
        SignatureKind kind;
        std::function<std::string(const std::string&)> signature_file;  // from minisign's text
        std::function<std::string(const std::string&)> signature_text;  // from its base64
    } cases[] = {
        {"prehashed", 300'000, SignatureKind::prehashed, {}, {}},
        {"legacy", 300'000, SignatureKind::legacy, {}, {}},
        {"prehashed, more than one read piece", (1 << 20) * 2 + 17, SignatureKind::prehashed, {}, {}},
        {"prehashed, empty file", 0, SignatureKind::prehashed, {}, {}},
        {"legacy, empty file", 0, SignatureKind::legacy, {}, {}},
        {"legacy, 63-byte file", 63, SignatureKind::legacy, {}, {}},
        {"white space around the base64", 1000, SignatureKind::prehashed, {},
         [](const std::string& b64) { return " \t\r\n" + b64 + "\r\n\n  "; }},
        {"CRLF lines", 1000, SignatureKind::prehashed,
         [](const std::string& file) { return joined(split_lines(file), "\r\n"); }, {}},
        {"extra lines after the fourth", 1000, SignatureKind::legacy,
         [](const std::string& file) { return file + "fifth line\n\nuntrusted comment: sixth\n"; }, {}},
        {"no final line feed", 1000, SignatureKind::prehashed,
         [](const std::string& file) { return file.substr(0, file.size() - 1); }, {}},
    };
    for (const auto& c : cases) {
        write_installer(sample_bytes(c.file_size));
        std::string file = test_support::minisign_sign(installer, c.kind);
        if (c.signature_file)
            file = c.signature_file(file);
        // The file's text is altered before this encoding and the base64 after it, so the two
        // functions reach different layers of the input.
        std::string text = base64_of(file);
        if (c.signature_text)
            text = c.signature_text(text);
        EXPECT_EQ(message_of(text), "accepted") << c.name;
        EXPECT_EQ(console_text, "Проверяем подпись…\n") << c.name;
    }
}

// The rows go from the outer layer inwards: base64, UTF-8, the minisign format, then the
// signature, where one text serves for each kind of mismatch. Offsets in the messages count from
// 0: "untrusted" has 9 letters, so the raw signature file fails at the space (symbol 32) at offset
// 9, and "untrusted comment: " has 19 characters, so the byte FF stands at index 19.
TEST_F(SignatureCheckTest, RefusesBadSignaturesWithTheirTexts)
{
    const std::string file_bytes = sample_bytes(5000);
    const struct {
        std::string_view name;
        SignatureKind kind;
        std::string_view key;
        std::function<std::string(const std::string&)> signature_file;
        std::function<std::string(const std::string&)> signature_text;
        std::function<void(const std::filesystem::path&)> after_signing;
        std::string_view message;
    } cases[] = {
        {"line break inside the base64", SignatureKind::prehashed, "update", {},
         [](const std::string& b64) { return b64.substr(0, 20) + "\n" + b64.substr(20); }, {},
         "не разобрать base64: Invalid symbol 10, offset 20."},
        {"the signature file instead of its base64", SignatureKind::prehashed, "update", {},
         [](const std::string& b64) { return bytes_of_base64(b64); }, {},
         "не разобрать base64: Invalid symbol 32, offset 9."},
        {"base64 with its padding cut", SignatureKind::prehashed, "update",
         [](const std::string& file) { return file + "x"; },  // makes the base64 end in "="
         [](const std::string& b64) { return b64.substr(0, b64.size() - 1); }, {},
         "не разобрать base64: Invalid padding"},
        {"base64 of bytes that are not UTF-8", SignatureKind::prehashed, "update", {},
         [](const std::string&) { return base64_of("untrusted comment: \xFF\n"); }, {},
         "invalid utf-8 sequence of 1 bytes from index 19"},
        {"three lines", SignatureKind::prehashed, "update",
         [](const std::string& file) {
             auto lines = split_lines(file);
             // Drops the fourth line, the signature that covers the trusted comment.
             lines.resize(3);
             return joined(lines);
         },
         {}, {}, "подпись установщика не разобрана: Invalid encoding in minisign data"},
        {"unknown algorithm", SignatureKind::prehashed, "update",
         [](const std::string& file) { return with_algorithm(file, "EX"); }, {}, {},
         "подпись установщика не разобрана: This signature algorithm is not supported by this implementation"},
        {"another key", SignatureKind::prehashed, "other", {}, {}, {}, "подпись установщика не сошлась"},
        {"another key, legacy", SignatureKind::legacy, "other", {}, {}, {}, "подпись установщика не сошлась"},
        {"another key under our key id", SignatureKind::prehashed, "other",
         [](const std::string& file) { return with_key_id(file, key_id_of("update")); }, {}, {},
         "подпись установщика не сошлась"},
        {"our signature under another key id", SignatureKind::prehashed, "update",
         [](const std::string& file) { return with_key_id(file, key_id_of("other")); }, {}, {},
         "подпись установщика не сошлась"},
        {"edited trusted comment", SignatureKind::prehashed, "update",
         [](const std::string& file) {
             auto lines = split_lines(file);
             // The third line is the trusted comment. The file's own signature still holds after
             // this edit; the one on the fourth line, which covers the comment, does not.
             lines.at(2) += " version:99";
             return joined(lines);
         },
         {}, {}, "подпись установщика не сошлась"},
        {"prehashed signature relabelled legacy", SignatureKind::prehashed, "update",
         [](const std::string& file) { return with_algorithm(file, "Ed"); }, {}, {},
         "подпись установщика не сошлась"},
        {"legacy signature relabelled prehashed", SignatureKind::legacy, "update",
         [](const std::string& file) { return with_algorithm(file, "ED"); }, {}, {},
         "подпись установщика не сошлась"},
        {"truncated file, prehashed", SignatureKind::prehashed, "update", {}, {},
         [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 4096); },
         "подпись установщика не сошлась"},
        {"truncated file, legacy", SignatureKind::legacy, "update", {}, {},
         [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 4999); },
         "подпись установщика не сошлась"},
        {"one byte changed, legacy", SignatureKind::legacy, "update", {}, {},
         [&](const std::filesystem::path& path) {
             std::string changed = file_bytes;
             // Flips one bit in the middle and keeps the size at 5000, so the contents alone can
             // give the change away.
             changed[2500] ^= 1;
             test_support::write_file(path, changed);
         },
         "подпись установщика не сошлась"},
    };
    for (const auto& c : cases) {
        // Written anew for each row, because some rows cut or change the installer after signing.
        write_installer(file_bytes);
        std::string file = test_support::minisign_sign(installer, c.kind, c.key);
        if (c.signature_file)
            file = c.signature_file(file);
        std::string text = base64_of(file);
        if (c.signature_text)
            text = c.signature_text(text);
        // Runs only once the signature is made; a change before that would be signed along with
        // the file.
        if (c.after_signing)
            c.after_signing(installer);
        EXPECT_EQ(message_of(text), c.message) << c.name;
        EXPECT_EQ(console_text, "Проверяем подпись…\n") << c.name;
    }
}

// A prehashed signature signs the 64-byte digest exactly as a legacy one would sign a 64-byte
// file; relabelled "Ed", it must not pass for that file.
TEST_F(SignatureCheckTest, PrehashedSignatureDoesNotPassAsLegacyOfTheDigest)
{
    write_installer(sample_bytes(10'000));
    const std::string file = test_support::minisign_sign(installer, SignatureKind::prehashed);

    const std::string bytes = test_support::read_file(installer);
    unsigned char digest[64];
    unsigned int length = 0;
    // Digests the same bytes that were signed. The assertion stops the test if this fails, as the
    // array would then hold no digest to write.
    ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr), 1);
    // The installer is now the 64 raw digest bytes, the very message the prehashed signature was
    // made over. In the table above the relabelled signature faces the full file instead, which
    // differs from that message anyway.
    write_installer(std::string_view(reinterpret_cast<const char*>(digest), length));

    EXPECT_EQ(message_of(base64_of(with_algorithm(file, "Ed"))), "подпись установщика не сошлась");
}

// The signature is made while the file still exists, so both failures come from the file and not
// from the signature text. The status line is expected even then, so it is printed before the file
// is opened.
TEST_F(SignatureCheckTest, FileThatCannotBeOpenedOrRead)
{
    write_installer("x");
    const std::string text = base64_of(test_support::minisign_sign(installer, SignatureKind::prehashed));

    std::filesystem::remove(installer);
    EXPECT_EQ(message_of(text), "не открыть скачанный установщик: No such file or directory (os error 2)");
    EXPECT_EQ(console_text, "Проверяем подпись…\n");

    // A folder opens for reading, but reading it fails: the system error text alone.
    std::filesystem::create_directory(installer);
    EXPECT_EQ(message_of(text), "Is a directory (os error 21)");
    EXPECT_EQ(console_text, "Проверяем подпись…\n");
}

// Calls the opening function directly, without a signature. The link row points at a regular file
// that does exist, so the refusal is due to the link itself; error 40 is what open gives for a
// link under O_NOFOLLOW.
TEST(SignatureCheck, OpensTheInstallerFileForReadingWithoutFollowingALink)
{
    TempDir work;
    const fs::path installer = work / "corvane-launcher.AppImage";
    const fs::path other = work / "other";
    write_file(other, "some other file");
    const struct {
        const char* name;
        void (*arrange)(const fs::path& installer, const fs::path& other);
        std::string message;  // empty: opened
    } cases[] = {
        {"a regular file", [](const fs::path& at, const fs::path&) { write_file(at, "downloaded"); }, ""},
        {"nothing there", [](const fs::path&, const fs::path&) {},
         "не открыть скачанный установщик: No such file or directory (os error 2)"},
        {"a link to another file", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); },
         "не открыть скачанный установщик: Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Removes a link and not its target, so "other" survives, and does nothing when the path
        // is empty, as in the first row.
        fs::remove(installer);
        row.arrange(installer, other);
        const auto opened = open_downloaded_installer(installer);
        if (row.message.empty()) {
            ASSERT_TRUE(opened) << opened.error().message;
            char first[10];
            EXPECT_EQ(::read(opened->get(), first, sizeof first), 10);
            // "downloaded" is exactly 10 bytes and the buffer has no closing zero, so the length
            // is passed along.
            EXPECT_EQ(std::string(first, sizeof first), "downloaded");
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message, row.message);
        }
    }
}

} // namespace
} // namespace corvane
