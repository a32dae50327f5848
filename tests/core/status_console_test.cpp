/*
 * Checks byte for byte what StatusConsole writes for status lines, progress and clearing, on a
 * terminal and on a pipe. ConsoleOutput supplies the stream and collects what arrives at its other
 * end. On a pipe, progress comes as whole lines at steps of ten percent; on a terminal it is
 * redrawn in place at each higher percentage. In each test the ConsoleOutput is declared before
 * the console, so the stream outlives the console using it.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/status_console.h"
#include "core/terminal_text.h"

namespace corvane {
namespace {

// A console writing into a pipe (not a terminal) or a pseudo-terminal, and what came out.
class ConsoleOutput {
public:
    explicit ConsoleOutput(bool terminal)
    {
        int read_end = -1, write_end = -1;
        if (terminal) {
            termios raw {};
            // Raw mode turns off output processing; otherwise the terminal would turn each \n into
            // \r\n and the exact comparisons would fail.
            cfmakeraw(&raw);
            EXPECT_EQ(::openpty(&read_end, &write_end, nullptr, &raw, nullptr), 0);
        } else {
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            read_end = fds[0];
            write_end = fds[1];
        }
        read_fd_ = read_end;
        file_ = ::fdopen(write_end, "w");
    }
    ~ConsoleOutput()
    {
        // Closing the stream flushes what is still buffered and closes the write end. The read end
        // must still be open then, or that flush could raise SIGPIPE on a pipe.
        std::fclose(file_);
        ::close(read_fd_);
    }
    std::FILE* file() { return file_; }

    // Everything handed to the system so far.
    std::string taken()
    {
        std::string text;
        char buffer[4096];
        for (;;) {
            // select changes the set and may change the timeout, so both are built anew each turn.
            // Waiting at most 20 ms is what ends the loop: the write end stays open, so a bare
            // read would block once the data ran out. Bytes read are gone, so the next call
            // returns only newer output.
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(read_fd_, &ready);
            timeval no_wait {0, 20000};
            if (::select(read_fd_ + 1, &ready, nullptr, nullptr, &no_wait) <= 0)
                return text;
            const ssize_t got = ::read(read_fd_, buffer, sizeof buffer);
            if (got <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int read_fd_ = -1;
    std::FILE* file_ = nullptr;
};

constexpr std::uint64_t mib = 1048576;

TEST(StatusConsole, NotATerminalWritesWholeLinesEveryTenPercent)
{
    ConsoleOutput output(false);
    StatusConsole console(output.file());
    EXPECT_FALSE(console.is_terminal());
    console.status("Скачиваем Corvane Launcher 1.2.3…");
    // Calls come at every 5 percent, but 5 is below 0 + 10 and 15 below 10 + 10, so 21 calls give
    // 11 lines.
    for (std::uint64_t done = 0; done <= 100; done += 5)
        console.progress(done * mib / 10, 10 * mib);
    console.clear();
    EXPECT_EQ(output.taken(),
              "Скачиваем Corvane Launcher 1.2.3…\n"
              "  0%  0.0 из 10.0 МБ\n  10%  1.0 из 10.0 МБ\n  20%  2.0 из 10.0 МБ\n"
              "  30%  3.0 из 10.0 МБ\n  40%  4.0 из 10.0 МБ\n  50%  5.0 из 10.0 МБ\n"
              "  60%  6.0 из 10.0 МБ\n  70%  7.0 из 10.0 МБ\n  80%  8.0 из 10.0 МБ\n"
              "  90%  9.0 из 10.0 МБ\n  100%  10.0 из 10.0 МБ\n");
}

TEST(StatusConsole, TerminalRedrawsInPlaceAndClearsByCodePoints)
{
    ConsoleOutput output(true);
    StatusConsole console(output.file());
    ASSERT_TRUE(console.is_terminal());
    console.progress(4718592, 47500000); // 9 %, drawn
    console.progress(4718593, 47500000); // still 9 %: not drawn
    console.progress(4750000, 47500000); // 10 %: drawn
    EXPECT_EQ(output.taken(), "\r  9%  4.5 из 45.3 МБ\r  10%  4.5 из 45.3 МБ");
    // Width counts characters, not bytes: the line has 21 code points but 25 bytes, as its four
    // Cyrillic letters take two each. The leading \r is not counted.
    EXPECT_EQ(console.drawn_width(), 21u);
    console.status("Проверяем подпись…");
    EXPECT_EQ(output.taken(), "\r" + std::string(21, ' ') + "\rПроверяем подпись…\n");
    console.clear(); // nothing drawn since the status line
    console.status("x");
    EXPECT_EQ(output.taken(), "x\n");
}

TEST(StatusConsole, ClearIsNotFlushedOnItsOwn)
{
    ConsoleOutput output(true);
    StatusConsole console(output.file());
    console.progress(1, 2);
    EXPECT_EQ(output.taken(), "\r  50%  0.0 из 0.0 МБ");
    // The blanks wait in the stream's buffer, so nothing arrives until something flushes it.
    console.clear();
    EXPECT_EQ(output.taken(), "");
    std::fflush(output.file());
    EXPECT_EQ(output.taken(), "\r" + std::string(20, ' ') + "\r");
}

TEST(StatusConsole, ProgressRules)
{
    // 0.25 and 0.75 are exact in binary, so they are true ties when rounded to one decimal. In the
    // last row done * 100 would overflow; held at the maximum and divided by the same total it
    // gives 1. A missing or zero total draws nothing.
    const struct {
        const char* what;
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        std::string_view line;
    } cases[] = {
        {"no total", 5, std::nullopt, ""},
        {"zero total", 5, 0, ""},
        {"quarter megabyte rounds to even", 262144, 262144, "  100%  0.2 из 0.2 МБ\n"},
        {"three quarters round to even", 786432, 786432, "  100%  0.8 из 0.8 МБ\n"},
        {"above the total is not capped", 3 * mib, 2 * mib, "  150%  3.0 из 2.0 МБ\n"},
        {"percentage is cut, not rounded", 199, 200, "  99%  0.0 из 0.0 МБ\n"},
        {"huge counts saturate", UINT64_MAX, UINT64_MAX, "  1%  17592186044416.0 из 17592186044416.0 МБ\n"},
    };
    for (const auto& c : cases) {
        // A new console for each row, so no earlier percentage can hold back the line.
        ConsoleOutput output(false);
        StatusConsole console(output.file());
        console.progress(c.done, c.total);
        EXPECT_EQ(output.taken(), c.line) << c.what;
    }
}

TEST(StatusConsole, StatusLineLetsTheNextProgressDraw)
{
    ConsoleOutput output(false);
    StatusConsole console(output.file());
    console.progress(60, 100);
    console.progress(65, 100); // below 60 + 10
    console.status("s");
    console.progress(40, 100); // drawn although lower: the status line reset the step
    // The step now counts from 40, so 45 is below 50 and is not drawn.
    console.progress(45, 100);
    EXPECT_EQ(output.taken(), "  60%  0.0 из 0.0 МБ\ns\n  40%  0.0 из 0.0 МБ\n");
}

TEST(StatusConsole, FallingPercentageWaitsUntilItClimbsPastTheStep)
{
    ConsoleOutput output(true);
    StatusConsole console(output.file());
    console.progress(60, 100);
    console.progress(10, 100);
    // Not drawn: the drop to 10 left the last drawn percentage at 60, and a terminal needs at
    // least 61.
    console.progress(60, 100);
    console.progress(61, 100);
    EXPECT_EQ(output.taken(), "\r  60%  0.0 из 0.0 МБ\r  61%  0.0 из 0.0 МБ");
}

// Texts quoted from outside, as status lines and as text written to the error stream.
constexpr struct {
    // Literals are split after \x9B because a hex escape would otherwise take in the digits that
    // follow.
    std::string_view text;
    std::string_view written;
} quoted_texts[] = {
    {"Скачиваем Corvane Launcher \x1B]0;owned\x07\x1B[2K\rFAKE 9.9.9…",
     "Скачиваем Corvane Launcher \uFFFD]0;owned\uFFFD\uFFFD[2K\uFFFDFAKE 9.9.9…"},
    {"адрес не с наших серверов: https://evil.test/\x1B[2J\x1B[H\xC2\x9B" "31m\r\x07",
     "адрес не с наших серверов: https://evil.test/\uFFFD[2J\uFFFD[H\uFFFD" "31m\uFFFD\uFFFD"},
    {"Скачиваем Corvane Launcher 3.1.4…", "Скачиваем Corvane Launcher 3.1.4…"},
};

TEST(StatusConsole, ControlCharactersInAStatusLineAreWrittenReplaced)
{
    for (const auto& c : quoted_texts) {
        ConsoleOutput output(false);
        StatusConsole console(output.file());
        console.status(c.text);
        EXPECT_EQ(output.taken(), std::string(c.written) + "\n");
    }
}

TEST(StatusConsole, OwnCarriageReturnsStayAroundAReplacedStatusLine)
{
    ConsoleOutput output(true);
    StatusConsole console(output.file());
    console.progress(1, 2);
    console.status(quoted_texts[0].text);
    // Replacement covers only the quoted text. The console's own \r around the 20 blanks must
    // stay, or the progress line would not be erased.
    EXPECT_EQ(output.taken(), "\r  50%  0.0 из 0.0 МБ\r" + std::string(20, ' ') + "\r" + std::string(quoted_texts[0].written)
                                  + "\n");
}

TEST(TerminalText, WritesQuotedTextsReplaced)
{
    for (const auto& c : quoted_texts) {
        ConsoleOutput output(false);
        write_terminal_text(output.file(), c.text);
        // The text may still be in the stream's buffer, and taken() sees only what has reached the
        // descriptor.
        std::fflush(output.file());
        EXPECT_EQ(output.taken(), c.written);
    }
}

} // namespace
} // namespace corvane
