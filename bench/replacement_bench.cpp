// replacement_bench INSTALLER_FILE TARGET durable|plain
// Puts a copy of INSTALLER_FILE at TARGET as the installation puts a copy of the AppImage in
// place from another file system (through TARGET.new, mode 0755, rename) and prints the
// seconds that took. "durable" is replace_file itself, which flushes the new file to the disk
// before it is named and the folder after the rename; "plain" copies into a new file at the
// ".new" name and takes the same steps without the two flushes, for comparison.
// Driven by replacement_bench.sh.
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/posix/file_copy.h"
#include "platform/posix/file_ops.h"
#include "platform/posix/file_replacement.h"

namespace {

using namespace corvane;

bool replace_without_flushing(const std::filesystem::path& target, int installer)
{
    const std::filesystem::path temporary = temporary_path_of(target);
    auto file = create_fresh_file(temporary);
    return file && copy_file_bytes(BorrowedFd(installer), file->borrow()) && set_mode(file->borrow(), 0755)
           && close_file(std::move(*file)) && rename_path(temporary, target);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[3], "durable") != 0 && std::strcmp(argv[3], "plain") != 0)) {
        std::fputs("usage: replacement_bench INSTALLER_FILE TARGET durable|plain\n", stderr);
        return 2;
    }
    const auto installer = open_file(argv[1], O_RDONLY);
    if (!installer) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    const std::filesystem::path target = argv[2];
    const auto started = std::chrono::steady_clock::now();
    const bool done = std::strcmp(argv[3], "durable") == 0
                          ? replace_file(target, 0755, [&](BorrowedFd file) { return copy_file_bytes(installer->borrow(), file); })
                                .has_value()
                          : replace_without_flushing(target, installer->get());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!done) {
        std::fputs("the replacement failed\n", stderr);
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}
