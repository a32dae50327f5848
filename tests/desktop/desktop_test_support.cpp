/*
 * Builds the commands, folders and readers that the desktop tests share. A sandboxed command goes
 * through unshare and a small shell script, which mounts its own /dev and /usr/local/lib and then
 * replaces itself with the wanted program. InstallFolders prepares the files on disk, and
 * install_options turns its paths into a call of the desktop driver.
 */
#include "desktop_test_support.h"

#include <sys/stat.h>

#include <stdexcept>

namespace corvane::testing {

namespace {

// Runs as: sh -c SCRIPT sandbox SCRATCH DEVICE LIBRARY PROGRAM ARGS…
constexpr char sandbox_script[] = R"(set -e
scratch=$1 device=$2 library=$3
shift 3
caller_path=$PATH
PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t tmpfs tmpfs "$scratch"
: > "$scratch/null"
mount --bind /dev/null "$scratch/null"
if [ "$device" = present ]; then : > "$scratch/fuse"; fi
mount --move "$scratch" /dev
mount -t tmpfs tmpfs /usr/local/lib
cd /usr/local/lib
case "$library" in
  file) : > libfuse.so.2 ;;
  link_to_file) : > libfuse.so.2.9.9; ln -s libfuse.so.2.9.9 libfuse.so.2 ;;
  broken_link) ln -s libfuse.so.2.9.9 libfuse.so.2 ;;
  fuse3_only) : > libfuse3.so.3 ;;
esac
cd /
PATH=$caller_path
exec "$@"
)";

// These words are the labels of the script's `case`, so both must change together; `none` has no
// label there and leaves the library folder empty.
const char* library_word(FuseLibrary library)
{
    switch (library) {
    case FuseLibrary::none: return "none";
    case FuseLibrary::file: return "file";
    case FuseLibrary::link_to_file: return "link_to_file";
    case FuseLibrary::broken_link: return "broken_link";
    case FuseLibrary::fuse3_only: return "fuse3_only";
    }
    return "none";
}

} // namespace

std::vector<std::string> in_fuse_sandbox(const std::filesystem::path& scratch, FuseDevice device,
                                         FuseLibrary library, std::vector<std::string> argv)
{
    std::filesystem::create_directories(scratch);
    // `sandbox` becomes $0 and the script's `shift 3` drops the next three words, so argv arrives
    // unchanged as "$@". With `set -e`, a failed mount ends the script before the program starts.
    std::vector<std::string> wrapped = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", sandbox_script, "sandbox",
                                        scratch.string(), device == FuseDevice::present ? "present" : "absent",
                                        library_word(library)};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool fuse2_outside_sandbox_reach()
{
    for (const char* path : {"/usr/lib/libfuse.so.2", "/usr/lib64/libfuse.so.2", "/usr/lib/x86_64-linux-gnu/libfuse.so.2",
                             "/lib/x86_64-linux-gnu/libfuse.so.2", "/lib64/libfuse.so.2"}) {
        struct stat info {};
        // stat follows links, so a link whose target is missing does not count as the library.
        if (::stat(path, &info) == 0)
            return true;
    }
    return false;
}

InstallFolders::InstallFolders()
{
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(work);
    // `work` must exist by now, since copy_file creates no parent folders.
    std::filesystem::copy_file(FAKE_APPIMAGE, installer);
}

ChildOptions InstallFolders::install_options(const std::string& icon_mode) const
{
    ChildOptions options;
    options.argv = {DESKTOP_DRIVER, "install", work.string(), installer.string()};
    options.env = {
        {"HOME", home.string()},
        {"PATH", FAKE_TOOLS},
        {"CORVANE_FAKE_ICON", icon_mode},
        {"CORVANE_FAKE_TOOL_LOG", tool_log.string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_DATA_DIRS", std::nullopt},
    };
    return options;
}

std::string stand_in_appimage_bytes() { return read_file(FAKE_APPIMAGE); }

std::vector<std::string> record_lines(const std::string& record, std::string_view prefix)
{
    std::vector<std::string> lines;
    // With prefix "a=", the record "a=1\nb=2\na=3" gives "1" and "3". The last line needs no
    // newline: find returns npos, substr stops at the end of the text, and start moves to size,
    // ending the loop.
    for (std::size_t start = 0; start < record.size();) {
        const std::size_t end = record.find('\n', start);
        const std::string line = record.substr(start, end - start);
        if (line.starts_with(prefix))
            lines.push_back(line.substr(prefix.size()));
        start = end == std::string::npos ? record.size() : end + 1;
    }
    return lines;
}

mode_t mode_of(const std::filesystem::path& path)
{
    // lstat reports a link's own mode, not its target's. The mask drops the file type, so 0100644
    // becomes 0644.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        throw std::runtime_error("no such path: " + path.string());
    return info.st_mode & 07777;
}

} // namespace corvane::testing
