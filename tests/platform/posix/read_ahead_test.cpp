/*
 * Drives ReadAhead over temporary files and a directory, pulling pieces with next() until an empty
 * piece marks the end. counting_text makes contents whose order can be checked, and read_all joins
 * the pieces again, so a lost or swapped piece shows as a text mismatch. The other tests cover a
 * start offset, a lasting read error and a reader dropped early.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/posix/file_ops.h"
#include "platform/posix/read_ahead.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

// The letters repeat every 23 bytes, which is no multiple of the small piece sizes 7 and 8, so
// neighbouring pieces that are swapped or given twice change the text.
std::string counting_text(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 23);
    return text;
}

// Everything next() gives until the end, checking that no piece is longer than allowed.
std::string read_all(ReadAhead& reader, std::size_t piece_size)
{
    std::string text;
    for (;;) {
        const auto piece = reader.next();
        // The text gathered so far is dropped for something like "error 5", which matches no
        // expected content, so the caller's comparison prints the code.
        if (!piece)
            return "error " + std::to_string(piece.error().code);
        if (piece->empty())
            return text;
        EXPECT_LE(piece->size(), piece_size);
        text.append(reinterpret_cast<const char*>(piece->data()), piece->size());
    }
}

TEST(ReadAhead, GivesTheWholeFileInOrderWhateverItsSize)
{
    const test_support::TempDir folder;
    // Sizes sit around the piece boundaries: with pieces of 8, 9 bytes leave one over and 24 fill
    // all three pieces exactly.
    const struct {
        std::size_t file_size;
        std::size_t piece_size;
        std::size_t piece_count;
    } cases[] = {
        {0, 8, 3},
        {1, 8, 3},
        {8, 8, 3},
        {9, 8, 3},
        {24, 8, 3},
        {100'003, 7, 3},  // the ring goes round thousands of times
        {3 * ReadAhead::default_piece_size + 5, ReadAhead::default_piece_size, ReadAhead::default_piece_count},
    };
    for (const auto& c : cases) {
        const std::string text = counting_text(c.file_size);
        test_support::write_file(folder / "file", text);
        const auto file = open_file(folder / "file", O_RDONLY);
        ASSERT_TRUE(file);
        ReadAhead reader(file->borrow(), c.piece_size, c.piece_count);
        EXPECT_EQ(read_all(reader, c.piece_size), text) << c.file_size << " bytes in pieces of " << c.piece_size;
        // The end stays the end.
        const auto after = reader.next();
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->empty());
    }
}

TEST(ReadAhead, StartsAtTheCurrentOffset)
{
    const test_support::TempDir folder;
    test_support::write_file(folder / "file", "skipped|read");
    const auto file = open_file(folder / "file", O_RDONLY);
    ASSERT_TRUE(file);
    ASSERT_EQ(::lseek(file->get(), 8, SEEK_SET), 8);
    ReadAhead reader(file->borrow(), 2, 2);
    EXPECT_EQ(read_all(reader, 2), "read");
}

TEST(ReadAhead, AFailedReadIsReportedAndStays)
{
    const test_support::TempDir folder;
    // A directory opens read-only, but reading it fails with EISDIR.
    const auto directory = open_file(folder.path(), O_RDONLY);
    ASSERT_TRUE(directory);
    ReadAhead reader(directory->borrow());
    for (int call = 0; call < 2; ++call) {
        const auto piece = reader.next();
        ASSERT_FALSE(piece);
        EXPECT_EQ(piece.error().code, EISDIR);
    }
}

TEST(ReadAhead, LeftBeforeTheEndStopsItsThread)
{
    const test_support::TempDir folder;
    test_support::write_file(folder / "file", counting_text(1'000'000));
    const auto file = open_file(folder / "file", O_RDONLY);
    ASSERT_TRUE(file);
    // Each reader is destroyed after 0, 1 or 2 pieces of 1000 bytes, far from the end; a
    // destructor waiting on a thread that never stops would hang here.
    for (int taken = 0; taken < 3; ++taken) {
        ReadAhead reader(file->borrow(), 1000, 2);
        for (int i = 0; i < taken; ++i)
            ASSERT_TRUE(reader.next());
    }
}

} // namespace
} // namespace corvane
