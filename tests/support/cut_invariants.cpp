/*
 * Holds a home's tree against what it held before a run and what a whole run installs, and puts
 * each broken rule into words. Each of the three installed files is first judged alone; the stored
 * judgements then serve the rules that tie the new desktop entry to the other two, and last the
 * whole tree is walked for lock files.
 */
#include "support/cut_invariants.h"

#include <cstdio>

namespace corvane::test_support {

namespace fs = std::filesystem;

namespace {

// `other` takes in a folder, a link, damaged contents, and right contents with the wrong mode.
enum class Found { absent, before, after, other };

std::string mode_text(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// What stands at the name, judged against the file before the run and after it; `mode`, when
// given, is part of being whole.
Found judge(const FileTree& home, const fs::path& name, const std::optional<std::string>& before,
            const std::optional<std::string>& after, std::optional<mode_t> mode, std::string& seen)
{
    const auto node = home.find(name);
    if (node == home.end()) {
        seen = "nothing";
        return Found::absent;
    }
    const FileNode& file = node->second;
    if (file.type != NodeType::file) {
        seen = file.type == NodeType::folder ? "a folder" : "a link";
        return Found::other;
    }
    seen = std::to_string(file.text().size()) + " bytes, mode " + mode_text(file.mode);
    const bool mode_right = !mode || file.mode == *mode;
    // The new contents are tried first, so a file that is the same before and after counts as new;
    // otherwise a finished run that installs the same build again would be reported as broken.
    if (after && file.text() == *after && mode_right)
        return Found::after;
    if (before && file.text() == *before && mode_right)
        return Found::before;
    return Found::other;
}

} // namespace

std::vector<std::string> broken_invariants(const FileTree& home, const CutRunFacts& facts)
{
    std::vector<std::string> broken;
    struct Part {
        const char* what;
        const fs::path& name;
        const std::optional<std::string>& before;
        const std::optional<std::string>& after;
        std::optional<mode_t> mode;
        Found found = Found::absent;
    };
    // The rules after the loop pick these by index, so the order must stay AppImage, icon, desktop
    // entry.
    Part parts[] = {
        {"AppImage", home_paths::appimage, facts.before.appimage, facts.after.appimage, 0755},
        {"icon", home_paths::icon, facts.before.icon, facts.after.icon, std::nullopt},
        {"desktop entry", home_paths::entry, facts.before.entry, facts.after.entry, std::nullopt},
    };
    for (Part& part : parts) {
        std::string seen;
        part.found = judge(home, part.name, part.before, part.after, part.mode, seen);
        // Absence is allowed only where nothing stood before: a run must not lose an older file,
        // even for a moment.
        const bool allowed = part.found == Found::after || part.found == Found::before
                             || (part.found == Found::absent && !part.before);
        if (!allowed)
            broken.push_back(std::string(part.what) + ": " + seen + ", neither as before the run nor the new one whole");
        else if (facts.finished && part.found != Found::after)
            broken.push_back(std::string(part.what) + ": " + seen + " after \"Готово\", not the new one");
    }
    const Part& appimage = parts[0];
    const Part& icon = parts[1];
    const Part& entry = parts[2];
    if (entry.found == Found::after && appimage.found != Found::after)
        broken.push_back("the new desktop entry names an AppImage that is not the new build whole");
    // `after` has a value here, since judge() answers Found::after only when it does. Only an
    // absolute icon path at the start of a line needs the file, and the older icon will do.
    if (entry.found == Found::after && entry.after->find("\nIcon=/") != std::string::npos && icon.found != Found::after
        && icon.found != Found::before)
        broken.push_back("the new desktop entry names an icon that is not there whole");

    for (const auto& [name, node] : home) {
        if (name.parent_path() != home_paths::setup_folder || !name.filename().native().ends_with(".lock"))
            continue;
        if (name != home_paths::lock)
            broken.push_back("a lock file other than the run's own: " + name.string());
        else if (node.type != NodeType::file || !node.text().empty())
            broken.push_back("the lock file is not the empty file a run makes");
    }
    return broken;
}

} // namespace corvane::test_support
