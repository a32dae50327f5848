// file_replacement_loop PATH BYTE SIZE COUNT
// Replaces PATH COUNT times with SIZE copies of BYTE, mode 0644, written in pieces of 64 KiB a
// millisecond apart, as a download into place would trickle in. Prints a line "STEP ERRNO"
// for each replacement that failed (another one took the ".new" name in between, say), then
// how many failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/posix/file_ops.h"
#include "platform/posix/file_replacement.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    if (argc != 5)
        return 64;
    const std::filesystem::path path = argv[1];
    const std::string piece(65536, argv[2][0]);
    const std::size_t size = std::strtoul(argv[3], nullptr, 10);
    const int count = std::atoi(argv[4]);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const auto replaced = replace_file(path, 0644, [&](BorrowedFd file) -> OsResult<> {
            for (std::size_t written = 0; written < size; written += piece.size()) {
                if (auto done = write_all(file, piece); !done)
                    return done;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return {};
        });
        if (!replaced) {
            ++failed;
            const char* steps[] = {"write", "set_mode", "sync", "rename"};
            std::printf("%s %d\n", steps[static_cast<int>(replaced.error().step)], replaced.error().error.code);
        }
    }
    std::printf("%d\n", failed);
    return 0;
}
