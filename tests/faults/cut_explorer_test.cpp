// The cut explorer: whole runs of the installer cut at each of their file-system calls that
// create, write, sync, link, rename, remove or change the mode of something in the home (the
// cache folder lies inside it), in two ways: killed by SIGKILL just before the call, when what
// it wrote stays; and by a power cut there, when files keep what was synced, or torn or cut
// short what was not, and the changes of names and modes what the syncs force and what else
// the file system may keep, under each of the two ways a file system keeps them: journalled
// in order, and what POSIX promises (power_cut_model.h). A file written thousands of times is
// cut at its first write, the one at its middle byte and its last. Over a home with nothing
// installed and over an older build, with and without unnamed files, over an older build
// whose new AppImage yields no icon, and with neither unnamed files nor locks. Every state a
// cut leaves is held to the invariants (cut_invariants.h); then a second run, with the lock
// file and the working folders made an hour old for the age rule, must install the new build
// whole, start it and leave no ".new", working folder or lock behind. Second runs follow a
// sample of the cuts spread over each kind of call, or, with CORVANE_CUT_SECOND_RUNS=all,
// every cut and every distinct power-cut state of either way.
// The files the desktop tools write (mimeapps.list, mimeinfo.cache) are not judged: what the
// cuts left of them is reported with the figures on standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install/desktop/desktop_entry.h"
#include "install/desktop/installed_layout.h"
#include "platform/appimage/fuse_check.h"
#include "support/cut_invariants.h"
#include "support/cut_log.h"
#include "support/cut_run.h"
#include "support/fake_appimage.h"
#include "support/file_system_shim.h"
#include "support/file_tree.h"
#include "support/orphan_reaper.h"
#include "support/power_cut_model.h"
#include "support/published_build.h"
#include "support/temp_home.h"
#include "support/whole_run.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildResult;
using test_support::CutLog;
using test_support::CutPoint;
using test_support::CutRecord;
using test_support::CutRunFacts;
using test_support::Durability;
using test_support::FileTree;
using test_support::Home;
using test_support::LauncherFiles;
using test_support::PowerCutModel;
using test_support::Publication;
using test_support::PublishedBuild;
using test_support::UnnamedFiles;
namespace home_paths = test_support::home_paths;

constexpr std::size_t mib = 1048576;
// Runs under way at a time: each spends most of its time in the launcher's watch.
constexpr std::size_t runs_at_once = 16;
// Violations told in full; the rest are counted.
constexpr std::size_t violations_told = 12;

// Files of a home that the desktop tools write, not the installer.
const fs::path mime_defaults = ".config/mimeapps.list";
const fs::path desktop_database = ".local/share/applications/mimeinfo.cache";

enum class Start { nothing_installed, older_build };

const char* described(Start start) { return start == Start::nothing_installed ? "nothing installed" : "older build"; }

// What else a setting takes away from the run.
enum class Hindrance { none, icon_extraction_fails, no_locks };

const char* described(Hindrance hindrance)
{
    switch (hindrance) {
    case Hindrance::none: return "";
    case Hindrance::icon_extraction_fails: return ", the icon extraction failing";
    case Hindrance::no_locks: return ", no locks";
    }
    return "";
}

// How a state came about: the run killed, or a power cut judged by one way of durability.
enum class Way { killed, journalled, posix };
constexpr std::size_t ways = 3;

Way way_of(Durability durability) { return durability == Durability::posix ? Way::posix : Way::journalled; }

const char* described(Way way)
{
    switch (way) {
    case Way::killed: return "killed";
    case Way::journalled: return "power cut, journalled in order";
    case Way::posix: return "power cut, POSIX";
    }
    return "";
}

// What an older installation left: its AppImage, icon and desktop entry (written while FUSE
// was the other way round), and the desktop tools' files naming the launcher among other
// handlers.
const std::string older_appimage = test_support::stand_in_appimage(3);
const std::string older_icon = "\x89PNG\r\n\x1a\n an older icon";
const std::string older_mime_defaults = "[Default Applications]\ntext/html=firefox-esr.desktop\n"
                                        "x-scheme-handler/corvane=corvane-launcher.desktop\n";
const std::string older_desktop_database = "[MIME Cache]\nx-scheme-handler/corvane=corvane-launcher.desktop;\n";

std::string older_entry(const fs::path& home)
{
    const InstalledLayout layout = InstalledLayout::in_home(home);
    const std::span<const EnvironmentSetting> now = FuseCheck::launch_environment();
    return desktop_entry_text(layout.appimage, layout.icon,
                              now.empty() ? std::span<const EnvironmentSetting>(no_fuse_environment)
                                          : std::span<const EnvironmentSetting>());
}

bool finished(const ChildResult& result) { return result.out.find("\nГотово: ") != std::string::npos; }

// A name with the parts that differ from run to run (the process id in a working folder's
// name) in one form.
std::string without_process_id(const fs::path& name)
{
    std::string text = name.string();
    static constexpr std::string_view prefix = "corvane-setup-";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const std::size_t digits = at + prefix.size();
        const std::size_t end = text.find_first_not_of("0123456789", digits);
        if (end != digits && end != std::string::npos && text[end] == '-')
            text.replace(digits, end - digits, "*");
    }
    return text;
}

// Tells states apart as a second run would see them: names (working folders aside), kinds,
// modes and bytes, with the home's own path in a file's bytes taken out.
std::string fingerprint(const FileTree& tree, const fs::path& home)
{
    std::string text;
    for (const auto& [name, node] : tree) {
        // Only a small file (a desktop entry) can hold the path; an AppImage is hashed as it is.
        std::size_t hash = std::hash<std::string_view> {}(node.text());
        if (node.text().size() < 65536) {
            std::string bytes = node.text();
            for (std::size_t at = bytes.find(home.string()); at != std::string::npos; at = bytes.find(home.string(), at))
                bytes.replace(at, home.string().size(), "~");
            hash = std::hash<std::string> {}(bytes);
        }
        text += without_process_id(name) + '\t' + std::to_string(static_cast<int>(node.type)) + '\t'
                + std::to_string(node.mode) + '\t' + std::to_string(hash) + '\n';
    }
    return text;
}

// What a cut left of a file the desktop tools write.
std::string tool_file_outcome(const FileTree& tree, const fs::path& name, const std::optional<std::string>& before,
                              const std::string& after)
{
    const auto node = tree.find(name);
    if (node == tree.end())
        return before ? "gone" : "absent";
    const std::string& bytes = node->second.text();
    if (bytes == after)
        return before && *before == after ? "whole" : "new";
    if (before && bytes == *before)
        return "as before";
    return bytes.empty() ? "empty" : "other bytes";
}

// Each file and folder of the setup folder (the lock and the working folders) made two hours
// old: the age rule then lets the next run break the lock and remove the folders.
void make_setup_folder_old(const fs::path& home)
{
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(home / home_paths::setup_folder, none)) {
        timespec old[2] {};
        ::clock_gettime(CLOCK_REALTIME, &old[0]);
        old[0].tv_sec -= 7200;
        old[1] = old[0];
        ::utimensat(AT_FDCWD, entry.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
}

// What one test found in the states of one way, for the report.
struct WayFigures {
    std::size_t states = 0;
    std::size_t second_runs = 0;
    std::size_t violations = 0;  // states that break an invariant
    std::map<std::string, std::size_t> tool_files;
};

struct Figures {
    std::size_t cut_points = 0;
    WayFigures by_way[ways];
};

// One run of the installer from the starting home, cut at `point` or not at all.
struct Trial {
    std::optional<CutPoint> point;
    std::unique_ptr<Home> home;
    FileTree before;
    CutLog log;
    ChildResult result;
};

// A home a second run starts from: the killed run's own, or one made from a power-cut state.
struct SecondRun {
    std::unique_ptr<Home> home;
    Way way = Way::killed;
    std::string origin;
};

// The cut points whose trials get second runs: of each kind, the first, the middle and the
// last.
std::set<std::size_t> spread_sample(const std::vector<CutPoint>& points)
{
    std::map<std::string, std::vector<std::size_t>> by_kind;
    for (std::size_t i = 0; i < points.size(); ++i)
        by_kind[points[i].kind()].push_back(i);
    std::set<std::size_t> sample;
    for (const auto& [kind, indices] : by_kind) {
        for (const std::size_t at : {std::size_t {0}, indices.size() / 2, indices.size() - 1})
            sample.insert(indices[at]);
    }
    return sample;
}

// Calls `work` for 0 … count-1, `at_once` at a time.
void for_each_at_most(std::size_t count, std::size_t at_once, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next = 0;
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < std::min(at_once, count); ++i) {
        workers.emplace_back([&] {
            for (std::size_t index = next++; index < count; index = next++)
                work(index);
        });
    }
}

// One test: a starting home, the published build every run of it downloads, and what its
// runs found.
class Exploration {
public:
    Exploration(Start start, UnnamedFiles unnamed, Hindrance hindrance);

    // Runs it all and prints the figures.
    void run();

private:
    [[nodiscard]] std::unique_ptr<Trial> trial(std::optional<CutPoint> point) const;
    [[nodiscard]] ChildOptions installer(const Home& home) const;
    [[nodiscard]] CutRunFacts facts(const Home& home, bool has_finished) const;
    // The desktop entry a whole run writes into the home: naming the icon unless none is
    // extracted.
    [[nodiscard]] std::string new_entry(const fs::path& home) const;
    [[nodiscard]] std::string described_run() const;

    // Runs the trial; whether it was cut where it was to be (or, uncut, installed).
    [[nodiscard]] bool cut(Trial& trial);
    // Checks every state the trial's cut left, killed and by a power cut, and readies the
    // homes of second runs: after a sample of its states when `sampled`, after all with
    // CORVANE_CUT_SECOND_RUNS=all; each state a second run starts from only once.
    void explore(Trial& trial, bool sampled);
    void check_state(const FileTree& state, const CutRunFacts& facts, Way way, const std::string& where);
    // Whether a second run is to start from this state: one not seen yet.
    [[nodiscard]] bool first_of_its_kind(const FileTree& state, const fs::path& home);
    void second_run(const SecondRun& run);
    void violation(Way way, const std::string& text);
    void print_figures() const;

    Start start_;
    UnnamedFiles unnamed_;
    Hindrance hindrance_;
    PublishedBuild build_;
    bool all_second_runs_;
    // What a whole run leaves: the launcher's files (the entry differs from home to home:
    // new_entry) and the desktop tools'.
    LauncherFiles after_;
    std::string mime_defaults_after_;
    std::string desktop_database_after_;

    std::mutex mutex_;  // guards what follows
    Figures figures_;
    std::set<std::string> second_run_states_;
    std::vector<SecondRun> second_runs_;
    std::size_t violations_told_ = 0;
};

Exploration::Exploration(Start start, UnnamedFiles unnamed, Hindrance hindrance)
    : start_(start), unnamed_(unnamed), hindrance_(hindrance),
      // The parallel download for one home, the whole-file download for the other: both ways
      // the installer file is written are cut.
      build_(Publication {.padding = start == Start::older_build ? 5 * mib : 0}),
      all_second_runs_(std::getenv("CORVANE_CUT_SECOND_RUNS") != nullptr
                       && std::string_view(std::getenv("CORVANE_CUT_SECOND_RUNS")) == "all")
{
    after_.appimage = build_.appimage();
    // A run that extracts no icon leaves the one there was, if any.
    if (hindrance_ == Hindrance::icon_extraction_fails) {
        if (start_ == Start::older_build)
            after_.icon = older_icon;
    } else {
        after_.icon = std::string(fake_appimage::dir_icon_bytes);
    }
}

std::unique_ptr<Trial> Exploration::trial(std::optional<CutPoint> point) const
{
    auto made = std::make_unique<Trial>();
    made->point = std::move(point);
    made->home = std::make_unique<Home>();
    const Home& home = *made->home;
    if (start_ == Start::older_build) {
        home.install_previous(older_appimage);
        test_support::write_file(home.icon, older_icon);
        fs::create_directories(home.entry_folder);
        test_support::write_file(home.path / home_paths::entry, older_entry(home.path));
        test_support::write_file(home.path / desktop_database, older_desktop_database);
        fs::create_directories((home.path / mime_defaults).parent_path());
        test_support::write_file(home.path / mime_defaults, older_mime_defaults);
        fs::create_directories(home.setup_folder);
    }
    made->before = test_support::read_tree(home.path);
    return made;
}

ChildOptions Exploration::installer(const Home& home) const
{
    ChildOptions options = home.installer();
    build_.route_through_proxy(options);
    if (hindrance_ == Hindrance::icon_extraction_fails)
        options.env["CORVANE_FAKE_ICON"] = "fail";
    options = test_support::with_file_system_shim(options, unnamed_);
    if (hindrance_ == Hindrance::no_locks)
        options.env["CORVANE_NO_LOCKS"] = "1";
    return options;
}

CutRunFacts Exploration::facts(const Home& home, bool has_finished) const
{
    CutRunFacts facts;
    if (start_ == Start::older_build)
        facts.before = {older_appimage, older_icon, older_entry(home.path)};
    facts.after = after_;
    facts.after.entry = new_entry(home.path);
    facts.finished = has_finished;
    return facts;
}

std::string Exploration::new_entry(const fs::path& home) const
{
    const InstalledLayout layout = InstalledLayout::in_home(home);
    return desktop_entry_text(layout.appimage,
                              hindrance_ == Hindrance::icon_extraction_fails ? std::nullopt : std::optional(layout.icon),
                              FuseCheck::launch_environment());
}

std::string Exploration::described_run() const
{
    return std::string(described(start_)) + ", " + test_support::described(unnamed_) + described(hindrance_);
}

void Exploration::violation(Way way, const std::string& text)
{
    const std::lock_guard lock(mutex_);
    ++figures_.by_way[static_cast<std::size_t>(way)].violations;
    if (violations_told_++ < violations_told)
        ADD_FAILURE() << described_run() << ", " << text;
}

void Exploration::check_state(const FileTree& state, const CutRunFacts& facts, Way way, const std::string& where)
{
    const std::vector<std::string> broken = test_support::broken_invariants(state, facts);
    if (!broken.empty()) {
        std::string text = where + ":";
        for (const std::string& one : broken)
            text += "\n  " + one;
        violation(way, text);
    }
    const bool older = start_ == Start::older_build;
    const std::string outcome =
        "mimeapps.list "
        + tool_file_outcome(state, mime_defaults, older ? std::optional(older_mime_defaults) : std::nullopt, mime_defaults_after_)
        + ", mimeinfo.cache "
        + tool_file_outcome(state, desktop_database, older ? std::optional(older_desktop_database) : std::nullopt,
                            desktop_database_after_);
    const std::lock_guard lock(mutex_);
    WayFigures& figures = figures_.by_way[static_cast<std::size_t>(way)];
    ++figures.states;
    ++figures.tool_files[outcome];
}

bool Exploration::first_of_its_kind(const FileTree& state, const fs::path& home)
{
    const std::string print = fingerprint(state, home);
    const std::lock_guard lock(mutex_);
    return second_run_states_.insert(print).second;
}

std::string where_cut(const Trial& trial)
{
    return trial.point ? "before " + trial.point->text() : "after the end of the run";
}

bool Exploration::cut(Trial& trial)
{
    SCOPED_TRACE(described_run() + ", cut " + where_cut(trial));
    trial.result = test_support::run_child(
        test_support::with_cut_shim(installer(*trial.home), trial.home->path, trial.log, trial.point));
    if (!trial.point) {
        const auto installed = test_support::installed(trial.result, *trial.home);
        EXPECT_TRUE(installed) << "the run uncut";
        return installed;
    }
    const std::vector<CutRecord> records = trial.log.records();
    const CutRecord* made = test_support::cut_record(records);
    if (trial.result.term_signal() == SIGKILL && made != nullptr && made->key == trial.point->key)
        return true;
    ADD_FAILURE() << "the run was not cut there: wait status " << trial.result.wait_status << "\n"
                  << trial.result.out << trial.result.err;
    return false;
}

void Exploration::explore(Trial& trial, bool sampled)
{
    const std::string cut = where_cut(trial);
    SCOPED_TRACE(described_run() + ", cut " + cut);
    const std::vector<CutRecord> records = trial.log.records();
    const bool second_runs = all_second_runs_ || sampled;
    std::vector<SecondRun> runs;

    const CutRunFacts facts = this->facts(*trial.home, finished(trial.result));
    const FileTree killed = test_support::read_tree(trial.home->path);
    check_state(killed, facts, Way::killed, "killed " + cut);

    const PowerCutModel model(trial.before, killed, trial.home->path, test_support::before_cut(records),
                              trial.log.store());
    for (const std::string& problem : model.problems())
        ADD_FAILURE() << "the model cannot follow the run: " << problem;
    for (const Durability durability : test_support::both_durabilities) {
        const std::size_t count = model.states(durability);
        for (std::size_t index = 0; index < count; ++index) {
            const FileTree state = model.state(durability, index);
            const std::string where = std::string("power cut (") + test_support::described(durability) + ") " + cut
                                      + ", " + model.state_text(durability, index);
            check_state(state, facts, way_of(durability), where);
            const bool picked = all_second_runs_ || index == 0 || index == count / 2 || index + 1 == count;
            if (second_runs && picked && first_of_its_kind(state, trial.home->path)) {
                SecondRun run {std::make_unique<Home>(), way_of(durability), where};
                test_support::write_tree(state, run.home->path);
                runs.push_back(std::move(run));
            }
        }
    }
    if (second_runs && first_of_its_kind(killed, trial.home->path)) {
        fs::remove(trial.home->launcher_record);
        runs.push_back({std::move(trial.home), Way::killed, "killed " + cut});
    }
    const std::lock_guard lock(mutex_);
    std::move(runs.begin(), runs.end(), std::back_inserter(second_runs_));
}

void Exploration::second_run(const SecondRun& run)
{
    SCOPED_TRACE("the second run after: " + run.origin);
    const Home& home = *run.home;
    make_setup_folder_old(home.path);
    const ChildResult result = test_support::run_child(installer(home));
    EXPECT_TRUE(test_support::installed(result, home));
    EXPECT_TRUE(test_support::intact_launcher(home.appimage, build_.appimage()));
    // Without an icon from the new build, whatever stands at its name is left as it was.
    if (hindrance_ != Hindrance::icon_extraction_fails) {
        EXPECT_EQ(test_support::read_file(home.icon), fake_appimage::dir_icon_bytes);
    }
    EXPECT_EQ(test_support::read_file(home.path / home_paths::entry), new_entry(home.path));
    EXPECT_TRUE(fs::exists(home.launcher_record)) << "the launcher was not started";
    for (const fs::path& folder : {home.appimage.parent_path(), home.entry_folder}) {
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().native().ends_with(".new")) << entry.path() << " left";
    }
    EXPECT_TRUE(test_support::empty_or_absent(home.setup_folder));
    const std::lock_guard lock(mutex_);
    ++figures_.by_way[static_cast<std::size_t>(run.way)].second_runs;
}

void Exploration::run()
{
    const test_support::OrphanReaper reaper;
    const std::set<pid_t> own = test_support::OrphanReaper::children();
    // The run uncut: what a whole run leaves, and every cut point it passes.
    std::unique_ptr<Trial> whole = trial(std::nullopt);
    ASSERT_TRUE(cut(*whole));
    const FileTree left = test_support::read_tree(whole->home->path);
    ASSERT_TRUE(left.contains(mime_defaults) && left.contains(desktop_database))
        << "the desktop tools (xdg-utils, desktop-file-utils) wrote nothing";
    mime_defaults_after_ = left.at(mime_defaults).text();
    desktop_database_after_ = left.at(desktop_database).text();
    const std::vector<CutPoint> points = test_support::cut_points(whole->log.records());
    ASSERT_FALSE(points.empty());
    figures_.cut_points = points.size();
    explore(*whole, true);

    const std::set<std::size_t> sample = spread_sample(points);
    for_each_at_most(points.size(), runs_at_once, [&](std::size_t index) {
        std::unique_ptr<Trial> one = trial(points[index]);
        if (cut(*one))
            explore(*one, sample.contains(index));
    });
    for_each_at_most(second_runs_.size(), runs_at_once, [&](std::size_t index) { second_run(second_runs_[index]); });
    test_support::OrphanReaper::wait_for_orphans(own);
    print_figures();
    for (const WayFigures& figures : figures_.by_way)
        EXPECT_EQ(figures.violations, 0u);
}

void Exploration::print_figures() const
{
    std::ostringstream out;
    out << "cut explorer, " << described_run() << ", " << figures_.cut_points << " cut points, second runs "
        << (all_second_runs_ ? "after every distinct state" : "after a sample") << "\n";
    for (std::size_t way = 0; way < ways; ++way) {
        const WayFigures& figures = figures_.by_way[way];
        out << "  " << described(static_cast<Way>(way)) << ": " << figures.states << " states, " << figures.second_runs
            << " second runs, " << figures.violations << " violations\n";
    }
    for (std::size_t way = 0; way < ways; ++way) {
        for (const auto& [outcome, count] : figures_.by_way[way].tool_files)
            out << "  " << described(static_cast<Way>(way)) << ": " << count << " states with " << outcome << "\n";
    }
    std::cout << out.str();
}

struct Setting {
    Start start;
    UnnamedFiles unnamed;
    Hindrance hindrance = Hindrance::none;
};

void PrintTo(const Setting& setting, std::ostream* out)
{
    *out << described(setting.start) << ", " << test_support::described(setting.unnamed)
         << described(setting.hindrance);
}

class CutExplorer : public ::testing::TestWithParam<Setting> {};

TEST_P(CutExplorer, EveryCutLeavesTheLauncherWholeAndTheNextRunMendsIt)
{
    Exploration(GetParam().start, GetParam().unnamed, GetParam().hindrance).run();
}

std::string case_name(const ::testing::TestParamInfo<Setting>& info)
{
    const char* hindrance = info.param.hindrance == Hindrance::icon_extraction_fails ? "IconExtractionFailing"
                            : info.param.hindrance == Hindrance::no_locks           ? "OrLocks"
                                                                                     : "";
    return std::string(info.param.start == Start::nothing_installed ? "NothingInstalled" : "OlderBuild")
           + (info.param.unnamed == UnnamedFiles::available ? "WithUnnamedFiles" : "WithoutUnnamedFiles") + hindrance;
}

INSTANTIATE_TEST_SUITE_P(StartsAndFileSystems, CutExplorer,
                         ::testing::Values(Setting {Start::nothing_installed, UnnamedFiles::available},
                                           Setting {Start::nothing_installed, UnnamedFiles::missing},
                                           Setting {Start::older_build, UnnamedFiles::available},
                                           Setting {Start::older_build, UnnamedFiles::missing},
                                           Setting {Start::older_build, UnnamedFiles::available,
                                                    Hindrance::icon_extraction_fails},
                                           Setting {Start::nothing_installed, UnnamedFiles::missing,
                                                    Hindrance::no_locks}),
                         case_name);

} // namespace
} // namespace corvane
