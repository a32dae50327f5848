/*
 * Takes a folder's contents into memory and builds them up again in another folder. read_tree
 * looks at each entry without following links and files it under its relative path, and write_tree
 * replays that map from front to back. Paths compare element by element, so "a" sorts before "a/b"
 * and a folder exists by the time its contents are made. The inode number kept as a node's
 * identity is what turns several names back into one file.
 */
#include "support/file_tree.h"

#include <sys/stat.h>

#include <stdexcept>

#include "support/temp_home.h"

namespace corvane::test_support {

namespace fs = std::filesystem;

const std::string& FileNode::text() const
{
    static const std::string none;
    return bytes ? *bytes : none;
}

FileTree read_tree(const fs::path& folder)
{
    FileTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0)
            throw std::runtime_error("cannot look at " + entry.path().string());
        FileNode node;
        // 07777 keeps the setuid, setgid and sticky bits besides the nine permission bits; the
        // file type goes into node.type.
        node.mode = info.st_mode & 07777;
        node.identity = info.st_ino;
        if (S_ISDIR(info.st_mode)) {
            node.type = NodeType::folder;
        } else if (S_ISLNK(info.st_mode)) {
            node.type = NodeType::link;
            node.bytes = std::make_shared<const std::string>(fs::read_symlink(entry.path()).string());
        } else if (S_ISREG(info.st_mode)) {
            node.bytes = std::make_shared<const std::string>(read_file(entry.path()));
        } else {
            throw std::runtime_error("neither file, folder nor link: " + entry.path().string());
        }
        tree.emplace(entry.path().lexically_relative(folder), std::move(node));
    }
    return tree;
}

void write_tree(const FileTree& tree, const fs::path& folder)
{
    // The first path made for each identity: if "a" and "b" share inode 7, "a" is written and "b"
    // becomes a hard link to it.
    std::map<std::uint64_t, fs::path> written;
    for (const auto& [name, node] : tree) {
        const fs::path path = folder / name;
        switch (node.type) {
        case NodeType::folder:
            fs::create_directory(path);
            break;
        case NodeType::link:
            fs::create_symlink(node.text(), path);
            break;
        case NodeType::file:
            if (const auto first = written.find(node.identity); first != written.end()) {
                fs::create_hard_link(first->second, path);
            } else {
                write_file(path, node.text());
                ::chmod(path.c_str(), node.mode);
                written.emplace(node.identity, path);
            }
            break;
        }
    }
    // Backwards, so contents come before their folder: with "a" at mode 0000, "a/b" could no
    // longer be reached once "a" had its mode.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        if (it->second.type == NodeType::folder)
            ::chmod((folder / it->first).c_str(), it->second.mode);
    }
}

} // namespace corvane::test_support
