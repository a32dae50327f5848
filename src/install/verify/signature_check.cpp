#include "install/verify/signature_check.h"

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/system_error_text.h"
#include "core/text_format.h"
#include "install/verify/base64_text.h"
#include "install/verify/update_key.h"
#include "platform/minisign/blake2b.h"
#include "platform/minisign/minisign_key.h"
#include "platform/minisign/minisign_signature.h"
#include "platform/minisign/minisign_verify.h"
#include "platform/posix/file_ops.h"
#include "platform/posix/read_ahead.h"
#include "platform/posix/read_only_mapping.h"

namespace corvane {

namespace {

std::unexpected<SetupError> mismatch() { return fail("подпись установщика не сошлась"); }

// Hashes the file in bounded pieces, so memory use does not grow with its size; the pieces
// are read on another thread while the hash works through the one before. Returns the number
// of bytes checked.
Result<std::uint64_t> check_prehashed(BorrowedFd fd, const MinisignPublicKey& key, const MinisignSignature& signature)
{
    Blake2b512 hash;
    ReadAhead reader(fd);
    std::uint64_t length = 0;
    for (;;) {
        const auto piece = reader.next();
        if (!piece)
            return fail(system_error_text(piece.error()));
        if (piece->empty())
            break;
        hash.update(*piece);
        length += piece->size();
    }
    const auto digest = hash.finish();
    if (!digest || !verify_minisign(key, signature, *digest))
        return mismatch();
    return length;
}

// Ed25519 takes the message in one piece; the mapping gives it without a copy. Returns the
// number of bytes checked.
Result<std::uint64_t> check_legacy(BorrowedFd fd, const MinisignPublicKey& key, const MinisignSignature& signature)
{
    const auto mapping = ReadOnlyMapping::map_file(fd);
    if (!mapping)
        return fail(system_error_text(mapping.error()));
    if (!verify_minisign(key, signature, mapping->bytes()))
        return mismatch();
    return mapping->bytes().size();
}

} // namespace

Result<UniqueFd> open_downloaded_installer(const std::filesystem::path& installer_file)
{
    auto file = open_file(installer_file, O_RDONLY | O_NOFOLLOW);
    if (!file)
        return fail("не открыть скачанный установщик: " + system_error_text(file.error()));
    return std::move(*file);
}

Result<CheckedInstaller> SignatureCheck::run(StatusConsole& console, std::string_view signature_text,
                                     const std::filesystem::path& installer_file)
{
    console.status("Проверяем подпись…");
    UniqueFd installer = TRY(open_downloaded_installer(installer_file));

    const MinisignPublicKey key = TRY(built_in_update_key());

    const std::string signature_file = TRY(decode_base64_text(signature_text));
    const auto signature = decode_minisign_signature(signature_file);
    if (!signature)
        return fail(format_text("подпись установщика не разобрана: {}", {minisign_failure_text(signature.error())}));

    const std::uint64_t length = signature->prehashed ? TRY(check_prehashed(installer.borrow(), key, *signature))
                                                      : TRY(check_legacy(installer.borrow(), key, *signature));
    return CheckedInstaller {std::move(installer), length};
}

} // namespace corvane
