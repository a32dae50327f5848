#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The log the cut shim (cut_shim.cpp) writes during a whole run: one line per call on a path
// under its root, from every process of the run, in the order the calls ended, with tab
// between the fields
//   PID  POINT  OP  ERROR  INODE  MODE  BYTES  KEY  PATH  OTHER  COPY
// POINT: the call's number among the cut points of the cut program, from 0, or "-" in other
// processes. OP: what the call did: create, tmpfile (O_TMPFILE), mkdir, symlink, link, rename,
// unlink, rmdir, mode, sync (fsync), datasync (fdatasync), syncfs (sync or syncfs), write,
// truncate (an open with O_TRUNC of a file that was there, truncate or ftruncate), open (an
// open that may create or truncate and did neither), or cut (the cut itself, logged just
// before the SIGKILL). ERROR: 0, or the errno of a call that failed.
// INODE: the file concerned (made, linked, renamed, removed, changed or synced), 0 when
// unknown. MODE: the permission bits, in octal, of a file made or of a mode set. BYTES: how
// many bytes a write was asked to write (0 for a length set, and for other calls). KEY: the cut
// point's key, "-" in other processes: its kind (create, write, sync, link, rename, remove,
// mode), a space and its path below the root, " -> " and the second path for a rename or
// link; working folders are written "corvane-setup-*-" and files without a name "#unnamed".
// PATH: where the call acted, absolute; for a rename or a link the name or file taken. OTHER:
// the new name of a rename or link, the contents of a symbolic link, else "-". COPY: for a
// sync of a regular file, the name of the file in the store (the log's path plus ".store")
// that holds what the file held, else "-".
namespace corvane::test_support {

struct CutRecord {
    pid_t pid = 0;
    std::optional<long> point;
    std::string op;
    int error = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    std::size_t bytes = 0;
    std::string key;
    std::filesystem::path path;
    std::string other;
    std::string copy;
};

// Throws on a line that does not have the fields above.
[[nodiscard]] std::vector<CutRecord> read_cut_log(const std::filesystem::path& log);

// The records before the cut, all of them when there was none: what had happened when the
// program was killed (other processes' calls after it count as later).
[[nodiscard]] std::span<const CutRecord> before_cut(std::span<const CutRecord> log);

// Whether the log ends in a cut; its record, if so.
[[nodiscard]] const CutRecord* cut_record(std::span<const CutRecord> log);

// A cut point as every run names it: the Nth call (from 1) with this key, or, for writes,
// the call during which the Bth byte written with this key is written.
struct CutPoint {
    std::string key;
    long occurrence = 1;
    std::optional<std::size_t> byte;  // instead of the occurrence

    [[nodiscard]] std::string kind() const { return key.substr(0, key.find(' ')); }
    // The value of CORVANE_CUT_AT that cuts there.
    [[nodiscard]] std::string setting() const;
    // For reports: "KEY #N", "KEY @B".
    [[nodiscard]] std::string text() const;
    friend bool operator==(const CutPoint&, const CutPoint&) = default;
};

// The cut points of a run's log, in the order of their numbers. Where a key has more than
// three writes, only three are taken, named by byte: the first, the one at the middle of the
// bytes written and the last; whatever pieces the data came in, every run has these three.
[[nodiscard]] std::vector<CutPoint> cut_points(std::span<const CutRecord> log);

} // namespace corvane::test_support
