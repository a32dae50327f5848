/*
 * Builds a command line that runs a program with a made-up /dev and /usr/local/lib, and checks the
 * library folders which that command leaves as they are. Nothing is mounted here: the shell script
 * does it in its own mount namespace once the caller runs the command.
 */
#include "support/fuse_sandbox.h"

#include <sys/stat.h>

namespace corvane::test_support {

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

// These words have to match the script's case labels; "none" matches no label, which leaves the
// fresh /usr/local/lib empty.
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
    // The word "sandbox" becomes the script's $0, so scratch, device and library are $1 to $3, and
    // "shift 3" leaves just the program and its arguments for exec.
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
        // stat follows links, so a libfuse.so.2 whose target is gone does not count as present.
        struct stat info {};
        if (::stat(path, &info) == 0)
            return true;
    }
    return false;
}

} // namespace corvane::test_support
