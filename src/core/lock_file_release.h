#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string_view>

namespace corvane {

// The times a lock file is set to when its run lets go of it: stale to any run at once.
inline constexpr timespec released_lock_mark {0, 0};

// A lock file this run made and holds: its path, the device and inode it was made with, the
// descriptor that holds it, whether that descriptor holds the file's flock, and a name of this
// run's own that the file is moved to on its way out where it does not.
struct HeldLockFile {
    std::filesystem::path path;
    struct stat identity;
    int descriptor;
    bool flocked;
    std::filesystem::path aside;
};

// "corvane-setup-PID-WHAT" (PID this process's) in the folder of the lock file `path`, where a
// lock file is moved on its way out: a name that nobody else uses, and that the clean-up of old
// working folders removes should anything be left there.
[[nodiscard]] std::filesystem::path lock_aside_path(const std::filesystem::path& path, std::string_view what);

// Removes the lock file while its name still holds it, and marks it let go (its times set to
// released_lock_mark). Where it holds the file's flock, no other run can break the lock in that
// moment, and a look at the name before the removal suffices. Where it does not, another run
// may break the lock as stale just then and make its own: so the file is moved aside first,
// which takes it from the name at once, and removed there only as this run's (or as one that
// its run has let go); another run's lock moved by mistake is put back, and taken away after
// all should its run have let it go meanwhile. A run that finds its file gone from the name
// marks it, then looks again: one that has it aside and puts it back then sees the mark. The
// outcome is ignored. Cannot throw, for the tidy-up after a signal.
void release_lock_file(const HeldLockFile& lock) noexcept;

} // namespace corvane
