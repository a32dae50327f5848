/*
 * Writes whole status lines and a percentage text to one stream, with two fields carrying the
 * state between calls. On a terminal the percentage text stays without a newline and its width is
 * stored, so that the next status line can blank it first; elsewhere it ends as a line of its own.
 * The last percentage drawn decides whether a new one is shown.
 */
#include "core/status_console.h"

#include <unistd.h>

#include <algorithm>

#include "core/terminal_text.h"
#include "platform/text/utf8.h"

namespace corvane {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Stops at the largest value instead of wrapping, so a huge byte count cannot come out as a small
// percentage.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

} // namespace

StatusConsole::StatusConsole(std::FILE* out) : out_(out), terminal_(::isatty(::fileno(out)) == 1) {}

void StatusConsole::status(std::string_view text)
{
    clear();
    write_terminal_text(out_, text);
    std::fputc('\n', out_);
    std::fflush(out_);
    // Forgetting the percentage makes the next progress call with a usable total draw at once.
    last_percent_ = no_percent;
}

void StatusConsole::progress(std::uint64_t done, std::optional<std::uint64_t> total)
{
    if (!total || *total == 0)
        return;
    const std::uint64_t percent = saturating_mul(done, 100) / *total;
    const std::uint64_t step = terminal_ ? 1 : 10;
    // Off a terminal, once 10 has been drawn, 19 is skipped and 20 is drawn; a falling percentage
    // is skipped too.
    if (last_percent_ != no_percent && percent < saturating_add(last_percent_, step))
        return;
    last_percent_ = percent;

    // The C locale is never changed, so %.1f gives a point and rounds ties to even.
    char text[max_progress_width + 1];
    const int length = std::snprintf(text, sizeof text, "  %llu%%  %.1f из %.1f МБ",
                                     static_cast<unsigned long long>(percent),
                                     static_cast<double>(done) / 1048576.0,
                                     static_cast<double>(*total) / 1048576.0);
    const std::string_view drawn(text, static_cast<std::size_t>(length));
    if (terminal_) {
        // Stored before the text goes out, so another thread reading the width meanwhile does not
        // take the line for empty.
        drawn_width_.store(code_point_count(drawn));
        std::fputc('\r', out_);
        write_terminal_text(out_, drawn);
    } else {
        write_terminal_text(out_, drawn);
        std::fputc('\n', out_);
    }
    std::fflush(out_);
}

void StatusConsole::clear()
{
    const std::uint64_t width = drawn_width_.load();
    if (!terminal_ || width == 0)
        return;
    const std::string_view blank = Blanking(width).text();
    std::fwrite(blank.data(), 1, blank.size(), out_);
    drawn_width_.store(0);
}

// The two extra bytes hold the carriage returns: width 30 gives 32 bytes, while 500 is cut to 127
// and fills all 129.
StatusConsole::Blanking::Blanking(std::uint64_t width) noexcept
    : size_(static_cast<std::size_t>(std::min<std::uint64_t>(width, max_progress_width)) + 2)
{
    bytes_.fill(' ');
    bytes_[0] = '\r';
    bytes_[size_ - 1] = '\r';
}

} // namespace corvane
