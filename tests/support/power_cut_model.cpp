/*
 * Replays a run's log of file operations as a list of changes to names and modes, then builds the
 * folder trees a power cut could leave. The constructor works in a fixed order: it numbers the
 * files of the tree before the run, follows the log, takes the data found at the cut, and last
 * picks the choices, each a set of lost changes and at most one file with data other than what was
 * synced. state() turns a choice into a tree by replaying the changes without the lost ones. Files
 * are known by their index in files_, which stays valid because no entry is ever removed.
 */
#include "support/power_cut_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "support/temp_home.h"

namespace corvane::test_support {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t block_size = 4096;

// Compares whole path components: "a/b/c" and "a/b" itself are within "a/b", but "a/bc" is not,
// since no '/' follows the prefix.
bool within(const fs::path& path, const fs::path& folder)
{
    const std::string& text = path.native();
    const std::string& prefix = folder.native();
    return text == prefix || (text.size() > prefix.size() && text.starts_with(prefix) && text[prefix.size()] == '/');
}

// One shared empty string for files made in the run, so that their bytes can be read through the
// pointer before any sync has filled them.
const std::shared_ptr<const std::string>& no_bytes()
{
    static const auto empty = std::make_shared<const std::string>();
    return empty;
}

// The numbers of blocks a torn or cut-short file keeps of `bytes`: the first, the middle one
// and the last but one, of those that leave some of it out.
std::set<std::size_t> sampled_blocks(std::size_t bytes)
{
    const std::size_t blocks = (bytes + block_size - 1) / block_size;
    std::set<std::size_t> sample;
    // 20000 bytes are 5 blocks, which gives 1, 2 and 4; 8192 bytes are 2 blocks, which gives 1
    // alone. A single block gives nothing, and for 0 bytes blocks - 1 wraps to a huge number that
    // the check against blocks turns away.
    for (const std::size_t kept : {std::size_t {1}, blocks / 2, blocks - 1}) {
        if (kept >= 1 && kept < blocks)
            sample.insert(kept);
    }
    return sample;
}

} // namespace

const char* described(Durability durability)
{
    return durability == Durability::posix ? "POSIX" : "journalled in order";
}

PowerCutModel::PowerCutModel(const FileTree& before, const FileTree& at_cut, const fs::path& root,
                             std::span<const CutRecord> log, const fs::path& store)
{
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0)
        throw std::runtime_error("no folder " + root.string());
    // The root must be entry 0, as folder_of and applies use 0 for the parent of a name without
    // one. Its inode is registered too, so that a sync of the root itself finds its file.
    files_.push_back({NodeType::folder, info.st_mode & 07777, nullptr, nullptr});
    by_inode_[info.st_ino] = 0;
    std::map<std::uint64_t, std::size_t> by_identity;
    for (const auto& [name, node] : before) {
        // Hard links share one entry: two names with the same identity both get the index of the
        // first. The index is read from files_.size() before the push, so it is that of the entry
        // about to be added.
        auto [known, fresh] = by_identity.try_emplace(node.identity, files_.size());
        if (fresh) {
            files_.push_back({node.type, node.mode, node.bytes, nullptr});
            by_inode_[static_cast<ino_t>(node.identity)] = known->second;
        }
        before_[name] = known->second;
    }
    now_ = before_;
    for (const CutRecord& record : log)
        follow(record, root, store);
    // Only after the whole log are the written flags and the inode table those of the cut.
    // choose_states needs both this data and the final forced_, so it comes last.
    take_data_at_cut(at_cut);
    choose_states();
}

std::size_t PowerCutModel::new_file(NodeType type, mode_t mode, ino_t inode, std::shared_ptr<const std::string> bytes)
{
    files_.push_back({type, mode, std::move(bytes), nullptr});
    // A number freed in the run may come back for a new file.
    by_inode_[inode] = files_.size() - 1;
    return files_.size() - 1;
}

bool PowerCutModel::known(ino_t inode, const CutRecord& record)
{
    if (by_inode_.contains(inode))
        return true;
    problems_.push_back(record.op + " of a file not seen before, inode " + std::to_string(inode) + ": "
                        + record.path.string());
    return false;
}

void PowerCutModel::follow(const CutRecord& record, const fs::path& root, const fs::path& store)
{
    // A call that failed changed nothing in the folder.
    if (record.error != 0)
        return;
    // Turns a recorded path into a name below the root, the form the keys of Names have. The root
    // itself is refused as well, since it has no name in the model.
    const auto relative = [&](const fs::path& path) -> std::optional<fs::path> {
        if (!within(path, root) || path == root) {
            problems_.push_back(record.op + " outside the folder: " + path.string());
            return std::nullopt;
        }
        return path.lexically_relative(root);
    };
    const auto bound = [](const fs::path& name, std::size_t file) {
        Change change;
        change.action = Action::bind;
        change.path = name;
        change.file = file;
        return change;
    };
    const std::string& op = record.op;
    if (op == "create" || op == "mkdir" || op == "symlink") {
        const auto name = relative(record.path);
        if (!name)
            return;
        const NodeType type = op == "create" ? NodeType::file : op == "mkdir" ? NodeType::folder : NodeType::link;
        const auto bytes = type == NodeType::link ? std::make_shared<const std::string>(record.other)
                           : type == NodeType::file ? no_bytes()
                                                    : nullptr;
        if (now_.contains(*name))
            problems_.push_back(op + " at a name already taken: " + name->string());
        add_change(bound(*name, new_file(type, record.mode, record.inode, bytes)));
    } else if (op == "tmpfile") {
        // No change is added, as there is no name yet; a later "link" record finds the file
        // through its inode and binds it.
        new_file(NodeType::file, record.mode, record.inode, no_bytes());
    } else if (op == "link") {
        const auto name = relative(record.other);
        // For a link, record.other is the new name and the inode says which file gets it. known()
        // is asked only when the name is good, so one record lists one problem at most here.
        if (name && known(record.inode, record))
            add_change(bound(*name, by_inode_.at(record.inode)));
    } else if (op == "rename") {
        const auto from = relative(record.path);
        const auto to = relative(fs::path(record.other));
        // A rename of a name to itself leaves everything as it was, so it does not count as a
        // change.
        if (!from || !to || *from == *to)
            return;
        const auto moved = now_.find(*from);
        if (moved == now_.end()) {
            problems_.push_back("rename of an unknown name: " + from->string());
            return;
        }
        Change move;
        move.action = Action::move;
        move.path = *from;
        move.to = *to;
        move.file = moved->second;
        add_change(std::move(move));
    } else if (op == "unlink" || op == "rmdir") {
        const auto name = relative(record.path);
        if (!name)
            return;
        const auto removed = now_.find(*name);
        if (removed == now_.end()) {
            problems_.push_back(op + " of an unknown name: " + name->string());
            return;
        }
        Change unbind;
        unbind.action = Action::unbind;
        unbind.path = *name;
        unbind.file = removed->second;
        add_change(std::move(unbind));
    } else if (op == "mode") {
        if (!known(record.inode, record))
            return;
        Change set_mode;
        set_mode.action = Action::set_mode;
        // The path serves only the report text; which file gets the mode is decided by the inode.
        // So a path outside the root is kept as it is rather than refused.
        set_mode.path = within(record.path, root) ? record.path.lexically_relative(root) : record.path;
        set_mode.file = by_inode_.at(record.inode);
        set_mode.mode = record.mode;
        set_mode.needs_file_sync = true;
        add_change(std::move(set_mode));
    } else if (op == "sync" || op == "datasync") {
        if (!known(record.inode, record))
            return;
        const std::size_t file = by_inode_.at(record.inode);
        // The stored copy is what the file held at this sync and becomes its data in the states.
        // Clearing both flags means that only a later write or truncate can give it other data at
        // the cut.
        if (!record.copy.empty()) {
            files_[file].bytes = std::make_shared<const std::string>(read_file(store / record.copy));
            files_[file].written = files_[file].truncated = false;
        }
        // A "datasync" stops at the data. The changes forced by a "sync" are those in changes_ by
        // now, so records must be followed in the order they were made.
        if (op == "sync")
            synced(file, files_[file].type == NodeType::folder);
    } else if (op == "write" || op == "truncate") {
        // A length set or a write whose file is unknown changes no state the model builds: the
        // file is not on the disk in any.
        if (const auto file = by_inode_.find(record.inode); file != by_inode_.end()) {
            files_[file->second].written = true;
            if (op == "truncate")
                files_[file->second].truncated = true;
        }
    } else if (op == "syncfs") {
        problems_.push_back("a sync of the whole file system, which the model does not follow");
    } else if (op != "open") {
        problems_.push_back("unknown record: " + op);
    }
}

void PowerCutModel::add_change(Change change)
{
    // Finds the folder that holds a name as the run sees it at this moment, which is why
    // add_change looks folders up before it applies the change to now_.
    const auto folder_of = [&](const fs::path& name) -> std::optional<std::size_t> {
        const fs::path parent = name.parent_path();
        if (parent.empty())
            return 0;
        const auto found = now_.find(parent);
        if (found == now_.end() || files_[found->second].type != NodeType::folder) {
            problems_.push_back("a name in no known folder: " + name.string());
            return std::nullopt;
        }
        return found->second;
    };
    if (change.action != Action::set_mode) {
        // A move waits for both folders: from folder 3 to folder 5 it gets {3, 5}, and a sync of 3
        // leaves {5}. Within folder 3 it gets {3, 3}, which the sort and unique below make {3}, so
        // that one sync is enough.
        for (const fs::path* name : {&change.path, change.action == Action::move ? &change.to : nullptr}) {
            if (name == nullptr)
                continue;
            if (const auto folder = folder_of(*name))
                change.folders_to_sync.push_back(*folder);
        }
        if (change.action == Action::bind || change.action == Action::move)
            change.folder = folder_of(change.action == Action::move ? change.to : change.path).value_or(0);
        std::sort(change.folders_to_sync.begin(), change.folders_to_sync.end());
        change.folders_to_sync.erase(std::unique(change.folders_to_sync.begin(), change.folders_to_sync.end()),
                                     change.folders_to_sync.end());
    }
    // now_ follows names only; the modes are thrown away here and worked out for each state by
    // names_without.
    Modes no_modes;
    apply(change, now_, no_modes);
    changes_.push_back(std::move(change));
}

void PowerCutModel::synced(std::size_t file, bool folder_sync)
{
    // Takes the synced file off what each change still waits for; a change that waits for nothing
    // more is forced. A mode change has no folders to wait for, so its flag alone holds it back.
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        Change& change = changes_[i];
        if (folder_sync)
            std::erase(change.folders_to_sync, file);
        if (change.needs_file_sync && change.file == file)
            change.needs_file_sync = false;
        if (!change.forced && change.folders_to_sync.empty() && !change.needs_file_sync) {
            change.forced = true;
            // One past the last forced change: if change 2 is forced, forced_ is 3, even when 0
            // and 1 were never synced themselves. The journalled states keep those too.
            forced_ = std::max(forced_, i + 1);
        }
    }
}

void PowerCutModel::take_data_at_cut(const FileTree& at_cut)
{
    for (const auto& [name, node] : at_cut) {
        // The inode leads to the file that had the number last in the run, which is the one still
        // there at the cut.
        const auto file = by_inode_.find(static_cast<ino_t>(node.identity));
        if (node.type != NodeType::file || file == by_inode_.end())
            continue;
        File& known = files_[file->second];
        // at_cut stays null when the file was not written since its sync or holds the same bytes,
        // and then add_data_choices makes no extra states for it.
        if (known.type == NodeType::file && known.written && node.text() != *known.bytes)
            known.at_cut = node.bytes;
    }
}

void PowerCutModel::choose_states()
{
    const std::size_t count = changes_.size();
    // The set of all changes from `first` on: with 5 changes, from(3) is {3, 4} and from(5) is
    // empty.
    const auto from = [count](std::size_t first) {
        std::set<std::size_t> lost;
        for (std::size_t i = first; i < count; ++i)
            lost.insert(i);
        return lost;
    };

    std::vector<Choice>& journalled = choices_[index_of(Durability::journalled_in_order)];
    // With 5 changes and forced_ at 3 this gives the lost sets {3, 4}, {4} and {}, in that order.
    for (std::size_t kept = forced_; kept <= count; ++kept)
        journalled.push_back({from(kept), std::nullopt});
    add_data_choices(journalled, {});
    // If every change is within the forced ones, the fewest changes are all of them, and the data
    // choices would only repeat those just added.
    if (forced_ < count)
        add_data_choices(journalled, from(forced_));

    std::set<std::size_t> unforced;
    for (std::size_t i = 0; i < count; ++i) {
        if (!changes_[i].forced)
            unforced.insert(i);
    }
    std::vector<Choice>& posix = choices_[index_of(Durability::posix)];
    std::set<std::set<std::size_t>> chosen;
    // Drops repeated sets, not repeated trees: two different sets can still give the same tree
    // when one lost change takes the other with it.
    const auto choose = [&](std::set<std::size_t> lost) {
        if (chosen.insert(lost).second)
            posix.push_back({std::move(lost), std::nullopt});
    };
    choose({});
    for (const std::size_t one : unforced)
        choose({one});
    // Each suffix of the unforced changes. For {1, 3, 4} the suffixes are {1, 3, 4}, {3, 4} and
    // {4}; the last was chosen above, so with {} and the three single ones there are 6 states.
    for (auto first = unforced.begin(); first != unforced.end(); ++first)
        choose(std::set<std::size_t>(first, unforced.end()));
    add_data_choices(posix, {});
    if (!unforced.empty())
        add_data_choices(posix, unforced);
}

void PowerCutModel::add_data_choices(std::vector<Choice>& choices, const std::set<std::size_t>& lost) const
{
    Names names;
    Modes modes;
    names_without(lost, names, modes);
    std::set<std::size_t> named;
    // A set, so that a file with several names is taken once, and one that has no name in this
    // state not at all.
    for (const auto& [name, file] : names)
        named.insert(file);
    for (const std::size_t file : named) {
        const File& data = files_[file];
        if (!data.at_cut)
            continue;
        const auto choose = [&](Data kind, std::size_t blocks) { choices.push_back({lost, file, kind, blocks}); };
        choose(Data::at_cut, 0);
        // For a truncated file 0 blocks is a state of its own, unless it was empty at the cut,
        // when it would equal the one above. With 20000 bytes at the cut a truncated file gets 5
        // choices (all, then 0, 1, 2 and 4 blocks) and another gets 4.
        if (data.truncated && !data.at_cut->empty())
            choose(Data::cut_short, 0);
        for (const std::size_t blocks : sampled_blocks(data.at_cut->size()))
            choose(data.truncated ? Data::cut_short : Data::torn, blocks);
    }
}

bool PowerCutModel::applies(const Change& change, const Names& names) const
{
    const auto holds = [&](const fs::path& name, std::size_t file) {
        const auto found = names.find(name);
        return found != names.end() && found->second == file;
    };
    // The parent's name must lead to the very folder the run used; another folder now bearing that
    // name does not count.
    const auto folder_there = [&](const fs::path& name) {
        return name.parent_path().empty() ? change.folder == 0 : holds(name.parent_path(), change.folder);
    };
    switch (change.action) {
    case Action::bind:
        return folder_there(change.path) && !names.contains(change.path);
    case Action::unbind: {
        if (!holds(change.path, change.file))
            return false;
        // A folder goes only once empty.
        const auto next = names.upper_bound(change.path);
        return next == names.end() || !within(next->first, change.path);
    }
    case Action::move:
        // Unlike for a bind, the new name need not be free, as a rename replaces what is there.
        return holds(change.path, change.file) && folder_there(change.to);
    case Action::set_mode:
        // The mode of a file that has no name in the state does no harm: state() looks modes up
        // only for named files.
        return true;
    }
    return false;
}

void PowerCutModel::apply(const Change& change, Names& names, Modes& modes)
{
    switch (change.action) {
    case Action::bind:
        names[change.path] = change.file;
        break;
    case Action::unbind:
        names.erase(change.path);
        break;
    case Action::move: {
        // The new names are kept aside until the loop ends, so that the walk cannot meet them and
        // take them for old ones at the target.
        std::vector<std::pair<fs::path, std::size_t>> moved;
        for (auto it = names.begin(); it != names.end();) {
            if (it->first == change.path) {
                // The name itself is handled apart from those below it, because its path relative
                // to itself is "." and would end up in the new name.
                moved.emplace_back(change.to, it->second);
                it = names.erase(it);
            } else if (within(it->first, change.path)) {
                // Moving "a" to "b" takes "a/x" along as "b/x".
                moved.emplace_back(change.to / it->first.lexically_relative(change.path), it->second);
                it = names.erase(it);
            } else if (within(it->first, change.to)) {
                // What was at the target is replaced and loses this name.
                it = names.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [name, file] : moved)
            names[name] = file;
        break;
    }
    case Action::set_mode:
        modes[change.file] = change.mode;
        break;
    }
}

void PowerCutModel::names_without(const std::set<std::size_t>& lost, Names& names, Modes& modes) const
{
    names = before_;
    modes.clear();
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        // Each change is checked against the names built so far, which is how losses spread. If
        // the making of folder "a" is lost, a file made as "a/f" finds no folder and is skipped,
        // and so is its rename to "b", as nothing is at "a/f".
        if (!lost.contains(i) && applies(changes_[i], names))
            apply(changes_[i], names, modes);
    }
}

std::shared_ptr<const std::string> PowerCutModel::data_of(const File& file, const Choice& choice) const
{
    // Needs at_cut to be set, which holds for each choice that names a file: add_data_choices
    // passes over the others.
    const std::string& at_cut = *file.at_cut;
    const std::size_t kept = std::min(choice.blocks * block_size, at_cut.size());
    switch (choice.data) {
    case Data::at_cut:
        return file.at_cut;
    case Data::cut_short:
        return std::make_shared<const std::string>(at_cut.substr(0, kept));
    case Data::torn: {
        std::string torn = at_cut.substr(0, kept);
        // With 2 blocks, the first 8192 bytes are those at the cut and the rest is the synced data
        // from byte 8192 on. If only 5000 bytes were synced, nothing follows and the file ends at
        // 8192.
        if (file.bytes->size() > kept)
            torn.append(*file.bytes, kept);
        return std::make_shared<const std::string>(std::move(torn));
    }
    }
    return file.bytes;
}

FileTree PowerCutModel::state(Durability durability, std::size_t index) const
{
    // An index not below states() throws std::out_of_range.
    const Choice& choice = choices_[index_of(durability)].at(index);
    Names names;
    Modes modes;
    names_without(choice.lost, names, modes);
    std::shared_ptr<const std::string> chosen_data;
    if (choice.file)
        chosen_data = data_of(files_[*choice.file], choice);
    FileTree tree;
    for (const auto& [name, named] : names) {
        const File& file = files_[named];
        FileNode node;
        node.type = file.type;
        // An empty choice.file equals no index, so without a data choice each file holds what was
        // synced.
        node.bytes = choice.file == named ? chosen_data : file.bytes;
        const auto mode = modes.find(named);
        node.mode = mode != modes.end() ? mode->second : file.mode;
        // The index in files_ is the same in every state, so two names with one identity are hard
        // links.
        node.identity = named;
        tree.emplace(name, std::move(node));
    }
    return tree;
}

std::string PowerCutModel::state_text(Durability durability, std::size_t index) const
{
    const Choice& choice = choices_[index_of(durability)].at(index);
    std::string text;
    if (choice.lost.empty()) {
        text = "all " + std::to_string(changes_.size()) + " changes kept";
    } else {
        // Counts the changes chosen as lost, not those that fall with them. Only the first and
        // last are named, and under POSIX some between them may be kept.
        text = std::to_string(choice.lost.size()) + " of " + std::to_string(changes_.size()) + " changes lost, from "
               + change_text(*choice.lost.begin());
        if (choice.lost.size() > 1)
            text += " to " + change_text(*choice.lost.rbegin());
    }
    text += ", the syncs forcing " + std::to_string(forced_);
    if (!choice.file)
        return text;
    Names names;
    Modes modes;
    names_without(choice.lost, names, modes);
    // A name is always found, since add_data_choices took the file from the names left by this
    // same lost set. Of several names the first in path order is shown.
    const auto name =
        std::find_if(names.begin(), names.end(), [&](const auto& entry) { return entry.second == *choice.file; });
    text += "; " + name->first.string() + " holding ";
    const std::string blocks = std::to_string(choice.blocks) + " block" + (choice.blocks == 1 ? "" : "s");
    switch (choice.data) {
    case Data::at_cut: return text + "what it held at the cut";
    case Data::cut_short:
        return text + (choice.blocks == 0 ? "nothing" : "the first " + blocks + " of what it held at the cut")
               + ", truncated";
    case Data::torn: return text + "a torn write: " + blocks + " of what it held at the cut, then what was synced";
    }
    return text;
}

std::string PowerCutModel::change_text(std::size_t index) const
{
    const Change& change = changes_.at(index);
    std::string text;
    switch (change.action) {
    case Action::bind: text = "name " + change.path.string(); break;
    case Action::unbind: text = "remove " + change.path.string(); break;
    case Action::move: text = "rename " + change.path.string() + " -> " + change.to.string(); break;
    case Action::set_mode: {
        // Room for 7 octal digits and the ending zero; permission bits up to 7777 take 4.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(change.mode));
        text = std::string("mode ") + mode + " of " + change.path.string();
        break;
    }
    }
    return change.forced ? text + " (forced)" : text;
}

} // namespace corvane::test_support
