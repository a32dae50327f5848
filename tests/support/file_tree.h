#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

// The files, folders and links below a folder, as a test holds them: what a cut left in a
// home, and what a second run starts from.
namespace corvane::test_support {

enum class NodeType { file, folder, link };

struct FileNode {
    NodeType type = NodeType::file;
    // A file's bytes, a link's target; none for a folder.
    std::shared_ptr<const std::string> bytes;
    mode_t mode = 0;  // permission bits
    // The same for every name of one file, and told apart from every other file of the tree.
    std::uint64_t identity = 0;

    [[nodiscard]] const std::string& text() const;  // the bytes, empty for a folder
};

// Paths relative to the folder, without the folder itself; a folder comes before what it
// holds.
using FileTree = std::map<std::filesystem::path, FileNode>;

// What lies below `folder` now, links not followed; each identity is the inode number.
[[nodiscard]] FileTree read_tree(const std::filesystem::path& folder);

// Makes the tree in `folder`, which exists and is empty: names of one identity become links of
// one file, and folders get their modes once what they hold is in place.
void write_tree(const FileTree& tree, const std::filesystem::path& folder);

} // namespace corvane::test_support
