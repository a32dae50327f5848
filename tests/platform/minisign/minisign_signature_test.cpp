/*
 * Checks the decoding of a minisign signature, a text of four lines: untrusted comment, base64
 * record, trusted comment and base64 global signature. Each row starts from a well-formed set of
 * parts and replaces at most two, then text() joins them. Accepted texts are compared field by
 * field against the parts, refused ones by the kind of failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/minisign/minisign_signature.h"
#include "support/minisign_tool.h"
#include "support/record_bytes.h"

namespace corvane {
namespace {

using test_support::base64_of;
using test_support::counting_bytes;
using test_support::text_of;

struct SignatureParts {
    // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature, the offsets that the checks below
    // cut at.
    std::string record = counting_bytes("ED", 74);
    std::string trusted_line = "trusted comment: build 42";
    std::string global = counting_bytes("", 64);
    std::string line_end = "\n";
    // Lines after this count are left out; it must stay within 0 to 4, the size of the array in
    // text().
    int lines = 4;

    [[nodiscard]] std::string text() const
    {
        // The records are encoded only here, so a row can give a record of wrong length and still
        // get valid base64.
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
    // Only the capital D sets prehashed. In the last row the colon, tab and trailing space belong
    // to the comment, so just the fixed prefix and the line end may be removed.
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
    // Lengths one below and one above 74 bracket the record size. The last row is wrong in form
    // and in algorithm, and expects the form to be reported.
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
