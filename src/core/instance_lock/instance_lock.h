#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "platform/posix/unique_fd.h"

// The single-instance lock, the whole protocol. The README's table of a run's steps points
// here; the rest of this folder is its parts: existing_lock.h (judging and breaking what
// stands at the name) and lock_file_release.h (the release, also for the tidy-up after a
// signal).
//
// Names. One file, "setup.lock" in the setup cache folder (core/setup_cache_dir.h). Nothing is
// ever moved aside, renamed, copied or written: no other name is used, and nothing is left
// anywhere but a lock file of a run that was killed, or whose removal failed.
//
// Marks. Two, both flock(2) exclusive and none in the file's contents or times:
// - the lock file's own, held by its run for the whole run through the descriptor the file
//   was made with, open for writing (NFS emulates flock with a byte-range lock that needs
//   one) and closed on exec, so that no started program keeps it alive;
// - the folder's, held by a run for the moment it breaks a stale lock.
// The lock file's modification time, the moment it was made, is its age. A file is fresh for
// an hour, and whenever its time lies ahead (core/file_age.h).
//
// Taken (take). The folder is made with its parents (failing: unlocked). Then two attempts:
// the lock file is made exclusively (O_CREAT | O_EXCL, 0666 less the umask). Made: it is
// claimed, below. Already there: what stands at the name is judged, below; refuses → busy,
// gone → the next attempt, kept → unlocked. Any other error: unlocked. Two attempts that both
// find an entry gone: unlocked.
//
// Claimed. The new file's flock is taken, waiting up to a second while another process holds
// it (a run judging the file in the instant it was made). Then the name must still hold the
// file: else a run whose clock saw it as an hour old broke it, and this run is busy. Taken, it
// is one of three:
// - flocked: exact, nobody else can break the lock while the run lives;
// - flock pending: the flock was still held after the second (its judge was stopped, or is a
//   process of another user's in the /tmp fallback); try_again() takes it once that holder has
//   let go (the run calls it after each stage), and until then the file alone is the lock;
// - no locks: flock failed otherwise (ENOLCK, EOPNOTSUPP, EIO, ENOSYS, EACCES, …): nobody can
//   flock anything here, and the file alone is the lock, as the design has it.
//
// Judged. What stands at the name is looked at through an O_PATH | O_NOFOLLOW descriptor,
// which opens nothing. A regular file is opened again by its name, for writing else for
// reading (O_NOFOLLOW | O_NONBLOCK | O_NOCTTY), and used only while that is the very device and
// inode of the descriptor: no /proc is needed, and a file swapped in meanwhile is not judged in
// its place. Then:
// - its flock held by another process: refuses, whatever its age (a live run's lock);
// - no longer at the name: gone (its run released it in between);
// - fresh: refuses; stale: broken, below;
// - it cannot be opened: judged by its age alone.
// Anything else (a link, a folder, a FIFO, a device) is never opened: its age is read through
// the name, following a link; unreadable (a dangling link), it refuses; stale, it is broken.
//
// Broken, in one way. The folder's flock is taken, tried once (held by another run, which is
// breaking the lock and goes on with one of its own: refuses); then, while the name still
// holds the entry judged (the same device and inode), it is removed: unlink, or rmdir for an empty folder (failing: kept). The stale
// file's own flock, where this run got it, is held throughout. Every run that breaks a lock
// holds the folder's flock from its look to its removal, and no run can make a lock at an
// occupied name, so where flock works no run removes anything but the stale entry it judged.
//
// Released (release, and the tidy-up after a signal). While the name still holds this run's
// file, it is removed; then the descriptor is closed, which lets go of its flock. A run that
// holds the flock cannot have its lock broken meanwhile, so the look and the removal are one.
//
// Outcomes: taken (this run made the lock file and holds it), unlocked (the run goes on
// without a lock: no folder, no file it could make, a stale entry it could not remove),
// busy (another run is under way, or the entry at the name says so: the run is refused).
//
// What remains where flock cannot be had: where there are no locks; and on NFS, where a folder
// cannot be opened for writing and so takes no flock, for a stale entry whose own flock cannot
// be had either (no regular file, or another user's file that cannot be opened for writing);
// a stale lock file of one's own is broken there under its own flock.
// The design's own rule holds there, and with it the two races it leaves open: two runs that
// break one stale lock at the same moment can both go on (one's look, the other's removal and
// new lock, then the first's removal of that), and a run whose clock sees a live lock as an
// hour old breaks it. Neither leaves a file behind or refuses a run without a reason, and the
// installation's replacement of a file (platform/posix/file_replacement.h) keeps what is
// installed whole when two runs do go on.
namespace corvane {

enum class LockOutcome { taken, unlocked, busy };

class InstanceLock {
public:
    // Takes the lock, judging the age of an existing one against `now` (the wall clock's
    // time; tests set another).
    [[nodiscard]] static InstanceLock take(timespec now);

    InstanceLock(InstanceLock&& other) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { release(); }

    [[nodiscard]] LockOutcome outcome() const { return outcome_; }

    // Where the flock of the lock file is pending: tries it once more, without waiting.
    // Otherwise does nothing.
    void try_again();

    // When taken: removes the lock file while the name still holds it, then lets go of the
    // flock; the outcome is ignored.
    void release();

private:
    enum class Flock { held, pending, none };

    explicit InstanceLock(LockOutcome outcome) : outcome_(outcome) {}
    InstanceLock(const std::filesystem::path& path, UniqueFd file, const struct stat& identity, Flock flock);

    [[nodiscard]] static InstanceLock claim(const std::filesystem::path& path, UniqueFd file);

    LockOutcome outcome_;
    UniqueFd file_;  // open while taken, with the flock on it where one could be had
    std::filesystem::path path_;
    struct stat identity_ {};
    Flock flock_ = Flock::none;
};

inline constexpr char busy_message[] = "Установка Corvane Launcher уже идёт в другом окне.";

} // namespace corvane
