/*
 * Turns the built-in base64 into text, then that text into a minisign key, stopping at the first
 * failure.
 */
#include "install/verify/update_key.h"

#include <string>

#include "core/build_settings.h"
#include "core/text_format.h"
#include "install/verify/base64_text.h"

namespace corvane {

// Nothing is cached: each call decodes again.
Result<MinisignPublicKey> built_in_update_key()
{
    const std::string key_text = TRY(decode_base64_text(build_settings::update_key_base64));
    auto key = decode_minisign_public_key(key_text);
    if (!key)
        return fail(format_text("ключ обновлений не разобран: {}", {minisign_failure_text(key.error())}));
    return std::move(*key);
}

} // namespace corvane
