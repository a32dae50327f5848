/*
 * Turns the tool's arguments into one Command value and builds the Russian usage and help texts.
 * Parsing prints nothing and touches no file: a rejected argument comes back as UsageMistake, and
 * the caller acts on whichever alternative it receives. The check's options go through their own
 * reader, which starts from default rules and overwrites those named. The help text reads its
 * figures from the same defaults, so the two agree.
 */
#include "publish/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/text_format.h"
#include "publish/certificate_expiry.h"

namespace corvane {

namespace {

// Shared by usage_text and help_text, so an option added to read_check needs its mention here
// once.
constexpr std::string_view check_usage =
    "corvane-publish check [--json] [--deadline СЕКУНДЫ] [--speed-limit БАЙТ] [--speed-time СЕКУНДЫ]";

// Decimal digits only, as many as fit and more than zero.
std::optional<std::uint32_t> positive_number(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing the end pointer rejects trailing characters: "30s" parses as 30 but stops before
    // the "s". A sign or leading space fails in from_chars, and 4294967296 fails as out of range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

bool asks_for_help(std::string_view argument) { return argument == "--help" || argument == "-h"; }

Command read_check(std::span<const char* const> options)
{
    // Help is looked for before any option is read, so "--deadline -h" gives help rather than a
    // mistake.
    if (std::ranges::any_of(options, asks_for_help))
        return HelpCommand {HelpTopic::check};
    CheckCommand command;
    CheckRules& rules = command.rules;
    // Each step covers an option and its value. After "--json" the index is moved back by one, so
    // the net advance is one; at index 0 it wraps around and the addition brings it to 1, which
    // unsigned arithmetic allows.
    for (std::size_t i = 0; i < options.size(); i += 2) {
        const std::string_view option = options[i];
        if (option == "--json") {
            command.format = ReportFormat::json;
            --i;  // takes no value
            continue;
        }
        // An option at the very end has no value and is refused like a malformed one.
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
    return command;
}

} // namespace

Command read_command_line(std::span<const char* const> arguments)
{
    // This must precede the count of four below: "check --deadline 5 --json" also has four
    // arguments and would otherwise be taken as a publish request.
    if (!arguments.empty() && std::string_view(arguments[0]) == "check")
        return read_check(arguments.subspan(1));
    if (arguments.size() == 1 && asks_for_help(arguments[0]))
        return HelpCommand {HelpTopic::tool};
    if (arguments.size() == 1 && std::string_view(arguments[0]) == "--version")
        return VersionCommand {};
    // Only the count is tested here; the four texts are passed on by position, unexamined.
    if (arguments.size() == 4)
        return PublishCommand {{arguments[0], arguments[1], arguments[2], arguments[3]}};
    return UsageMistake {};
}

std::string usage_text()
{
    return format_text("использование: corvane-publish ФАЙЛ.AppImage ВЕРСИЯ СЕКРЕТНЫЙ_КЛЮЧ АДРЕС\n"
                       "               {}\n"
                       "               corvane-publish --help | --version\n",
                       {check_usage});
}

std::string help_text(HelpTopic topic)
{
    const CheckRules defaults;
    // The values fill the {} places in order: deadline, bytes per second, seconds below that
    // speed, days before expiry. Moving a sentence that holds one means reordering them.
    const std::string check = format_text(
        "Проверка зеркал: то, что получат установщики игроков, их же способом и без установки —\n"
        "три списка сборок, их сверка, проба размера, загрузка и подпись сборки. Отчёт — на\n"
        "стандартный вывод; код 0 — замечаний нет, 1 — есть замечания.\n"
        "  --json                отчёт одним документом JSON: те же строки, их цифры и итог\n"
        "  --deadline СЕКУНДЫ    вся проверка укладывается в этот срок (по умолчанию {})\n"
        "  --speed-limit БАЙТ    передача медленнее стольких байт в секунду…\n"
        "  --speed-time СЕКУНДЫ  …дольше стольких секунд подряд прерывается (по умолчанию {} и {})\n"
        "Прерванный шаг — замечание, следующие шаги не проводятся. Проверенная цепочка\n"
        "сертификатов, которая истекает в ближайшие {} дн., — тоже замечание; хост, до которого\n"
        "проверка дошла без прокси, проверяется по каждому своему адресу.\n",
        {std::to_string(defaults.deadline.count()), std::to_string(defaults.speed_floor.bytes_per_second),
         std::to_string(defaults.speed_floor.time.count()), std::to_string(expiry_warning.count())});
    if (topic == HelpTopic::check)
        return format_text("использование: {}\n\n{}", {check_usage, check});
    return usage_text()
           + "\nПубликация сборки: подписывает ФАЙЛ.AppImage секретным ключом minisign и печатает список\n"
             "сборок, который примет установщик этой сборки; АДРЕС — где будут раздавать файл. Код 1 —\n"
             "установщик его не примет.\n\n"
           + check
           + "\n--version: версия инструмента, хосты и ключ обновлений, с которыми он собран.\n"
             "Код 2 — ошибка в командной строке.\n";
}

} // namespace corvane
