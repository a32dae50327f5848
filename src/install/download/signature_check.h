#pragma once

#include <string_view>

#include "core/setup_error.h"
#include "core/status_console.h"

namespace corvane {

// The pipeline stage that lets only a file signed with the built-in update key through to
// the installation. Prints "Проверяем подпись…", then checks the installer file against the
// build's signature text (standard base64 of a whole minisign signature file); legacy and
// prehashed signatures are both accepted, comments are not compared with anything.
//
// `installer_fd` is the installer file open for reading (open_downloaded_installer) and not
// read from yet; the installation later copies from the same descriptor. The file is never
// copied into memory: a prehashed signature streams it through BLAKE2b-512 in pieces of
// 1 MiB, a legacy one maps it read-only. The file is neither changed nor removed.
//
// Failure texts, complete for the user, in the order the steps run:
//   decode_base64_text's text for the built-in key;
//   "ключ обновлений не разобран: {}" (the minisign decoder's description);
//   decode_base64_text's text for the signature text;
//   "подпись установщика не разобрана: {}" (the minisign decoder's description);
//   the system error text alone when the file cannot be read;
//   "подпись установщика не сошлась" for a wrong key id, signature or global signature.
namespace SignatureCheck {
[[nodiscard]] Result<> run(StatusConsole& console, std::string_view signature_text, int installer_fd);
} // namespace SignatureCheck

} // namespace corvane
