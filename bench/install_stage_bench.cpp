// install_stage_bench WORK_DIR INSTALLER_FILE
// Runs the installation stage once, as the pipeline does after the signature check: the
// installer file opened for reading and its whole length as the checked one, HOME as the
// caller set it. Prints the stage's wall time in seconds and the bytes this process caused
// to be written to the disk meanwhile (write_bytes of /proc/self/io), separated by a space.
// Driven by install_stage_bench.sh.
#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "install/desktop/desktop_integration.h"
#include "platform/appimage/fuse_check.h"
#include "platform/posix/file_ops.h"

namespace {

std::uint64_t written_bytes()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "write_bytes:")
            return value;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: install_stage_bench WORK_DIR INSTALLER_FILE\n";
        return 2;
    }
    auto installer = corvane::open_file(argv[2], O_RDONLY);
    const auto info = corvane::status_of(argv[2]);
    if (!installer || !info) {
        std::cerr << "cannot open " << argv[2] << "\n";
        return 2;
    }
    std::FILE* quiet = std::fopen("/dev/null", "w");
    corvane::StatusConsole console(quiet);
    const corvane::CheckedInstaller checked {std::move(*installer), static_cast<std::uint64_t>(info->st_size)};

    const std::uint64_t written_before = written_bytes();
    const auto start = std::chrono::steady_clock::now();
    const auto installed =
        corvane::DesktopIntegration::install(console, argv[1], checked, corvane::FuseCheck::launch_environment());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const std::uint64_t written = written_bytes() - written_before;
    if (!installed) {
        std::cerr << installed.error().message << "\n";
        return 1;
    }
    std::printf("%.3f %llu\n", elapsed.count(), static_cast<unsigned long long>(written));
    return 0;
}
