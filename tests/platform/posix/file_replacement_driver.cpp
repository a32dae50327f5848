// One of two programs putting a file in place at one name at the same moment, for the schedule
// explorer of replacements (tests/faults/replacement_schedules_test.cpp):
//   file_replacement_driver PATH SOURCE
// replaces PATH with the file SOURCE, mode 0755 (replace_with_file, as the installation puts the
// AppImage in place), and says "replaced", or the step that failed and its errno, on standard
// output and, under the explorer (tests/support/schedule_shim.cpp), as a step of its own.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "platform/posix/file_ops.h"
#include "platform/posix/file_replacement.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    if (argc != 3)
        return 64;
    const auto source = open_file(argv[2], O_RDONLY);
    const auto info = source ? status_of(source->borrow()) : OsResult<struct stat>(std::unexpected(source.error()));
    if (!info)
        return 66;
    const auto replaced = replace_with_file(argv[1], 0755, source->borrow(), static_cast<std::uint64_t>(info->st_size));
    const char* steps[] = {"write", "set_mode", "sync", "rename"};
    const std::string said = replaced ? std::string("replaced")
                                      : std::string(steps[static_cast<int>(replaced.error().step)]) + " "
                                            + std::to_string(replaced.error().error.code);
    std::printf("%s\n", said.c_str());
    std::fflush(stdout);
    using Point = void (*)(const char*);
    if (const auto tell = reinterpret_cast<Point>(::dlsym(RTLD_DEFAULT, "corvane_schedule_point")))
        tell(said.c_str());
    return 0;
}
