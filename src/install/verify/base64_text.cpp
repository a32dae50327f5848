/*
 * Trims, decodes and checks the text in that order, and the first failing step decides the error.
 */
#include "install/verify/base64_text.h"

#include "platform/text/standard_base64.h"
#include "platform/text/utf8.h"
#include "platform/text/white_space.h"

namespace corvane {

Result<std::string> decode_base64_text(std::string_view text)
{
    auto bytes = decode_base64(trim_white_space(text));
    if (!bytes)
        return fail("не разобрать base64: " + base64_error_text(bytes.error()));
    // Runs on the decoded bytes, so its index does not count base64 characters.
    if (const auto fault = find_utf8_fault(*bytes))
        return fail(utf8_fault_text(*fault));
    return std::move(*bytes);
}

} // namespace corvane
