#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_run.h"
#include "support/https_fixture.h"
#include "support/temp_home.h"

// Whole runs of the installer's test build: what the local HTTPS server publishes and the
// temporary home a run installs into.
namespace corvane::test_support {

// Where the published build list says the AppImage is, on the storage host.
inline constexpr char appimage_target[] = "/files/CorvaneLauncher-3.1.4.AppImage";

// The stand-in AppImage (tests/support/fake_appimage.cpp) with `padding` bytes appended; the
// ELF loader ignores them, so every padding gives a different file that still runs.
[[nodiscard]] std::string stand_in_appimage(std::size_t padding = 0);

// A build-list document naming one linux-x86_64 build, its version and address written as
// JSON strings, escapes and all.
[[nodiscard]] std::string build_list_text(std::string_view version, std::string_view address,
                                          std::string_view signature);

// The error screen of a failed run with this message.
[[nodiscard]] std::string error_screen(std::string_view message);

// How the AppImage's address answers, given the file that holds the published AppImage.
using AppImageReplies = std::function<std::vector<FixtureReply>(const std::filesystem::path& file)>;

// The AppImage served from its file as usual, but every body (the whole file's and each
// range's) pauses for `pause` once it has sent the file's size divided by `divisor` in bytes.
[[nodiscard]] AppImageReplies pausing_replies(std::uint64_t divisor, std::chrono::milliseconds pause);

// What the server publishes: the stand-in AppImage with `padding` bytes appended, and a build
// list for `version` naming it at `address` (empty: its place on the storage host,
// appimage_target), with the signature of the AppImage or, when given, of other bytes. The
// AppImage is served at the request target `served_at`, matched byte for byte, from its file
// with Range support unless `replies` says otherwise; the server answers `other_routes` too,
// and the proxy speaks https when `proxy_tls` says so.
struct Publication {
    std::size_t padding = 0;
    std::optional<std::string> signed_instead = std::nullopt;
    AppImageReplies replies = {};
    std::string version = "3.1.4";
    std::string address = {};
    std::string served_at = appimage_target;
    std::map<std::string, std::vector<FixtureReply>> other_routes = {};
    std::optional<TlsVersions> proxy_tls = std::nullopt;
};

class PublishedBuild {
public:
    explicit PublishedBuild(const Publication& publication);

    [[nodiscard]] const std::string& appimage() const { return appimage_; }

    // The Range of every request for the AppImage's target, "" for a request without one.
    [[nodiscard]] std::vector<std::string> appimage_ranges() const;
    [[nodiscard]] std::vector<LoggedRequest> requests() const { return fixture_.requests(); }
    [[nodiscard]] std::vector<LoggedConnect> connects() const { return fixture_.connects(); }

    void route_through_proxy(ChildOptions& options) const;

private:
    FixtureOptions routes(const Publication& publication);

    TempDir files_;  // before the fixture, which serves from it
    std::string appimage_;
    std::string served_at_;
    HttpsFixture fixture_;
};

// A temporary home and the places a run fills in it.
struct Home {
    Home();

    TempDir root;
    std::filesystem::path path = root / "home";
    std::filesystem::path launcher_record = root / "launcher.record";  // written by the stand-in launcher
    std::filesystem::path appimage = path / ".local/share/corvane-launcher/CorvaneLauncher.AppImage";
    std::filesystem::path icon = path / ".local/share/corvane-launcher/icon.png";
    std::filesystem::path entry_folder = path / ".local/share/applications";
    std::filesystem::path setup_folder = path / ".cache/corvane/setup";

    // The test build with this HOME; the stand-in launcher does what `launcher_run` says
    // (see fake_appimage.cpp).
    [[nodiscard]] ChildOptions installer(const std::string& launcher_run = "exit0") const;

    // Puts `bytes` in place as an earlier installation's AppImage, mode 0755.
    void install_previous(std::string_view bytes) const;
};

} // namespace corvane::test_support
