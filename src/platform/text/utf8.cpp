#include "platform/text/utf8.h"

namespace corvane {

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The sequence length and the allowed range of the second byte, by lead byte.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return Utf8Fault{i, 1};
        }
        std::size_t good = 1;
        while (good < length && i + good < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + good]);
            if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF))
                break;
            ++good;
        }
        if (good < length) {
            if (i + good == bytes.size())
                return Utf8Fault{i, std::nullopt};
            return Utf8Fault{i, good};
        }
        i += length;
    }
    return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault)
{
    if (!fault.error_length)
        return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
    return "invalid utf-8 sequence of " + std::to_string(*fault.error_length) + " bytes from index "
        + std::to_string(fault.valid_up_to);
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (const auto fault = find_utf8_fault(bytes)) {
        text.append(bytes.substr(0, fault->valid_up_to));
        text.append("\uFFFD");
        bytes.remove_prefix(fault->error_length ? fault->valid_up_to + *fault->error_length : bytes.size());
    }
    text.append(bytes);
    return text;
}

} // namespace corvane
