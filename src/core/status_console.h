#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Everything the installer tells the user during a run: status lines announcing each stage
// and the one progress line of the download, redrawn in place on a terminal and written as
// separate lines otherwise. Used from the main thread only; flush failures are ignored.
class StatusConsole {
public:
    // The terminal flag is taken from `out` now and fixed for the console's life.
    explicit StatusConsole(std::FILE* out);

    // Clears any progress text, then writes text and a newline, the text as
    // write_terminal_text shows it: unchanged unless it holds control characters.
    void status(std::string_view text);

    // Shows "  P%  D из T МБ" when the percentage has grown by the step since the last
    // drawing (1 on a terminal, 10 otherwise); nothing for an absent or zero total.
    void progress(std::uint64_t done, std::optional<std::uint64_t> total);

    // Blanks an unfinished progress text on a terminal. Not flushed: it goes out with the
    // next line or when the process ends.
    void clear();

    // Code points of the progress text standing unfinished on the terminal line. Safe to
    // read from another thread (the interrupt clean-up does).
    [[nodiscard]] std::uint64_t drawn_width() const { return drawn_width_.load(); }
    [[nodiscard]] bool is_terminal() const { return terminal_; }

    // The longest progress text, in bytes and so in code points too.
    static constexpr std::size_t max_progress_width = 127;

    // What erases a progress text of `width` code points: a carriage return, that many
    // spaces (at most max_progress_width) and another carriage return. Made without
    // allocating, so that the interrupt clean-up can use it as well.
    class Blanking {
    public:
        explicit Blanking(std::uint64_t width) noexcept;
        [[nodiscard]] std::string_view text() const noexcept { return {bytes_.data(), size_}; }

    private:
        std::array<char, max_progress_width + 2> bytes_;
        std::size_t size_;
    };

private:
    static constexpr std::uint64_t no_percent = std::numeric_limits<std::uint64_t>::max();

    std::FILE* out_;
    bool terminal_;
    std::uint64_t last_percent_ = no_percent;
    std::atomic<std::uint64_t> drawn_width_ = 0;
};

} // namespace corvane
