// The cut shim and the power-cut model on their own: a driver (file_steps) makes exactly the
// file-system calls a case names, under the shim, and the states the model builds from its
// log must hold at the file judged exactly what a file system could leave there, journalled in
// order or keeping only what POSIX promises.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/cut_log.h"
#include "support/cut_run.h"
#include "support/file_tree.h"
#include "support/power_cut_model.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::ChildResult;
using test_support::CutLog;
using test_support::CutPoint;
using test_support::Durability;
using test_support::FileTree;
using test_support::PowerCutModel;
using test_support::TempDir;

using Outcomes = std::set<std::string>;

// A folder of its own, the files it holds before the steps, the steps run there under the
// shim, and the log they left.
struct StepRun {
    // The order of the steps matters: the files are laid down, `before` is read, the child runs
    // the steps to its end or its death, and then `at_cut` is read. Without a `cut` the program
    // runs through and `result` holds an exit code; with one the shim kills it on the way and
    // `result` holds a signal.
    StepRun(const std::map<std::string, std::string>& files, const std::vector<std::string>& steps,
            const std::optional<CutPoint>& cut = std::nullopt)
    {
        fs::create_directory(root);
        for (const auto& [name, bytes] : files) {
            test_support::write_file(root / name, bytes);
            // Set outright, because the mode a new file gets depends on the umask, and the
            // outcomes spell the mode out: an untouched file has to read back as "old 0644"
            // wherever the test runs.
            fs::permissions(root / name, fs::perms(0644));
        }
        // Read once the modes are set and before the child starts. The model builds its states
        // from this tree, so reading it later would mix the steps' own changes into the starting
        // point.
        before = test_support::read_tree(root);
        test_support::ChildOptions options;
        options.argv = {FILE_STEPS};
        options.argv.insert(options.argv.end(), steps.begin(), steps.end());
        // The steps name their files relative to the working folder, so "x.new" is root/x.new and
        // "." is root itself.
        options.cwd = root;
        options = test_support::with_cut_shim(options, root, log, cut);
        result = test_support::run_child(options);
        // This is what the running system shows after the child has ended, unsynced changes
        // included: a killed process does not take back the writes it had finished. What a power
        // cut could lose comes from the model instead.
        at_cut = test_support::read_tree(root);
    }

    // What the states of a power cut at the end (or at the cut) hold at `name`: "-" for
    // nothing, else the bytes and the mode.
    [[nodiscard]] Outcomes power_cut_outcomes(const fs::path& name, Durability durability) const
    {
        const std::vector<test_support::CutRecord> records = log.records();
        const PowerCutModel model(before, at_cut, root, test_support::before_cut(records), log.store());
        // The function returns a value, so a fatal ASSERT would not compile here. The message is
        // evaluated on failure alone, that is when the list has an entry, so front() is not called
        // on an empty one.
        EXPECT_TRUE(model.problems().empty()) << model.problems().front();
        // States that differ elsewhere in the tree but agree at `name` fold into one entry. The
        // tests compare whole sets, so a state the model misses fails a case just as one it should
        // not allow does.
        Outcomes outcomes;
        for (std::size_t index = 0; index < model.states(durability); ++index)
            outcomes.insert(outcome(model.state(durability, index), name));
        return outcomes;
    }

    // An empty file and a missing one must stay apart: a file of no bytes with mode 0644 gives "
    // 0644", with its leading space, while a name that is not there gives "-".
    static std::string outcome(const FileTree& tree, const fs::path& name)
    {
        const auto node = tree.find(name);
        if (node == tree.end())
            return "-";
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(node->second.mode));
        return node->second.text() + " " + mode;
    }

    TempDir folder;
    // Initialised from `folder`, so it has to stay declared after it: members are initialised in
    // the order of their declaration.
    fs::path root = folder / "root";
    FileTree before;
    CutLog log;
    ChildResult result;
    FileTree at_cut;
};

// Data of whole blocks, as a torn write keeps or loses them.
std::string blocks(std::size_t count, char fill) { return std::string(count * 4096, fill); }

TEST(PowerCutModel, StatesHoldWhatWasSyncedAndWhatElseEachWayMayKeep)
{
    const std::string old_data = blocks(3, 'o');
    // Three blocks give a torn write two places to tear. "write" truncates first, so over "old" it
    // can leave five outcomes: the old file, an empty one, or one, two or three new blocks.
    // "overwrite" does not truncate, so there is no empty outcome, and blocks not yet written keep
    // their 'o' bytes.
    const std::string new_data = blocks(3, 'n');
    // Left empty on purpose: a row that ends with it expects the same set from both durabilities,
    // through the value_or below.
    const std::optional<Outcomes> as_journalled;
    const struct {
        const char* name;
        std::map<std::string, std::string> before;
        std::vector<std::string> steps;
        const char* judged;
        Outcomes journalled;
        // Take "mkdir d, write d/f, fsync d/f, write e, syncdir .": in journal order the sync that
        // forces the name e also forces the earlier name d/f, so it is there. Under POSIX the sync
        // covers the names in "." alone; d itself was not synced, so f may be missing from it, and
        // "-" joins the set.
        std::optional<Outcomes> posix;  // when not as journalled
    } cases[] = {
        {"a file written and renamed without fsync may be empty, its name kept by the folder's sync",
         {}, {"write", "x.new", "data", "rename", "x.new", "x", "syncdir", "."},
         "x", {" 0644", "data 0644"}, as_journalled},
        {"a file synced before its rename keeps its data",
         {}, {"write", "x.new", "data", "fsync", "x.new", "rename", "x.new", "x", "syncdir", "."},
         "x", {"data 0644"}, as_journalled},
        {"a rename not followed by a sync of its folder may be lost",
         {{"x", "old"}}, {"write", "x.new", "new", "fsync", "x.new", "rename", "x.new", "x"},
         "x", {"old 0644", "new 0644"}, as_journalled},
        {"an fsync of the file itself does not keep its new name",
         {{"x", "old"}}, {"write", "x.new", "new", "rename", "x.new", "x", "fsync", "x"},
         "x", {"old 0644", "new 0644"}, as_journalled},
        {"a sync keeps every change made before the ones it forces, in order only",
         {}, {"mkdir", "d", "write", "d/f", "data", "fsync", "d/f", "write", "e", "", "syncdir", "."},
         "d/f", {"data 0644"}, Outcomes {"-", "data 0644"}},
        {"a rename forced in order by a later sync of another folder, lost under POSIX",
         {}, {"mkdir", "a", "mkdir", "b", "syncdir", ".", "write", "a/x.new", "data", "fsync", "a/x.new", "rename",
              "a/x.new", "a/x", "write", "b/y", "data", "fsync", "b/y", "syncdir", "b"},
         "a/x", {"data 0644"}, Outcomes {"-", "data 0644"}},
        {"a name in a new folder synced, the folder's own name not, lost with it under POSIX",
         {}, {"mkdir", "d", "write", "d/f", "data", "fsync", "d/f", "syncdir", "d"},
         "d/f", {"data 0644"}, Outcomes {"-", "data 0644"}},
        {"a name in a new folder kept once the folder and its parent are synced",
         {}, {"mkdir", "d", "write", "d/f", "data", "fsync", "d/f", "syncdir", "d", "syncdir", "."},
         "d/f", {"data 0644"}, as_journalled},
        {"without any sync every prefix of the changes is a state",
         {}, {"mkdir", "d", "write", "d/f", "data", "fsync", "d/f"}, "d/f", {"-", "data 0644"}, as_journalled},
        {"writes after the last sync may be lost, and the truncation before them kept",
         {}, {"write", "x", "one", "fsync", "x", "syncdir", ".", "write", "x", "two"}, "x",
         {"one 0644", " 0644", "two 0644"}, as_journalled},
        {"a truncation followed by an unsynced write may keep none, some or all of its blocks",
         {{"x", "old"}}, {"write", "x", new_data}, "x",
         {"old 0644", " 0644", blocks(1, 'n') + " 0644", blocks(2, 'n') + " 0644", new_data + " 0644"}, as_journalled},
        {"an unsynced write over a file may be torn, its first blocks new and the rest as before",
         {{"x", old_data}}, {"overwrite", "x", new_data}, "x",
         {old_data + " 0644", blocks(1, 'n') + blocks(2, 'o') + " 0644", blocks(2, 'n') + blocks(1, 'o') + " 0644",
          new_data + " 0644"}, as_journalled},
        {"a synced write is never torn",
         {{"x", old_data}}, {"overwrite", "x", new_data, "fsync", "x"}, "x", {new_data + " 0644"}, as_journalled},
        {"fdatasync keeps the data but not a new mode",
         {}, {"write", "x", "data", "fsync", "x", "syncdir", ".", "chmod", "x", "600", "fdatasync", "x"}, "x",
         {"data 0644", "data 0600"}, as_journalled},
        {"fsync keeps the new mode",
         {}, {"write", "x", "data", "fsync", "x", "syncdir", ".", "chmod", "x", "600", "fsync", "x"},
         "x", {"data 0600"}, as_journalled},
        {"a file without a name, synced, then linked, keeps its data once its folder is synced",
         {}, {"tmpfile", ".", "write", "-", "data", "fsync", "-", "link", "-", "x", "syncdir", "."},
         "x", {"data 0600"}, as_journalled},
        {"a file without a name linked without an fsync may be empty",
         {}, {"tmpfile", ".", "write", "-", "data", "link", "-", "x", "syncdir", "."},
         "x", {" 0600", "data 0600"}, as_journalled},
        {"a rename between two folders needs both synced",
         {}, {"mkdir", "a", "mkdir", "b", "write", "a/x", "data", "fsync", "a/x", "syncdir", "a", "syncdir", ".",
              "rename", "a/x", "b/x", "syncdir", "b"},
         "b/x", {"-", "data 0644"}, as_journalled},
        {"a rename between two folders both synced stays",
         {}, {"mkdir", "a", "mkdir", "b", "write", "a/x", "data", "fsync", "a/x", "syncdir", "a", "syncdir", ".",
              "rename", "a/x", "b/x", "syncdir", "b", "syncdir", "a"},
         "b/x", {"data 0644"}, as_journalled},
        {"a removal not synced may come undone",
         {{"x", "old"}}, {"unlink", "x"}, "x", {"-", "old 0644"}, as_journalled},
        {"a removal synced stays",
         {{"x", "old"}}, {"unlink", "x", "syncdir", "."}, "x", {"-"}, as_journalled},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const StepRun run(row.before, row.steps);
        // Checked before the outcomes are judged, since a driver that stopped early would leave a
        // shorter log and the sets would describe other steps. A failure here ends the test, later
        // rows included.
        ASSERT_EQ(run.result.exit_code(), 0) << run.result.err;
        // One run serves both durabilities: the steps are made once, and the model is built anew
        // from the same trees and log for each question.
        EXPECT_EQ(run.power_cut_outcomes(row.judged, Durability::journalled_in_order), row.journalled);
        EXPECT_EQ(run.power_cut_outcomes(row.judged, Durability::posix), row.posix.value_or(row.journalled));
    }
}

// The shim kills the cut program just before the call it is told, by the call's key and its
// occurrence or by the byte a write would write, and the model then builds the states from
// what came before.
TEST(PowerCutModel, TheCutComesJustBeforeTheCallNamed)
{
    // The "2" splits the data into pieces of two bytes, so x.new is written by three calls: "ab",
    // "cd" and "ef".
    const std::vector<std::string> steps = {"write", "x.new", "abcdef", "2", "fsync", "x.new", "rename", "x.new", "x",
                                            "syncdir", "."};
    const struct {
        const char* name;
        // A key, its occurrence and, where given, a byte counted from 1 across the pieces. Byte 3
        // falls in the second write, so the kill comes before that call and "ab" stays; byte 6
        // falls in the third and leaves "abcd". The second occurrence of the write is the same
        // place as byte 3.
        CutPoint cut;
        const char* killed_x_new;  // what x.new holds once the program is killed
        // The folder is not yet synced at these cuts, so "-" is in every set. At the rename the
        // fsync has already gone through, so x.new is missing or whole, with no empty or shorter
        // outcome; at the earlier cuts the data may be lost as well.
        Outcomes x_new;            // and in the states of a power cut there
    } cases[] = {
        {"by the call's key", {"rename x.new -> x", 1, std::nullopt}, "abcdef", {"-", "abcdef 0644"}},
        {"by the first byte", {"write x.new", 1, 1}, "", {"-", " 0644"}},
        {"by a byte in the middle", {"write x.new", 1, 3}, "ab", {"-", " 0644", "ab 0644"}},
        {"by the last byte", {"write x.new", 1, 6}, "abcd", {"-", " 0644", "abcd 0644"}},
        {"by the second occurrence", {"write x.new", 2, std::nullopt}, "ab", {"-", " 0644", "ab 0644"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const StepRun run({}, steps, row.cut);
        EXPECT_EQ(run.result.term_signal(), SIGKILL) << "wait status " << run.result.wait_status;
        const std::vector<test_support::CutRecord> records = run.log.records();
        const test_support::CutRecord* cut = test_support::cut_record(records);
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(cut->key, row.cut.key);
        EXPECT_FALSE(fs::exists(run.root / "x"));
        EXPECT_EQ(test_support::read_file(run.root / "x.new"), row.killed_x_new);
        for (const Durability durability : test_support::both_durabilities) {
            SCOPED_TRACE(test_support::described(durability));
            EXPECT_EQ(run.power_cut_outcomes("x.new", durability), row.x_new);
            // The cuts come at the rename or before it, so no state can hold x, whichever
            // durability is asked for.
            EXPECT_EQ(run.power_cut_outcomes("x", durability), Outcomes {"-"});
        }
    }
}

// The cut points a run lists name the same calls in every run: a file written in many pieces
// is cut at three bytes, whatever the pieces.
TEST(PowerCutModel, ManyWritesOfAFileAreCutAtThreeBytes)
{
    // x goes out in ten writes of one byte and y in two. No cut is given, so the log covers the
    // whole run and the points can be listed from it.
    const StepRun run({}, {"write", "x", "abcdefghij", "1", "write", "y", "ab", "1", "fsync", "x"});
    ASSERT_EQ(run.result.exit_code(), 0) << run.result.err;
    const std::vector<CutPoint> points = test_support::cut_points(run.log.records());
    // For x the ten writes shrink to the first, middle and last byte: 1, 5 and 10. The two writes
    // of y are few enough to be named by occurrence, with no byte. The comparison is of vectors,
    // so the points must also come in the order in which the program made the calls.
    const std::vector<CutPoint> expected = {
        {"create x", 1, std::nullopt}, {"write x", 1, 1},  {"write x", 1, 5}, {"write x", 1, 10},
        {"create y", 1, std::nullopt}, {"write y", 1, std::nullopt}, {"write y", 2, std::nullopt},
        {"sync x", 1, std::nullopt},
    };
    EXPECT_EQ(points, expected);
}

} // namespace
} // namespace corvane
