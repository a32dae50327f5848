#include "support/power_cut_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "support/temp_home.h"

namespace corvane::test_support {

namespace fs = std::filesystem;

namespace {

bool within(const fs::path& path, const fs::path& folder)
{
    const std::string& text = path.native();
    const std::string& prefix = folder.native();
    return text == prefix || (text.size() > prefix.size() && text.starts_with(prefix) && text[prefix.size()] == '/');
}

const std::shared_ptr<const std::string>& no_bytes()
{
    static const auto empty = std::make_shared<const std::string>();
    return empty;
}

} // namespace

PowerCutModel::Change PowerCutModel::bound(const fs::path& name, std::size_t file)
{
    Change change;
    change.action = Action::bind;
    change.path = name;
    change.file = file;
    return change;
}

PowerCutModel::PowerCutModel(const FileTree& before, const fs::path& root, std::span<const CutRecord> log,
                             const fs::path& store)
{
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0)
        throw std::runtime_error("no folder " + root.string());
    files_.push_back({NodeType::folder, info.st_mode & 07777, nullptr});
    by_inode_[info.st_ino] = 0;
    std::map<std::uint64_t, std::size_t> by_identity;
    for (const auto& [name, node] : before) {
        auto [known, fresh] = by_identity.try_emplace(node.identity, files_.size());
        if (fresh) {
            files_.push_back({node.type, node.mode, node.bytes});
            by_inode_[static_cast<ino_t>(node.identity)] = known->second;
        }
        before_[name] = known->second;
    }
    now_ = before_;
    for (const CutRecord& record : log)
        follow(record, root, store);
}

std::size_t PowerCutModel::new_file(NodeType type, mode_t mode, ino_t inode, std::shared_ptr<const std::string> bytes)
{
    files_.push_back({type, mode, std::move(bytes)});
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
    if (record.error != 0)
        return;
    const auto relative = [&](const fs::path& path) -> std::optional<fs::path> {
        if (!within(path, root) || path == root) {
            problems_.push_back(record.op + " outside the folder: " + path.string());
            return std::nullopt;
        }
        return path.lexically_relative(root);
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
        new_file(NodeType::file, record.mode, record.inode, no_bytes());
    } else if (op == "link") {
        const auto name = relative(record.other);
        if (name && known(record.inode, record))
            add_change(bound(*name, by_inode_.at(record.inode)));
    } else if (op == "rename") {
        const auto from = relative(record.path);
        const auto to = relative(fs::path(record.other));
        if (!from || !to || *from == *to)
            return;
        if (!now_.contains(*from)) {
            problems_.push_back("rename of an unknown name: " + from->string());
            return;
        }
        Change move;
        move.action = Action::move;
        move.path = *from;
        move.to = *to;
        add_change(std::move(move));
    } else if (op == "unlink" || op == "rmdir") {
        const auto name = relative(record.path);
        if (!name)
            return;
        if (!now_.contains(*name)) {
            problems_.push_back(op + " of an unknown name: " + name->string());
            return;
        }
        Change unbind;
        unbind.action = Action::unbind;
        unbind.path = *name;
        add_change(std::move(unbind));
    } else if (op == "mode") {
        if (!known(record.inode, record))
            return;
        Change set_mode;
        set_mode.action = Action::set_mode;
        set_mode.path = within(record.path, root) ? record.path.lexically_relative(root) : record.path;
        set_mode.file = by_inode_.at(record.inode);
        set_mode.mode = record.mode;
        set_mode.needs_file_sync = true;
        add_change(std::move(set_mode));
    } else if (op == "sync" || op == "datasync") {
        if (!known(record.inode, record))
            return;
        const std::size_t file = by_inode_.at(record.inode);
        if (!record.copy.empty())
            files_[file].bytes = std::make_shared<const std::string>(read_file(store / record.copy));
        if (op == "sync")
            synced(file, files_[file].type == NodeType::folder);
    } else if (op == "syncfs") {
        problems_.push_back("a sync of the whole file system, which the model does not follow");
    } else if (op != "write" && op != "truncate" && op != "open") {
        problems_.push_back("unknown record: " + op);
    }
}

void PowerCutModel::add_change(Change change)
{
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
        for (const fs::path* name : {&change.path, change.action == Action::move ? &change.to : nullptr}) {
            if (name == nullptr)
                continue;
            if (const auto folder = folder_of(*name))
                change.folders_to_sync.push_back(*folder);
        }
        std::sort(change.folders_to_sync.begin(), change.folders_to_sync.end());
        change.folders_to_sync.erase(std::unique(change.folders_to_sync.begin(), change.folders_to_sync.end()),
                                     change.folders_to_sync.end());
    }
    std::map<std::size_t, mode_t> no_modes;
    apply(change, now_, no_modes);
    changes_.push_back(std::move(change));
}

void PowerCutModel::synced(std::size_t file, bool folder_sync)
{
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        Change& change = changes_[i];
        if (folder_sync)
            std::erase(change.folders_to_sync, file);
        if (change.needs_file_sync && change.file == file)
            change.needs_file_sync = false;
        if (!change.forced && change.folders_to_sync.empty() && !change.needs_file_sync) {
            change.forced = true;
            forced_ = std::max(forced_, i + 1);
        }
    }
}

void PowerCutModel::apply(const Change& change, Names& names, std::map<std::size_t, mode_t>& modes)
{
    switch (change.action) {
    case Action::bind:
        names[change.path] = change.file;
        break;
    case Action::unbind:
        names.erase(change.path);
        break;
    case Action::move: {
        std::vector<std::pair<fs::path, std::size_t>> moved;
        for (auto it = names.begin(); it != names.end();) {
            if (it->first == change.path) {
                moved.emplace_back(change.to, it->second);
                it = names.erase(it);
            } else if (within(it->first, change.path)) {
                moved.emplace_back(change.to / it->first.lexically_relative(change.path), it->second);
                it = names.erase(it);
            } else if (within(it->first, change.to)) {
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

FileTree PowerCutModel::state(std::size_t count) const
{
    Names names = before_;
    std::map<std::size_t, mode_t> modes;
    for (std::size_t i = 0; i < count && i < changes_.size(); ++i)
        apply(changes_[i], names, modes);
    FileTree tree;
    for (const auto& [name, index] : names) {
        const File& file = files_[index];
        FileNode node;
        node.type = file.type;
        node.bytes = file.bytes;
        const auto mode = modes.find(index);
        node.mode = mode != modes.end() ? mode->second : file.mode;
        node.identity = index;
        tree.emplace(name, std::move(node));
    }
    return tree;
}

std::string PowerCutModel::change_text(std::size_t index) const
{
    const Change& change = changes_.at(index);
    switch (change.action) {
    case Action::bind: return "name " + change.path.string();
    case Action::unbind: return "remove " + change.path.string();
    case Action::move: return "rename " + change.path.string() + " -> " + change.to.string();
    case Action::set_mode: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(change.mode));
        return std::string("mode ") + mode + " of " + change.path.string();
    }
    }
    return {};
}

} // namespace corvane::test_support
