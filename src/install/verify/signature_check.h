#pragma once

#include <filesystem>
#include <string_view>

#include "core/setup_error.h"
#include "core/status_console.h"
#include "install/verify/checked_installer.h"
#include "platform/posix/unique_fd.h"

namespace corvane {

// Opens the downloaded installer file for reading, without following a link. Fails with
// "не открыть скачанный установщик: {}" (system error text).
[[nodiscard]] Result<UniqueFd> open_downloaded_installer(const std::filesystem::path& installer_file);

namespace SignatureCheck {
// The pipeline stage that lets only a file signed with the built-in update key through to
// the installation. Prints "Проверяем подпись…", then checks the installer file against the
// build's signature text (standard base64 of a whole minisign signature file); legacy and
// prehashed signatures are both accepted, comments are not compared with anything.
//
// The file is opened once (open_downloaded_installer), and the descriptor that was checked is
// handed back with the number of bytes checked (CheckedInstaller): what is installed is what
// was checked, whatever happens to the name meanwhile. It is never copied into memory whole:
// a prehashed signature streams it through BLAKE2b-512 in pieces of 256 KiB, read a few
// pieces ahead on a thread of their own; a legacy one maps it read-only. The file is neither
// changed nor removed.
//
// Failure texts, complete for the user, in the order the steps run:
//   "не открыть скачанный установщик: {}" (system error text);
//   decode_base64_text's text for the built-in key;
//   "ключ обновлений не разобран: {}" (the minisign decoder's description);
//   decode_base64_text's text for the signature text;
//   "подпись установщика не разобрана: {}" (the minisign decoder's description);
//   the system error text alone when the file cannot be read;
//   "подпись установщика не сошлась" for a wrong key id, signature or global signature.
[[nodiscard]] Result<CheckedInstaller> run(StatusConsole& console, std::string_view signature_text,
                                   const std::filesystem::path& installer_file);
} // namespace SignatureCheck

} // namespace corvane
