/*
 * Builds the world one installer run sees: a publication written to disk, signed and served over
 * local HTTPS, and a home folder to install into. Constructing a PublishedBuild does the
 * publishing: it makes the AppImage bytes, then writes and signs them while assembling the routes
 * the fixture starts with. A test then points a run's ChildOptions at the fixture's proxy and
 * afterwards reads back the requests it logged.
 */
#include "support/published_build.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/minisign_tool.h"
#include "test_paths.h"

namespace corvane::test_support {

std::string stand_in_appimage(std::size_t padding) { return read_file(FAKE_APPIMAGE) + std::string(padding, 'Z'); }

std::string build_list_text(std::string_view version, std::string_view address, std::string_view signature)
{
    // The version and address go through dump(), which adds the quotes and escapes; the signature
    // is pasted between literal quotes, so it must need no escaping, as base64 does not.
    return R"({"version": )" + nlohmann::json(version).dump() + R"(, "platforms": {"linux-x86_64": {)"
           + R"("url": )" + nlohmann::json(address).dump() + ", " + R"("signature": ")" + std::string(signature)
           + R"("}}})";
}

std::string error_screen(std::string_view message)
{
    return "\nНе удалось установить Corvane Launcher.\n\n" + std::string(message)
           + "\n\nПроверьте подключение к интернету и антивирус, затем запустите установщик ещё раз. "
             "Если не помогает — скачайте полный установщик на странице corvane.test/launcher.\n";
}

AppImageReplies pausing_replies(std::uint64_t divisor, std::chrono::milliseconds pause)
{
    return [divisor, pause](const std::filesystem::path& file) {
        FixtureReply reply;
        reply.file = file;
        // A 1000-byte file with divisor 4 stalls at byte 250. The divisor must not be zero.
        reply.stall_at = std::filesystem::file_size(file) / divisor;
        reply.stall = pause;
        return std::vector<FixtureReply> {reply};
    };
}

// routes() reads files_ and appimage_ while fixture_ is being initialised, so both must stay
// declared before it.
PublishedBuild::PublishedBuild(const Publication& publication)
    : appimage_(stand_in_appimage(publication.padding)), served_at_(publication.served_at), fixture_(routes(publication))
{
}

std::vector<std::string> PublishedBuild::appimage_ranges() const
{
    std::vector<std::string> ranges;
    for (const auto& request : fixture_.requests()) {
        if (request.target == served_at_) {
            // When a request carries several Range headers, just the first is reported.
            const auto values = request.values("Range");
            ranges.push_back(values.empty() ? "" : values.front());
        }
    }
    return ranges;
}

void PublishedBuild::route_through_proxy(ChildOptions& options) const
{
    for (const auto& [name, value] : fixture_.proxy_environment())
        options.env[name] = value;
}

FixtureOptions PublishedBuild::routes(const Publication& publication)
{
    const std::filesystem::path file = files_ / "launcher.AppImage";
    write_file(file, appimage_);
    // Signed from a file of its own, so signed_instead can make the signature mismatch the
    // AppImage served.
    write_file(files_ / "signed", publication.signed_instead.value_or(appimage_));
    const std::string signature = base64_of(minisign_sign(files_ / "signed", SignatureKind::prehashed));
    const std::string address = publication.address.empty()
                                    ? std::string("https://") + test_paths::storage_host + appimage_target
                                    : publication.address;
    FixtureOptions options;
    options.routes = publication.other_routes;
    options.proxy_tls = publication.proxy_tls;
    // Set after other_routes is copied, so this entry replaces one there for the same target.
    options.routes["/v2/install.json"] = {ok_reply(build_list_text(publication.version, address, signature))};
    if (publication.replies) {
        options.routes[publication.served_at] = publication.replies(file);
    } else {
        FixtureReply whole;
        whole.file = file;
        options.routes[publication.served_at] = {whole};
    }
    return options;
}

Home::Home() { std::filesystem::create_directories(path); }

ChildOptions Home::installer(const std::string& launcher_run) const
{
    ChildOptions options = installer_options(path);
    options.env["CORVANE_FAKE_RECORD"] = launcher_record.string();
    options.env["CORVANE_FAKE_RUN"] = launcher_run;
    return options;
}

void Home::install_previous(std::string_view bytes) const
{
    // The constructor makes the home itself but not this folder.
    std::filesystem::create_directories(appimage.parent_path());
    write_file(appimage, bytes);
    ::chmod(appimage.c_str(), 0755);
}

} // namespace corvane::test_support
