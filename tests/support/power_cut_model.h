#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "support/cut_log.h"
#include "support/file_tree.h"

namespace corvane::test_support {

// The states a folder may come back in after a power cut during a recorded run (cut_log.h),
// as a file system that keeps only what was synced leaves them. The model of durability, after
// ALICE (Pillai et al., OSDI 2014):
//
// - Changes of names and metadata (a file, folder or symbolic link made; a name linked,
//   renamed or removed; a mode changed) reach the disk in the order they were made. The state
//   after a cut holds the first k of the changes made before it, for some k from the smallest
//   number the syncs force up to all of them; each such k is a state.
// - A sync forces a change and, since they arrive in order, every change before it. fsync(2)
//   of a folder forces the changes of names in that folder (a rename between two folders needs
//   both synced); fsync(2) of a file or folder forces the changes of its mode. fdatasync(2)
//   forces no change. A rename or a new file is not forced by an fsync(2) of the file itself,
//   nor of any other folder: ext4 forces more (any fsync commits its journal), but other file
//   systems do not, so what holds here holds on every file system that keeps the promises of
//   fsync(2).
// - A file's data is what it held at its last fsync(2) or fdatasync(2) before the cut; what was
//   written after is lost. A file never synced in the run holds what it held before the run,
//   or nothing if the run made it.
// - A file without a name (made with O_TMPFILE, or whose names were all removed) is gone;
//   timestamps are not modelled.
// The folder as it was before the run counts as being on the disk as a whole.
//
// A record the model cannot follow (a name it does not know, a file it has not seen made, a
// sync of the whole file system) is listed in problems() rather than guessed at.
class PowerCutModel {
public:
    // `before`: the folder `root` as it was before the run (read_tree: identities are inode
    // numbers); `log`: the run's records up to the cut (before_cut); `store`: the folder of
    // the copies the records name. `root` must still be there: its own inode number is read.
    PowerCutModel(const FileTree& before, const std::filesystem::path& root, std::span<const CutRecord> log,
                  const std::filesystem::path& store);

    // The changes made before the cut, and how many of them the syncs force.
    [[nodiscard]] std::size_t changes() const { return changes_.size(); }
    [[nodiscard]] std::size_t forced_changes() const { return forced_; }

    // The state holding the first `count` changes (forced_changes() <= count <= changes()).
    // The identities of its files are the model's own, the same across its states.
    [[nodiscard]] FileTree state(std::size_t count) const;

    // A line for each change, for reports: "rename A -> B", "mode 755 A", ….
    [[nodiscard]] std::string change_text(std::size_t index) const;

    [[nodiscard]] const std::vector<std::string>& problems() const { return problems_; }

private:
    struct File {
        NodeType type;
        mode_t mode;                                 // as made
        std::shared_ptr<const std::string> bytes;    // the data at the last sync, or a link's target
    };

    enum class Action { bind, unbind, move, set_mode };

    struct Change {
        Action action = Action::bind;
        std::filesystem::path path;  // bind, unbind, move: the name; set_mode: where it was done
        std::filesystem::path to;    // move: the new name
        std::size_t file = 0;        // bind, set_mode
        mode_t mode = 0;             // set_mode
        std::vector<std::size_t> folders_to_sync;  // names: the folders that hold them
        bool needs_file_sync = false;              // set_mode: a sync of the file itself
        bool forced = false;
    };

    using Names = std::map<std::filesystem::path, std::size_t>;

    static Change bound(const std::filesystem::path& name, std::size_t file);

    void follow(const CutRecord& record, const std::filesystem::path& root, const std::filesystem::path& store);
    // Adds the change, with the syncs it waits for, and applies it to now_.
    void add_change(Change change);
    void synced(std::size_t file, bool folder_sync);
    std::size_t new_file(NodeType type, mode_t mode, ino_t inode, std::shared_ptr<const std::string> bytes);
    [[nodiscard]] bool known(ino_t inode, const CutRecord& record);
    static void apply(const Change& change, Names& names, std::map<std::size_t, mode_t>& modes);

    std::vector<File> files_;              // index 0: the root folder
    Names before_;
    Names now_;                            // every change so far applied
    std::map<ino_t, std::size_t> by_inode_;
    std::vector<Change> changes_;
    std::size_t forced_ = 0;
    std::vector<std::string> problems_;
};

} // namespace corvane::test_support
