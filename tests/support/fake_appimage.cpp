// A stand-in for the launcher AppImage, steered by environment variables.
//
// "--appimage-extract PATTERN" writes into ./squashfs-root what CORVANE_FAKE_ICON asks for
// (default "file"):
//   file          .DirIcon is a regular file
//   relative      .DirIcon -> corvane-launcher.png; that pattern writes the file
//   nested        .DirIcon -> usr/share/icons/corvane-launcher.png, likewise
//   chained       .DirIcon -> corvane-launcher.png, itself a link to icons/real.png
//   absolute      .DirIcon -> this program's own absolute path
//   dotdot        .DirIcon -> icons/../corvane-launcher.png; that pattern writes the file
//   fail          .DirIcon is a regular file, but the extraction exits with status 1
//   killed        .DirIcon is a regular file, then the extraction dies by SIGKILL
//   second-fails  as relative, but the second extraction exits with status 3
//   missing       nothing is written, status 0
//   directory     .DirIcon is a folder
//   dangling      .DirIcon -> corvane-launcher.png, which no extraction writes
// Every extraction also talks on standard output and standard error.
//
// In both roles, when CORVANE_FAKE_DESCRIPTORS names a file, it first appends a line
// "appimage-extract: N N …" or "launcher: N N …" there, listing the descriptors it was
// started with.
//
// Without arguments it plays the launcher: it records its environment, standard streams
// and signal state into the file CORVANE_FAKE_RECORD (if set), talks on both streams and
// then does what CORVANE_FAKE_RUN says (default "live"):
//   live    runs for 5 seconds, then exits with 0
//   exit0   exits with 0 at once
//   exit1   exits with 1 after one second
//   segv    dies by SIGSEGV at once, without a core image
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "fake_appimage.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace corvane::fake_appimage;

namespace {

std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

void talk()
{
    std::printf("fake AppImage noise on standard output\n");
    std::fprintf(stderr, "fake AppImage noise on standard error\n");
    std::fflush(nullptr);
}

void write(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

[[noreturn]] void die_by(int signal_number)
{
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    std::_Exit(99);
}

int extract_dir_icon(const fs::path& root, const std::string& mode)
{
    const fs::path icon = root / ".DirIcon";
    if (mode == "file") {
        write(icon, dir_icon_bytes);
    } else if (mode == "relative" || mode == "chained" || mode == "second-fails" || mode == "dangling") {
        fs::create_symlink("corvane-launcher.png", icon);
    } else if (mode == "nested") {
        fs::create_symlink("usr/share/icons/corvane-launcher.png", icon);
    } else if (mode == "absolute") {
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), icon);
    } else if (mode == "dotdot") {
        fs::create_symlink("icons/../corvane-launcher.png", icon);
    } else if (mode == "fail") {
        write(icon, dir_icon_bytes);
        return 1;
    } else if (mode == "killed") {
        write(icon, dir_icon_bytes);
        die_by(SIGKILL);
    } else if (mode == "directory") {
        fs::create_directory(icon);
    } else if (mode != "missing") {
        return 2;
    }
    return 0;
}

int extract_linked(const fs::path& root, const std::string& mode, const std::string& pattern)
{
    if (mode == "dangling" || fs::path(pattern).is_absolute())
        return 0;
    const fs::path target = root / pattern;
    fs::create_directories(target.parent_path());
    if (mode == "chained") {
        fs::create_directories(root / "icons");
        write(root / "icons" / "real.png", linked_icon_bytes);
        fs::create_symlink("icons/real.png", target);
    } else {
        write(target, linked_icon_bytes);
    }
    return mode == "second-fails" ? 3 : 0;
}

void note_descriptors(std::string_view role)
{
    const char* log = std::getenv("CORVANE_FAKE_DESCRIPTORS");
    if (log == nullptr)
        return;
    // Listing the folder takes a descriptor of its own, which points to the folder.
    const std::string listing = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::set<int> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (fs::read_symlink(entry.path(), gone) != listing)
            open.insert(std::stoi(entry.path().filename().string()));
    }
    std::string line(role);
    line += ":";
    for (const int fd : open)
        line += " " + std::to_string(fd);
    std::ofstream(log, std::ios::app) << line << "\n";
}

void record(const fs::path& path)
{
    std::string text;
    for (char** entry = environ; *entry != nullptr; ++entry)
        text += std::string("env:") + *entry + "\n";
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code error;
        text += "fd" + std::to_string(fd) + ":"
                + fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string() + "\n";
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:"))
            text += line + "\n";
    }
    // Whole or not at all: the test may look while this process still runs.
    fs::path partial = path;
    partial += ".partial";
    write(partial, text);
    fs::rename(partial, path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--appimage-extract") {
        note_descriptors("appimage-extract");
        talk();
        const fs::path root = "squashfs-root";
        fs::create_directories(root);
        const std::string mode = setting("CORVANE_FAKE_ICON", "file");
        const std::string pattern = argv[2];
        return pattern == ".DirIcon" ? extract_dir_icon(root, mode) : extract_linked(root, mode, pattern);
    }
    if (argc != 1)
        return 64;

    note_descriptors("launcher");
    if (const char* record_path = std::getenv("CORVANE_FAKE_RECORD"))
        record(record_path);
    talk();
    const std::string mode = setting("CORVANE_FAKE_RUN", "live");
    if (mode == "exit0")
        return 0;
    if (mode == "exit1") {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return 1;
    }
    if (mode == "segv") {
        const rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        die_by(SIGSEGV);
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 0;
}
