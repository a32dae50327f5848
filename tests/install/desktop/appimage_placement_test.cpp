#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "core/text_format.h"
#include "install/desktop/appimage_placement.h"
#include "platform/posix/file_ops.h"
#include "support/file_system_shim.h"
#include "support/install_folders.h"
#include "support/published_build.h"

namespace corvane::test_support {
namespace {

namespace fs = std::filesystem;

const std::string stage_line = "Устанавливаем…\n";

std::string installed_line(const InstallFolders& folders) { return "installed: " + folders.appimage.string() + "\n"; }

TEST(AppImagePlacement, FirstInstallCreatesTheFoldersAndAnExecutableCopy)
{
    InstallFolders folders;
    ChildOptions options = folders.install_options();
    options.umask = 022;
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    // Neither the extraction nor the desktop tools (both talk on both streams) get through.
    EXPECT_EQ(result.out, stage_line);
    EXPECT_EQ(result.err, installed_line(folders));

    EXPECT_EQ(read_file(folders.appimage), test_support::stand_in_appimage());
    EXPECT_EQ(mode_of(folders.appimage), 0755u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folders.appimage.string() + ".new")));
    for (const fs::path& made : {folders.home / ".local", folders.home / ".local/share", folders.launcher_folder})
        EXPECT_EQ(mode_of(made), 0755u) << made;
    // The installer file is copied, not moved.
    EXPECT_EQ(read_file(folders.installer), test_support::stand_in_appimage());
}

TEST(AppImagePlacement, ReinstallPutsANewFileInPlaceAndLeavesTheOldOneAlone)
{
    InstallFolders folders;
    fs::create_directories(folders.launcher_folder);
    write_file(folders.appimage, "previous launcher");
    const fs::path old_link = folders.root / "old-launcher";
    fs::create_hard_link(folders.appimage, old_link);
    // A leftover of a failed run, sharing its inode with a bystander that must not change.
    const fs::path bystander = folders.root / "bystander";
    write_file(bystander, "left by a run that failed");
    ::chmod(bystander.c_str(), 0600);
    fs::create_hard_link(bystander, folders.appimage.string() + ".new");

    const ChildResult result = run_child(folders.install_options());
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.out, stage_line);
    EXPECT_EQ(result.err, installed_line(folders));

    struct stat installed {}, old {};
    ASSERT_EQ(::stat(folders.appimage.c_str(), &installed), 0);
    ASSERT_EQ(::stat(old_link.c_str(), &old), 0);
    EXPECT_NE(installed.st_ino, old.st_ino);
    EXPECT_EQ(read_file(old_link), "previous launcher");
    EXPECT_EQ(read_file(folders.appimage), test_support::stand_in_appimage());
    EXPECT_EQ(mode_of(folders.appimage), 0755u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folders.appimage.string() + ".new")));
    EXPECT_EQ(read_file(bystander), "left by a run that failed");
    EXPECT_EQ(mode_of(bystander), 0600u);
}

TEST(AppImagePlacement, ATightUmaskStillGivesMode0755)
{
    InstallFolders folders;
    ChildOptions options = folders.install_options();
    options.umask = 077;
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(mode_of(folders.appimage), 0755u);
    EXPECT_EQ(mode_of(folders.launcher_folder), 0700u);
    EXPECT_EQ(mode_of(folders.entry), 0600u);
}

// The copy reads the descriptor the signature check read, from its start: the check leaves
// its position at the end, and the name may by then hold another file.
TEST(AppImagePlacement, CopiesTheOpenInstallerFileFromItsStartWhateverItsNameHoldsNow)
{
    TempDir root;
    const fs::path installer = root / "corvane-launcher.AppImage";
    const std::string checked(3 * 1048576 + 5, 'c');
    write_file(installer, checked);
    auto opened = open_file(installer, O_RDONLY);
    ASSERT_TRUE(opened);
    ASSERT_EQ(::lseek(opened->get(), 0, SEEK_END), static_cast<off_t>(checked.size()));
    write_file(root / "swapped", "not what was checked");
    fs::rename(root / "swapped", installer);

    const InstalledLayout layout = InstalledLayout::in_home(root / "home");
    const auto placed = place_appimage(layout, CheckedInstaller {std::move(*opened), checked.size()});

    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_TRUE(read_file(layout.appimage) == checked);
    EXPECT_EQ(mode_of(layout.appimage), 0755u);
}

// What a power cut must not undo: each replacement's new file reaches the disk before it gets
// a name, and its rename before the next step. Seen through strace, in the order the calls
// were made.
TEST(AppImagePlacement, NewFoldersAreFlushedIntoTheirParentsAndReplacementsBeforeTheyAreNamedAndAfterTheRename)
{
    constexpr char strace[] = "/usr/bin/strace";
    if (!fs::exists(strace))
        GTEST_SKIP() << "needs strace";
    InstallFolders folders;
    const fs::path log = folders.root / "calls";
    ChildOptions options = folders.install_options();
    // The leak check of a sanitized build does not work under ptrace.
    options.env["ASAN_OPTIONS"] = asan_options_with("detect_leaks=0");
    options.argv.insert(options.argv.begin(), {strace, "-f", "-qq", "-y", "-e", "signal=none", "-e",
                                               "trace=fsync,fdatasync,sync,syncfs,rename,renameat,renameat2,linkat",
                                               "-o", log.string()});
    const ChildResult result = run_child(options);
    ASSERT_EQ(result.exit_code(), 0) << result.err;

    // "PID fsync(3</path>) = 0" becomes "fsync /path" ("fsync /folder/(unnamed)" for a file
    // without a name yet), "PID rename("a", "b") = 0" "rename a b", and a linkat to "b"
    // "link b"; the calls of the helpers the stage starts touch nothing in the test's folder.
    std::vector<std::string> calls;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(folders.root.path().string()) == std::string::npos)
            continue;
        const std::size_t name = line.find_first_not_of("0123456789 ");
        const std::size_t open = line.find('(', name);
        std::string call = line.substr(name, open - name);
        if (call.starts_with("fsync") || call.starts_with("fdatasync")) {
            const std::size_t path = line.find('<', open) + 1;
            const fs::path synced = line.substr(path, line.find('>', path) - path);
            call += " " + (synced.filename().string().starts_with('#') ? (synced.parent_path() / "(unnamed)").string()
                                                                       : synced.string());
        } else {
            std::vector<std::string> quoted;
            for (std::size_t quote = line.find('"', open); quote != std::string::npos;) {
                const std::size_t end = line.find('"', quote + 1);
                quoted.push_back(line.substr(quote + 1, end - quote - 1));
                quote = line.find('"', end + 1);
            }
            if (call == "linkat")
                call = "link " + quoted.back();
            for (const std::string& path : call == "rename" ? quoted : std::vector<std::string> {})
                call += " " + path;
        }
        calls.push_back(call + (line.ends_with(" = 0") ? "" : " (failed)"));
    }
    const std::string launcher_folder = folders.launcher_folder.string();
    const std::string appimage = folders.appimage.string();
    const std::string icon = folders.icon.string();
    const std::string entry = folders.entry.string();
    const std::vector<std::string> expected = {
        // Each folder made, .local, share and corvane-launcher, in its parent.
        "fsync " + folders.home.string(),
        "fsync " + (folders.home / ".local").string(),
        "fsync " + (folders.home / ".local/share").string(),
        // The checked installer file itself is put in place.
        "fsync " + folders.installer.string(),
        "link " + appimage + ".new",
        "rename " + appimage + ".new " + appimage,
        "fsync " + launcher_folder,
        "fsync " + launcher_folder + "/(unnamed)",
        "link " + icon + ".new",
        "rename " + icon + ".new " + icon,
        "fsync " + launcher_folder,
        // The folder of the desktop entry made.
        "fsync " + (folders.home / ".local/share").string(),
        "fsync " + folders.entry_folder.string() + "/(unnamed)",
        "link " + entry + ".new",
        "rename " + entry + ".new " + entry,
        "fsync " + folders.entry_folder.string(),
    };
    EXPECT_EQ(calls, expected);
}

TEST(AppImagePlacement, LinksPlantedAtTheNamesItWritesAreReplacedNeverWrittenThrough)
{
    const struct {
        const char* name;
        fs::path (*at)(const InstallFolders&);
        bool temporary;  // a ".new" name, which is gone after the run
    } names[] = {
        {"the AppImage's .new file", [](const InstallFolders& f) { return fs::path(f.appimage.string() + ".new"); }, true},
        {"the AppImage", [](const InstallFolders& f) { return f.appimage; }, false},
        {"the icon's .new file", [](const InstallFolders& f) { return fs::path(f.icon.string() + ".new"); }, true},
        {"the icon", [](const InstallFolders& f) { return f.icon; }, false},
        {"the entry's .new file", [](const InstallFolders& f) { return fs::path(f.entry.string() + ".new"); }, true},
        {"the entry", [](const InstallFolders& f) { return f.entry; }, false},
    };
    for (const auto& name : names) {
        for (const auto& [dangling, unnamed] : {std::pair {false, UnnamedFiles::available}, {true, UnnamedFiles::available},
                                               {false, UnnamedFiles::missing}, {true, UnnamedFiles::missing}}) {
            SCOPED_TRACE(std::string(name.name) + (dangling ? ", dangling link, " : ", ") + described(unnamed));
            InstallFolders folders;
            const fs::path victim = folders.root / "victim";
            if (!dangling) {
                write_file(victim, "not to be touched");
                ::chmod(victim.c_str(), 0600);
            }
            fs::create_directories(folders.launcher_folder);
            fs::create_directories(folders.entry_folder);
            const fs::path link = name.at(folders);
            fs::create_symlink(victim, link);

            const ChildResult result = run_child(with_file_system_shim(folders.install_options(), unnamed));

            ASSERT_EQ(result.exit_code(), 0) << result.err;
            if (dangling) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
            } else {
                EXPECT_EQ(read_file(victim), "not to be touched");
                EXPECT_EQ(mode_of(victim), 0600u);
            }
            if (name.temporary)
                EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
            else
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
        }
    }
}

// Each case sets up a home in which one step of the stage fails.
struct FailureCase {
    const char* name;
    std::function<void(InstallFolders&, ChildOptions&)> arrange;
    std::function<std::string(const InstallFolders&)> message;
    bool appimage_stays_installed;
};

void make_file(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    write_file(path, "in the way");
}

void make_folder(const fs::path& path) { fs::create_directories(path / "something inside"); }

std::string plus(const fs::path& path, const char* suffix) { return path.string() + suffix; }

TEST(AppImagePlacement, EveryFailureEndsTheStageWithItsMessage)
{
    const FailureCase cases[] = {
        {"HOME empty", [](InstallFolders&, ChildOptions& options) { options.env["HOME"] = ""; },
         [](const InstallFolders&) { return "не найдена домашняя папка: переменная HOME пуста"; }, false},
        {"HOME unset", [](InstallFolders&, ChildOptions& options) { options.env["HOME"] = std::nullopt; },
         [](const InstallFolders&) { return "не найдена домашняя папка: переменная HOME пуста"; }, false},
        {"a file where the launcher folder belongs",
         [](InstallFolders& folders, ChildOptions&) { make_file(folders.launcher_folder); },
         [](const InstallFolders& folders) {
             return "не создать папку " + folders.launcher_folder.string() + ": Not a directory (os error 20)";
         },
         false},
        {"a file where .local belongs", [](InstallFolders& folders, ChildOptions&) { make_file(folders.home / ".local"); },
         [](const InstallFolders& folders) {
             return "не создать папку " + folders.launcher_folder.string() + ": Not a directory (os error 20)";
         },
         false},
        {"the installer file cannot be read",
         [](InstallFolders& folders, ChildOptions&) {
             fs::remove(folders.installer);
             fs::create_directory(folders.installer);
         },
         [](const InstallFolders& folders) {
             return "не записать " + plus(folders.appimage, ".new") + ": Is a directory (os error 21)";
         },
         false},
        // The temporary file is made new, exclusively: a folder in its place stays and is in the way.
        {"a folder in place of the .new file",
         [](InstallFolders& folders, ChildOptions&) { make_folder(plus(folders.appimage, ".new")); },
         [](const InstallFolders& folders) {
             return "не записать " + plus(folders.appimage, ".new") + ": File exists (os error 17)";
         },
         false},
        {"a folder at the installed path", [](InstallFolders& folders, ChildOptions&) { make_folder(folders.appimage); },
         [](const InstallFolders& folders) {
             return "не заменить " + folders.appimage.string() + ": Is a directory (os error 21)";
         },
         false},
        {"a file where the entry folder belongs",
         [](InstallFolders& folders, ChildOptions&) { make_file(folders.entry_folder); },
         [](const InstallFolders& folders) {
             return "не создать папку " + folders.entry_folder.string() + ": Not a directory (os error 20)";
         },
         true},
        {"a folder in place of the entry's .new file",
         [](InstallFolders& folders, ChildOptions&) { make_folder(plus(folders.entry, ".new")); },
         [](const InstallFolders&) { return std::string("не записать ярлык: File exists (os error 17)"); }, true},
        {"a folder at the entry's path", [](InstallFolders& folders, ChildOptions&) { make_folder(folders.entry); },
         [](const InstallFolders&) { return std::string("не записать ярлык: Is a directory (os error 21)"); }, true},
    };
    for (const auto& row : cases) {
        for (const UnnamedFiles unnamed : both_ways) {
            SCOPED_TRACE(std::string(row.name) + ", " + described(unnamed));
            InstallFolders folders;
            ChildOptions options = with_file_system_shim(folders.install_options(), unnamed);
            row.arrange(folders, options);
            const ChildResult result = run_child(options);
            EXPECT_EQ(result.exit_code(), 1);
            EXPECT_EQ(result.out, stage_line);
            EXPECT_EQ(result.err, row.message(folders));
            if (row.appimage_stays_installed) {
                EXPECT_EQ(read_file(folders.appimage), test_support::stand_in_appimage());
                EXPECT_EQ(mode_of(folders.appimage), 0755u);
            }
            // Whatever step failed, no file of the run is left at a ".new" name (a folder put
            // there beforehand stays).
            for (const std::string& temporary : {plus(folders.appimage, ".new"), plus(folders.entry, ".new")})
                EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(temporary))) << temporary;
        }
    }
}

// Another program may put a file of its own at a ".new" name in the moment after the run has
// found nothing there: a hard link to a file of the user's, say. It is never written into.
// Where the run names a file that is complete already there (an unnamed file, or the
// downloaded AppImage itself), it takes the planted link for a leftover when it looks again
// and removes it (the user's file keeps its other name), then names its own file; where it
// creates its new file at that name, the exclusive creation meets it and the step fails.
TEST(AppImagePlacement, AFileThatAppearsAtANewNameIsNeverWrittenInto)
{
    const struct {
        const char* name;
        fs::path (*at)(const InstallFolders&);
        fs::path (*final_name)(const InstallFolders&);
        bool put_in_place_itself;  // the downloaded file is linked, with or without unnamed files
        const char* message;       // the stage's failure where the new file is made at the name,
                                   // or nothing for the best-effort icon
    } names[] = {
        {"the AppImage's .new file", [](const InstallFolders& f) { return fs::path(f.appimage.string() + ".new"); },
         [](const InstallFolders& f) { return f.appimage; }, true, nullptr},
        {"the icon's .new file", [](const InstallFolders& f) { return fs::path(f.icon.string() + ".new"); },
         [](const InstallFolders& f) { return f.icon; }, false, nullptr},
        {"the entry's .new file", [](const InstallFolders& f) { return fs::path(f.entry.string() + ".new"); },
         [](const InstallFolders& f) { return f.entry; }, false, "не записать ярлык: File exists (os error 17)"},
    };
    for (const auto& name : names) {
        for (const UnnamedFiles unnamed : both_ways) {
            SCOPED_TRACE(std::string(name.name) + ", " + described(unnamed));
            InstallFolders folders;
            const fs::path victim = folders.root / "victim";
            write_file(victim, "not to be touched");
            const fs::path at = name.at(folders);
            ChildOptions options = with_file_system_shim(folders.install_options(), unnamed);
            options.env["CORVANE_PLANT_AT"] = at.string();
            options.env["CORVANE_PLANT_TARGET"] = victim.string();
            options.env["CORVANE_PLANT_WHEN"] = "look";

            const ChildResult result = run_child(options);

            EXPECT_EQ(read_file(victim), "not to be touched");
            if (unnamed == UnnamedFiles::available || name.put_in_place_itself) {
                EXPECT_EQ(result.exit_code(), 0) << result.err;
                EXPECT_TRUE(fs::is_regular_file(name.final_name(folders)));
                EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
            } else if (name.message != nullptr) {
                EXPECT_EQ(result.exit_code(), 1);
                EXPECT_EQ(result.err, format_text(name.message, {at.string()}));
            } else {
                EXPECT_EQ(result.exit_code(), 0) << result.err;
                EXPECT_FALSE(fs::exists(folders.icon));
            }
        }
    }
}

} // namespace
} // namespace corvane::test_support
