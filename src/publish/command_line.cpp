#include "publish/command_line.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

namespace {

// Decimal digits only, as many as fit and more than zero.
std::optional<std::uint32_t> positive_number(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

Command read_check(std::span<const char* const> options)
{
    CheckRules rules;
    for (std::size_t i = 0; i < options.size(); i += 2) {
        const std::string_view option = options[i];
        const std::optional<std::uint32_t> value =
            i + 1 < options.size() ? positive_number(options[i + 1]) : std::nullopt;
        if (!value)
            return UsageMistake {};
        if (option == "--deadline")
            rules.deadline = std::chrono::seconds(*value);
        else if (option == "--speed-limit")
            rules.speed_floor.bytes_per_second = *value;
        else if (option == "--speed-time")
            rules.speed_floor.time = std::chrono::seconds(*value);
        else
            return UsageMistake {};
    }
    return CheckCommand {rules};
}

} // namespace

Command read_command_line(std::span<const char* const> arguments)
{
    if (!arguments.empty() && std::string_view(arguments[0]) == "check")
        return read_check(arguments.subspan(1));
    if (arguments.size() == 4)
        return PublishCommand {{arguments[0], arguments[1], arguments[2], arguments[3]}};
    return UsageMistake {};
}

std::string usage_text()
{
    return "использование: corvane-publish ФАЙЛ.AppImage ВЕРСИЯ СЕКРЕТНЫЙ_КЛЮЧ АДРЕС\n"
           "               corvane-publish check [--deadline СЕКУНДЫ] [--speed-limit БАЙТ] [--speed-time СЕКУНДЫ]\n";
}

} // namespace corvane
