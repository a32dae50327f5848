/*
 * Makes a build-list document for one AppImage: minisign, run as a child process, writes a
 * signature file, whose text goes base64-encoded into the JSON beside the version and address. The
 * finished text is then read back through BuildList, and the signature found there is checked
 * against the AppImage. Each step returns its error at once, so a document reaches the caller only
 * after that last check has passed.
 */
#include "publish/publish.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/path_text.h"
#include "core/system_error_text.h"
#include "core/text_format.h"
#include "core/work_dir.h"
#include "install/build_list/build_list.h"
#include "install/net/address_policy.h"
#include "install/verify/signature_check.h"
#include "platform/posix/child_process.h"
#include "platform/posix/file_ops.h"
#include "platform/text/standard_base64.h"

namespace corvane {

namespace {

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    std::string text;
    const auto file = open_file(path, O_RDONLY);
    if (!file)
        return fail(format_text("не прочитать {}: {}", {path_text(path), system_error_text(file.error())}));
    char buffer[4096];
    for (;;) {
        const auto got = read_some(file->borrow(), std::as_writable_bytes(std::span(buffer)));
        if (!got)
            return fail(format_text("не прочитать {}: {}", {path_text(path), system_error_text(got.error())}));
        // A read of zero bytes is the end of the file; a shorter read than the buffer is not, so
        // the loop goes on.
        if (*got == 0)
            return text;
        text.append(buffer, *got);
    }
}

Result<std::string> sign_with_minisign(const PublishRequest& request, const std::filesystem::path& signature_path)
{
    SpawnOptions options;
    options.program = "minisign";
    options.lookup = ProgramLookup::search_path;
    options.arguments = {"-S", "-s", request.secret_key.string(), "-m", request.appimage.string(),
                         "-x", signature_path.string()};
    auto child = ChildProcess::start(options);
    if (!child)
        return fail("не запустить minisign: " + system_error_text(child.error()));
    const auto status = child->wait();
    // The exit status has a meaning only for a child that exited, so WIFEXITED comes first; a
    // minisign ended by a signal fails here too.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return fail(format_text("minisign не подписал {}", {path_text(request.appimage)}));
    return read_whole_file(signature_path);
}

} // namespace

Result<std::string> publish_build(StatusConsole& console, const PublishRequest& request)
{
    // Judged before anything is signed, so a refused address costs no minisign run.
    TRY(check_address(request.url));
    const WorkDir work_dir = TRY(WorkDir::create());
    console.status("Подписываем " + path_text(request.appimage) + "…");
    const std::string signature_file = TRY(sign_with_minisign(request, work_dir.path() / "signature.minisig"));

    nlohmann::ordered_json document;
    document["version"] = request.version;
    document["platforms"]["linux-x86_64"] = {{"url", request.url}, {"signature", encode_base64(signature_file)}};
    // Invalid UTF-8 in an argument becomes U+FFFD instead of an exception.
    std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    // Read from the printed text, not from `document`, so that any U+FFFD put in by dump is in
    // what gets checked.
    const BuildEntry entry = TRY(BuildList::read_entry(text));
    // The maker may name the AppImage through a link; the check itself follows none.
    std::error_code unresolved;
    const std::filesystem::path appimage = std::filesystem::canonical(request.appimage, unresolved);
    // On an error canonical returns an empty path, so the path as given is used instead.
    TRY(SignatureCheck::run(console, entry.signature, unresolved ? request.appimage : appimage));
    return text;
}

} // namespace corvane
