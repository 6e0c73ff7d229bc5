// The built plug-in on the real stand-ins, with the system calls of the
// base library's stand-in failing one at a time: for each entry of its
// file-call table and each errno a disk, a file system or a rename can
// give, the Nth call of that entry fails, for every N that a clean run
// reaches. The run is the plug-in's start-up (its log, its settings, the
// keepalive resource and the registry), one heartbeat and two records
// that each rotate the log. Each case runs in a death test's child of its
// own, from a freshly loaded module, and holds there, whatever failed:
//   - the process goes on: no crash, no hang;
//   - the registry is whole, with the other process's record as it was and
//     no writer's new file left beside it, and the keepalive file holds a
//     whole pid or nothing; every line of the log is one whole record;
//   - a failure that changes anything a caller or an operator sees is said,
//     with its errno's text, in the log or on stderr;
//   - the module is active, and once the calls work again the log takes a
//     record and a registered module's heartbeat goes through.
//
// The counts come from a clean run in a child of its own; as the children
// run this test again from its start, the parent hands them on in the
// environment. An entry that a clean run reaches and that has no errno
// below fails the sweep, so a call that the stand-in gains is failed too.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cl_ev_observe.h"
#include "cl_ev_threads.h"
#include "file_call_faults.h"
#include "libzembase.h"
#include "liveness_test_support.h"
#include "plugin_loader.h"
#include "scratch_root.h"
#include "text_match.h"
#include "zembase_file_calls.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr auto DEADLINE = std::chrono::seconds(60);
constexpr uint32_t HEARTBEAT_MS = 30000;
constexpr const char* COUNTS_SETTING = "TB_FILE_CALL_SWEEP_COUNTS";
constexpr const char* COUNTS_FILE = "file_call_counts.txt";
// Smaller than one marker record, larger than what the start-up writes:
// each marker and the record after them rotate the log, and the start-up's
// records are still in the last file kept.
constexpr const char* LOG_BOUND = "1000";
constexpr int MARKERS = 2;
constexpr const char* AFTER_TEXT = "written after the fault";
// A keepalive file that an ended process left.
constexpr const char* STALE_KEEPALIVE = "4194305\n";
constexpr const char* SETTINGS =
    "[token_bucket]\nsecond_add_token_0 = 20\nmax_token_size_0 = 60\n"
    "second_add_token_1 = 500\nmax_token_size_1 = 900\n";
constexpr const char* DEFAULTS_TEXT = "load default config";
// One record of the log, as its first line begins.
constexpr const char* RECORD_HEAD = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d\] \[\d+\] [^ ]+:\d+ )";

// What each entry fails with: what a full disk, a read-only or refusing file
// system, a descriptor table that is full or a device that fails answer.
struct fault_kind {
    const char* entry;
    int error;
    fault_form form = fault_form::fails;
};
const std::vector<fault_kind> FAULT_KINDS = {
    {"open", EACCES},        {"open", EMFILE},        {"openat", EACCES},      {"openat", EMFILE},
    {"mkdir", EACCES},       {"mkdirat", EACCES},     {"mkdirat", ENOSPC},     {"fstat", EIO},
    {"fstatat", EACCES},     {"fchmod", EPERM},       {"fchmod", EROFS},       {"fcntl", EBADF},
    {"read", EIO},           {"pread", EIO},          {"write", ENOSPC},       {"write", EDQUOT},
    {"write", 0, fault_form::falls_short},            {"pwrite", ENOSPC},      {"pwrite", EDQUOT},
    {"pwrite", 0, fault_form::falls_short},           {"ftruncate", EIO},      {"flock", ENOLCK},
    {"renameat", EACCES},    {"renameat", EXDEV},     {"unlinkat", EACCES},    {"dup", EMFILE},
    {"fdopendir", ENOMEM},   {"readdir", EIO},        {"closedir", EIO, fault_form::closes},
    {"close", EIO, fault_form::closes},
};

std::string kind_text(const fault_kind& kind) {
    if (kind.form == fault_form::falls_short) return std::string(kind.entry) + " falling short";
    return std::string(kind.entry) + " " + std::strerror(kind.error);
}

std::string read_text(const fs::path& path, bool* found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found) *found = static_cast<bool>(in);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string marker_text(int i) { return "marker " + std::to_string(i) + " " + std::string(1100, 'm'); }

// ---------------------------------------------------------------- one run

constinit std::atomic<bool> heartbeat_armed{false};

void observe(cl_timer_event event, uint32_t delay_ms, cl_timer_cb, void*) {
    if (event == CL_TIMER_ARMED && delay_ms == HEARTBEAT_MS) heartbeat_armed.store(true);
}

struct run_outcome {
    bool looping = false;  // the start-up went through to its event loop
    bool worker_returned = false;
    bool fired = false;
    int beat = 0;  // update_module_time's result, and its errno
    int beat_errno = 0;
    std::map<std::string, int> counts;
};

// The agent root as an earlier run of the agent left it: the settings, a
// registry with another process's record, a stale keepalive file.
liveness_record seed(const fs::path& root) {
    const liveness_record other{"other_module", 60, 1700000000000, static_cast<int64_t>(getppid()),
                                LIVENESS_NO_START_TIME};
    std::string error;
    EXPECT_TRUE(write_agent_settings(root, SETTINGS));
    EXPECT_TRUE(liveness_write(registry_path(root).string(), {other}, &error)) << error;
    std::ofstream(keepalive_path(root), std::ios::binary) << STALE_KEEPALIVE;
    return other;
}

// Starts the plug-in and runs it through start-up, one heartbeat and the
// marker records, with `fault` in the base library's file calls.
run_outcome run(const file_call_fault& fault) {
    run_outcome out;
    plugin_functions plugin;
    std::string error;
    if (!plugin_load(beside_program(plugin_file_name()), &plugin, &error)) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
        std::_Exit(3);
    }
    cl_timer_observe(observe, nullptr);
    {
        file_call_watch watch(zembase_file_calls(), fault);
        if (plugin.init() != 0) std::_Exit(4);
        const auto deadline = steady_clock::now() + DEADLINE;
        while (!heartbeat_armed.load() && steady_clock::now() < deadline) {
            uint64_t id = 0;
            int ended = 0;
            uint32_t result = 0;
            if (cl_ev_isolated_thread_state(0, &id, &ended, &result) && ended) {
                out.worker_returned = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        out.looping = heartbeat_armed.load();
        // What the heartbeat's timer does every 30 s.
        errno = 0;
        out.beat = update_module_time();
        out.beat_errno = errno;
        for (int i = 0; i < MARKERS; ++i) error_output(0, "file_call_sweep", i, "%s", marker_text(i).c_str());
        out.fired = watch.fired();
        out.counts = watch.counts();
    }
    return out;
}

std::map<std::string, int> parse_counts(const std::string& text) {
    std::map<std::string, int> counts;
    std::istringstream in(text);
    std::string name;
    int n = 0;
    while (in >> name >> n) counts[name] = n;
    return counts;
}

// ---------------------------------------------------------------- checks

std::vector<fs::path> log_files(const fs::path& root) {
    const fs::path base = root / "var" / "log" / "agent" / "token_bucket.log";
    std::vector<fs::path> files;
    for (const char* suffix : {"", ".1", ".2", ".3"}) {
        const fs::path file = base.string() + suffix;
        if (fs::exists(file)) files.push_back(file);
    }
    return files;
}

// What a failure that the run saw must have left said somewhere.
struct said {
    std::string log;     // every log file's text
    std::string stderr_text;
    bool has(const std::string& text) const {
        return log.find(text) != std::string::npos || stderr_text.find(text) != std::string::npos;
    }
};

void check(std::vector<std::string>* broken, bool condition, const std::string& what) {
    if (!condition) broken->push_back(what);
}

// The promises of one case, each broken one in *broken.
void check_case(const fs::path& root, const liveness_record& other, const fault_kind& kind,
                const run_outcome& out, int after_beat, const said& words, std::vector<std::string>* broken) {
    check(broken, out.fired, "the fault never happened");
    const std::string own_pid = std::to_string(getpid());

    std::vector<liveness_record> records;
    std::string error;
    const bool read = liveness_read(registry_path(root).string(), &records, &error);
    check(broken, read, "the registry cannot be read: " + error);
    const liveness_record* kept = find_module(records, other.name);
    check(broken, kept && kept->pid == other.pid && kept->last_update_ms == other.last_update_ms &&
                      kept->timeout_s == other.timeout_s,
          "the other process's record is not as it was");
    const liveness_record* own = find_module(records, "token_bucket");
    check(broken, (own != nullptr) == (after_beat == 0),
          "the registry's own record and the later heartbeat's result disagree");
    if (own) check(broken, own->timeout_s == 180 && own->pid == getpid(), "the own record is not the plug-in's");
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "var" / "run")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("liveness.new-", 0) != 0) continue;
        // Only a refused removal may leave the writer's own file behind;
        // the next writer removes it once this process has ended.
        const bool may_stay = std::string(kind.entry) == "unlinkat" && name.rfind("liveness.new-" + own_pid + "-", 0) == 0;
        check(broken, may_stay, "a new file of the registry is left behind: " + name);
    }

    bool keepalive_found = false;
    const std::string keepalive = read_text(keepalive_path(root), &keepalive_found);
    check(broken, keepalive_found, "the keepalive file is gone");
    check(broken, keepalive == "" || keepalive == STALE_KEEPALIVE || keepalive == own_pid + "\n",
          "the keepalive file holds a part of a pid: \"" + keepalive + "\"");
    if (out.looping) check(broken, keepalive == own_pid + "\n", "the loaded keepalive does not name its holder");

    for (const fs::path& file : log_files(root)) {
        std::istringstream lines(read_text(file));
        for (std::string line; std::getline(lines, line);) {
            check(broken, matches_whole(line, std::string(RECORD_HEAD) + ".*") &&
                              all_matches(line, RECORD_HEAD).size() == 1,
                  "a line of " + file.filename().string() + " is not one whole record: " + line);
        }
    }

    // What the run shows a caller or an operator, against a clean run's.
    std::vector<std::string> changes;
    if (!out.looping) changes.push_back("the start-up stopped");
    if (out.beat != 0) changes.push_back("the heartbeat failed");
    if (words.has(DEFAULTS_TEXT)) changes.push_back("the defaults were taken");
    for (int i = 0; i < MARKERS; ++i)
        if (words.log.find(marker_text(i)) == std::string::npos) changes.push_back("a record missed the log");
    if (!words.stderr_text.empty()) changes.push_back("stderr was written");
    if (!changes.empty()) {
        if (kind.form == fault_form::falls_short) {
            broken->push_back("a short write, which is to be completed, changed what is seen: " + changes[0]);
        } else {
            check(broken, words.has(std::strerror(kind.error)),
                  changes[0] + ", and \"" + std::strerror(kind.error) + "\" is said nowhere");
        }
    }
    if (out.worker_returned) {
        check(broken, contains_match(words.log + words.stderr_text, "failed, error: " + std::string(std::strerror(kind.error))),
              "the start-up stopped without the plug-in's record of why");
    }

    check(broken, words.has(AFTER_TEXT), "a record written after the fault went nowhere");
    if (out.looping) check(broken, after_beat == 0, "the heartbeat fails once the calls work again");
}

class file_call_sweep : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root_ = use_fresh_agent_root({"config"});
        ASSERT_FALSE(root_.empty());
        set_environment("ZEM_LOG_MAX_BYTES", LOG_BOUND);
    }
    fs::path root_;
};

// Runs in the child: sets the case up, runs it, and says whether it held.
[[noreturn]] void run_case(const fs::path& root, const fault_kind& kind, int nth) {
    const liveness_record other = seed(root);
    const fs::path stderr_file = root / "stderr.txt";
    const int saved_stderr = dup(2);
    const int captured = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(captured, 2);
    close(captured);
    const run_outcome out = run({kind.entry, nth, kind.error, kind.form});
    error_output(0, "file_call_sweep", 0, "%s", AFTER_TEXT);
    const int after_beat = update_module_time();
    std::fflush(stderr);
    dup2(saved_stderr, 2);

    said words;
    words.stderr_text = read_text(stderr_file);
    for (const fs::path& file : log_files(root)) words.log += read_text(file);
    std::vector<std::string> broken;
    check_case(root, other, kind, out, after_beat, words, &broken);
    std::string report;
    for (const std::string& b : broken) report += "\n  " + b;
    if (!broken.empty()) report += "\n  stderr: " + words.stderr_text + "\n  log: " + words.log;
    std::fprintf(stderr, "%s\n", broken.empty() ? "the case held" : ("the case broke:" + report).c_str());
    std::fflush(stderr);
    std::_Exit(broken.empty() ? 0 : 1);
}

TEST_F(file_call_sweep, every_call_of_the_base_librarys_files_fails_in_turn_and_the_promises_hold) {
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const fs::path counts_file = root_ / COUNTS_FILE;
    // The clean run, as each case runs it but without a fault.
    EXPECT_EXIT(
        {
            seed(root_);
            const run_outcome clean = run({});
            std::ofstream out(counts_file);
            for (const auto& [name, n] : clean.counts) out << name << ' ' << n << '\n';
            out.close();
            std::fprintf(stderr, "%s\n", clean.looping && clean.beat == 0 ? "clean run" : "the clean run failed");
            std::_Exit(clean.looping && clean.beat == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "clean run");
    if (!child) set_environment(COUNTS_SETTING, read_text(counts_file));
    const char* handed_on = std::getenv(COUNTS_SETTING);
    const std::map<std::string, int> counts = parse_counts(handed_on ? handed_on : "");
    ASSERT_FALSE(counts.empty());

    std::set<std::string> with_kinds;
    for (const fault_kind& kind : FAULT_KINDS) with_kinds.insert(kind.entry);
    const std::vector<std::string> names = file_call_names();
    for (const auto& [name, n] : counts) {
        EXPECT_TRUE(with_kinds.count(name)) << name << " is called " << n << " times and fails with no errno here";
    }
    // The log, the settings, the keepalive and the registry each reach the
    // calls that matter to them.
    for (const char* reached : {"openat", "fchmod", "renameat", "pwrite", "write", "mkdirat"}) {
        EXPECT_GT(counts.count(reached), 0u) << reached << " is never called by a clean run";
    }

    for (const fault_kind& kind : FAULT_KINDS) {
        const auto found = counts.find(kind.entry);
        if (found == counts.end()) continue;
        for (int nth = 1; nth <= found->second; ++nth) {
            SCOPED_TRACE(kind_text(kind) + ", call " + std::to_string(nth) + " of " + std::to_string(found->second));
            EXPECT_EXIT(run_case(root_, kind, nth), ::testing::ExitedWithCode(0), "the case held");
        }
    }
}

}  // namespace
