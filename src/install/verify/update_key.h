#pragma once

#include "core/setup_error.h"
#include "platform/minisign/minisign_key.h"

namespace corvane {

// The built-in update key (build_settings::update_key_base64) as the minisign public key that
// every build's signature is checked with. Fails with decode_base64_text's text, or with
// "ключ обновлений не разобран: {}" (the minisign decoder's description).
[[nodiscard]] Result<MinisignPublicKey> built_in_update_key();

} // namespace corvane
