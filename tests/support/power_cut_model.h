#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/cut_log.h"
#include "support/file_tree.h"

namespace corvane::test_support {

// Which file system's promises a power cut is judged by.
enum class Durability {
    // A metadata journal that commits changes of names and modes in the order they were made,
    // as ext4 (data=ordered) and xfs do.
    journalled_in_order,
    // Only what fsync(2) promises: nothing reaches the disk in any order unless a sync forced
    // it.
    posix,
};

inline constexpr Durability both_durabilities[] = {Durability::journalled_in_order, Durability::posix};

[[nodiscard]] const char* described(Durability durability);

// The states a folder may come back in after a power cut during a recorded run (cut_log.h),
// after ALICE (Pillai et al., OSDI 2014). Changes of names and modes are a file, folder or
// symbolic link made; a name linked, renamed or removed; a mode changed.
//
// What a sync forces, in both ways: fsync(2) of a folder forces the changes of names in that
// folder made before it (a rename between two folders needs both synced); fsync(2) of a file
// or folder forces the changes of its mode. fdatasync(2) forces no change. A rename or a new
// file is not forced by an fsync(2) of the file itself, nor of any other folder.
//
// Journalled in order: changes reach the disk in the order they were made, so a state holds
// the first k of them, for each k from the smallest number the syncs force (a forced change
// and every one before it) up to all. That holds on ext4 and xfs, which force more still (any
// fsync(2) there commits the whole journal), and no further: where changes do not reach the
// disk in order (btrfs, or a file system that keeps only what POSIX promises), a sync of one
// folder does not force what was done before it in another.
//
// POSIX: a change survives only when a sync forced it and what it depends on survives; any
// other change may be kept or lost independently of the rest. A change depends on the changes
// that made what it needs, as the run found it: a new name needs its folder's own name (a
// folder made in the run, and its parents', up to a folder from before the run) and the name
// free; a rename or a removal needs the file at its old name. A lost change loses what depends
// on it. Of the subsets of the unforced changes, these are explored: none lost; each lost
// alone; all lost together; and each in-order cut (every unforced change from the kth on
// lost), which gives the journalled states as well. That is enough for the installation: it
// puts each of its files into place by a chain of changes, each depending on the one before
// (folders made, a file named in the last, renamed over the final name), so the outcomes of a
// chain are its prefixes; and what is judged concerns one name, or two where one is kept and
// the other not (a new desktop entry beside an old AppImage). Losing one change alone leaves
// one chain at any of its prefixes with everything else kept; losing all, or all from the kth
// on, leaves every chain at its fewest, or at the journalled states. Not explored: two chains
// both cut short in their middles, and other subsets.
//
// Data, in both ways: a file holds what it held at its last fsync(2) or fdatasync(2) before
// the cut (before the run, or nothing when the run made it), unless it was written after that
// sync, in which case it may also hold what it held at the cut, or a torn write: the first N
// blocks (4096 bytes) of what it held at the cut and after them what it held at the sync. A
// file truncated after its last sync may instead hold 0 bytes, or the first N blocks of what
// it held at the cut. N is sampled: 1, the middle block and the last but one. These states of
// one file at a time are explored over two states of the names: all changes kept, and the
// fewest the way allows.
//
// A file without a name (made with O_TMPFILE, or whose names were all removed) is gone;
// timestamps are not modelled. The folder as it was before the run counts as being on the
// disk as a whole.
//
// A record the model cannot follow (a name it does not know, a file it has not seen made, a
// sync of the whole file system) is listed in problems() rather than guessed at.
class PowerCutModel {
public:
    // `before`: the folder `root` as it was before the run, `at_cut`: as it is after the cut
    // (read_tree both: identities are inode numbers); `log`: the run's records up to the cut
    // (before_cut); `store`: the folder of the copies the records name. `root` must still be
    // there: its own inode number is read.
    PowerCutModel(const FileTree& before, const FileTree& at_cut, const std::filesystem::path& root,
                  std::span<const CutRecord> log, const std::filesystem::path& store);

    // The changes made before the cut, and how many of them come before the last one a sync
    // forced, that one included: the fewest a journalled state holds.
    [[nodiscard]] std::size_t changes() const { return changes_.size(); }
    [[nodiscard]] std::size_t forced_changes() const { return forced_; }

    // The states a power cut may leave under `durability`, numbered from 0: the states of the
    // names first (for the journalled way, from the fewest changes kept to all), then those of
    // files' data. The identities of their files are the model's own, the same across states.
    [[nodiscard]] std::size_t states(Durability durability) const { return choices_[index_of(durability)].size(); }
    [[nodiscard]] FileTree state(Durability durability, std::size_t index) const;
    // For reports: which changes the state lost and what a file holds, if not what was synced.
    [[nodiscard]] std::string state_text(Durability durability, std::size_t index) const;

    // A line for each change, for reports: "rename A -> B", "mode 755 of A", ….
    [[nodiscard]] std::string change_text(std::size_t index) const;

    [[nodiscard]] const std::vector<std::string>& problems() const { return problems_; }

private:
    struct File {
        NodeType type;
        mode_t mode;                                 // as made
        std::shared_ptr<const std::string> bytes;    // the data at the last sync, or a link's target
        std::shared_ptr<const std::string> at_cut;   // the data at the cut, when written since
        bool truncated = false;                      // since the last sync
        bool written = false;                        // since the last sync
    };

    enum class Action { bind, unbind, move, set_mode };

    struct Change {
        Action action = Action::bind;
        std::filesystem::path path;  // bind, unbind, move: the name; set_mode: where it was done
        std::filesystem::path to;    // move: the new name
        std::size_t file = 0;        // the file named, removed, moved or changed
        mode_t mode = 0;             // set_mode
        // bind, move: the folder the new name goes into, as the run saw it.
        std::size_t folder = 0;
        std::vector<std::size_t> folders_to_sync;  // names: the folders that hold them
        bool needs_file_sync = false;              // set_mode: a sync of the file itself
        bool forced = false;
    };

    using Names = std::map<std::filesystem::path, std::size_t>;
    using Modes = std::map<std::size_t, mode_t>;

    enum class Data { torn, cut_short, at_cut };

    // One state: the changes lost (with those that depend on them), and one file's data other
    // than what was synced.
    struct Choice {
        std::set<std::size_t> lost;
        std::optional<std::size_t> file;
        Data data = Data::at_cut;
        std::size_t blocks = 0;  // torn, cut_short
    };

    static std::size_t index_of(Durability durability) { return durability == Durability::posix ? 1 : 0; }

    void follow(const CutRecord& record, const std::filesystem::path& root, const std::filesystem::path& store);
    // Adds the change, with the syncs it waits for and what it finds, and applies it to now_.
    void add_change(Change change);
    void synced(std::size_t file, bool folder_sync);
    std::size_t new_file(NodeType type, mode_t mode, ino_t inode, std::shared_ptr<const std::string> bytes);
    [[nodiscard]] bool known(ino_t inode, const CutRecord& record);
    void take_data_at_cut(const FileTree& at_cut);
    void choose_states();
    void add_data_choices(std::vector<Choice>& choices, const std::set<std::size_t>& lost) const;

    // Whether the change finds what it needs in `names`: it is lost with what it depends on
    // otherwise.
    [[nodiscard]] bool applies(const Change& change, const Names& names) const;
    static void apply(const Change& change, Names& names, Modes& modes);
    // The names and modes after the changes, those in `lost` and those that depend on them
    // left out.
    void names_without(const std::set<std::size_t>& lost, Names& names, Modes& modes) const;
    [[nodiscard]] std::shared_ptr<const std::string> data_of(const File& file, const Choice& choice) const;

    std::vector<File> files_;              // index 0: the root folder
    Names before_;
    Names now_;                            // every change so far applied
    std::map<ino_t, std::size_t> by_inode_;
    std::vector<Change> changes_;
    std::size_t forced_ = 0;               // one past the last change a sync forced
    std::vector<Choice> choices_[2];       // by index_of
    std::vector<std::string> problems_;
};

} // namespace corvane::test_support
