#include "platform/url/ip_address.h"

#include <algorithm>
#include <vector>

#include "platform/url/code_points.h"

namespace corvane::url {

namespace {

// Anything at or above this fails every IPv4 range test, so numbers saturate here instead
// of overflowing.
constexpr std::uint64_t number_ceiling = std::uint64_t{1} << 40;

struct Ipv4Number {
    std::uint64_t value;
    bool validation_error;
};

// Strictly splits on '.': n dots give n + 1 parts, empty ones included.
std::vector<std::string_view> split_on_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

// The IPv4 number parser.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input)
{
    // 1. If input is the empty string, then return failure.
    if (input.empty())
        return std::nullopt;
    // 2-3. Let validationError be false; let R be 10.
    bool validation_error = false;
    unsigned radix = 10;
    // 4. A "0x" or "0X" prefix: hexadecimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        validation_error = true;
        input.remove_prefix(2);
        radix = 16;
    // 5. Otherwise a leading "0" of at least two code points: octal.
    } else if (input.size() >= 2 && input[0] == '0') {
        validation_error = true;
        input.remove_prefix(1);
        radix = 8;
    }
    // 6. If input is the empty string, then return (0, true).
    if (input.empty())
        return Ipv4Number{0, true};
    // 7. If input contains a code point that is not a radix-R digit, then return failure.
    // 8. Let output be the value of input in radix R.
    std::uint64_t value = 0;
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (c >= '0' && c < '0' + std::min(radix, 10u))
            digit = c - '0';
        else
            return std::nullopt;
        value = std::min(value * radix + digit, number_ceiling);
    }
    // 9. Return (output, validationError).
    return Ipv4Number{value, validation_error};
}

} // namespace

bool ends_in_a_number(std::string_view input)
{
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    auto parts = split_on_dots(input);
    // 2. If the last item in parts is the empty string: if parts's size is 1, return false;
    //    remove the last item from parts.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    // 3. Let last be the last item in parts.
    const std::string_view last = parts.back();
    // 4. If last is non-empty and contains only ASCII digits, then return true.
    bool all_digits = !last.empty();
    for (const char c : last)
        all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (all_digits)
        return true;
    // 5. If parsing last as an IPv4 number does not return failure, then return true.
    // 6. Return false.
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    auto parts = split_on_dots(input);
    // 2. If the last item in parts is the empty string: if parts's size is greater than 1,
    //    remove the last item from parts.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    // 3. If parts's size is greater than 4, return failure.
    if (parts.size() > 4)
        return std::nullopt;
    // 4-5. Let numbers be the IPv4 numbers of the parts; a part that fails fails the whole.
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(number->value);
    }
    // 7. If any but the last item in numbers is greater than 255, then return failure.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size),
    //    then return failure.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::nullopt;
    // 9-12. ipv4 is the last number plus each earlier number n × 256^(3 − its index).
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter)
        ipv4 += numbers[counter] << (8 * (3 - counter));
    // 13. Return ipv4.
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address)
{
    // The four bytes from the highest, in decimal, joined by '.'.
    std::string output;
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((address >> shift) & 0xFF);
        if (shift > 0)
            output.push_back('.');
    }
    return output;
}

std::optional<Ipv6Address> parse_ipv6(std::u32string_view input)
{
    constexpr char32_t eof = 0xFFFFFFFF;
    // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
    Ipv6Address address{};
    // 2-4. pieceIndex, compress and pointer.
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto c = [&] { return pointer < input.size() ? input[pointer] : eof; };
    const auto remaining_starts_with = [&](char32_t ch) {
        return pointer + 1 < input.size() && input[pointer + 1] == ch;
    };
    // 5. If c is U+003A (:): remaining must start with ':'; skip both; compress here.
    if (c() == U':') {
        if (!remaining_starts_with(U':'))
            return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 6. While c is not the EOF code point:
    while (c() != eof) {
        // 6.1. If pieceIndex is 8, return failure.
        if (piece_index == 8)
            return std::nullopt;
        // 6.2. If c is U+003A (:): a second compression fails; otherwise note it and go on.
        if (c() == U':') {
            if (compress)
                return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        // 6.3-6.4. Up to four hex digits make the piece's value.
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + hex_value(c());
            ++pointer;
            ++length;
        }
        // 6.5. If c is U+002E (.): the rest is a dotted IPv4 address.
        if (c() == U'.') {
            // 6.5.1-6.5.3. It needs digits before the dot and room for two pieces.
            if (length == 0)
                return std::nullopt;
            pointer -= length;
            if (piece_index > 6)
                return std::nullopt;
            // 6.5.4. Let numbersSeen be 0.
            int numbers_seen = 0;
            // 6.5.5. While c is not the EOF code point:
            while (c() != eof) {
                // 6.5.5.1. Let ipv4Piece be null.
                std::optional<std::uint32_t> ipv4_piece;
                // 6.5.5.2. After the first number a '.' must follow, and at most four numbers.
                if (numbers_seen > 0) {
                    if (c() == U'.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                // 6.5.5.3. If c is not an ASCII digit, return failure.
                if (!is_ascii_digit(c()))
                    return std::nullopt;
                // 6.5.5.4. Decimal digits without a leading zero, at most 255.
                while (is_ascii_digit(c())) {
                    const std::uint32_t number = c() - U'0';
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // 6.5.5.5. address[pieceIndex] = address[pieceIndex] × 0x100 + ipv4Piece.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                // 6.5.5.6-6.5.5.7. Every second number completes a piece.
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            // 6.5.6. If numbersSeen is not 4, return failure.
            if (numbers_seen != 4)
                return std::nullopt;
            // 6.5.7. Break.
            break;
        }
        // 6.6. If c is U+003A (:): skip it; the address may not end there.
        if (c() == U':') {
            ++pointer;
            if (c() == eof)
                return std::nullopt;
        // 6.7. Otherwise, if c is not the EOF code point, return failure.
        } else if (c() != eof) {
            return std::nullopt;
        }
        // 6.8-6.9. Store the piece and move on.
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 7. If compress is non-null, move the pieces after it to the end.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    // 8. Otherwise, if compress is null and pieceIndex is not 8, return failure.
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    // 9. Return address.
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address)
{
    // 2-3. compress is the first piece of the first longest run of zero pieces, if that run
    //      is longer than one piece.
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    // 4-5. Write the pieces, skipping the compressed run.
    static constexpr char digits[] = "0123456789abcdef";
    std::string output;
    bool ignore0 = false;
    for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
        if (ignore0 && address[piece_index] == 0)
            continue;
        ignore0 = false;
        if (compress == piece_index) {
            output += piece_index == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // The shortest lower-case hexadecimal form.
        const std::uint16_t piece = address[piece_index];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                output.push_back(digits[digit]);
                started = true;
            }
        }
        if (piece_index != 7)
            output.push_back(':');
    }
    return output;
}

} // namespace corvane::url
