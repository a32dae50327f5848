/*
 * Puts the version and hosts from the build settings together with the key's id; when the key
 * cannot be had, its error is returned and nothing is formatted.
 */
#include "publish/tool_version.h"

#include "core/build_settings.h"
#include "core/text_format.h"
#include "install/verify/update_key.h"

namespace corvane {

Result<std::string> version_text()
{
    const MinisignPublicKey key = TRY(built_in_update_key());
    return format_text("corvane-publish {}\nхранилище: {}\nсайт: {}\nключ обновлений: {}\n",
                       {CORVANE_VERSION, build_settings::storage_host, build_settings::site_host,
                        minisign_key_id_text(key.key_id)});
}

} // namespace corvane
