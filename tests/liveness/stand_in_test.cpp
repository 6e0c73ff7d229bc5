// The base-services stand-in's keepalive resource and liveness registry on
// their own, seen the way the agent's watchdog sees them: through the files
// under the agent root, and from a second process.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_liveness_file.h"
#include "libzembase.h"
#include "liveness_test_support.h"
#include "os_clock.h"
#include "os_process.h"
#include "text_name.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// An upper limit for wait_past, not an expected duration: if the wall clock stands still, the wait
// ends after 60 seconds instead of hanging the test run.
constexpr auto DEADLINE = std::chrono::seconds(60);

std::string file_text(const fs::path& path) {
    // Binary mode leaves line ends as they are on disk, which the exact comparison with the pid
    // and its newline needs. A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives -1 for a missing or empty file. std::stoll stops at the newline, so "4242\n" gives 4242,
// but it throws on text that does not start with a number.
int64_t own_pid_from_keepalive(const fs::path& path) {
    const std::string text = file_text(path);
    return text.empty() ? -1 : std::stoll(text);
}

class stand_in : public ::testing::Test {
protected:
    // The fixture has no TearDown, so a test that loads the keepalive also unloads it before it
    // ends.
    void SetUp() override { scratch_ = use_fresh_agent_root(); }

    // A load attempt by another process: "loaded", or its error text.
    std::string load_from_child() const {
        const fs::path out = scratch_ / "probe.out";
        std::error_code ignored;
        // Output left by an earlier probe in the same test would otherwise be read as this one's
        // answer if the probe wrote nothing. The error_code form accepts that the file may not
        // exist yet.
        fs::remove(out, ignored);
        const int status = run_child(probe_path(), {"keepalive", out.string()});
        // A refused load is a valid outcome here, so both 0 and 1 pass. The caller learns which
        // one it was from the text; another status means the probe itself went wrong.
        EXPECT_TRUE(status == 0 || status == 1) << "probe status " << status;
        return file_text(out);
    }

    fs::path scratch_;
};

TEST_F(stand_in, a_loaded_keepalive_is_refused_to_a_second_process_until_it_is_unloaded) {
    ASSERT_EQ(load_keepalive_resource(), 0) << std::strerror(errno);
    EXPECT_TRUE(fs::exists(keepalive_path(scratch_)));
    // Comparing the whole error text tells a refusal because of the hold from a load that failed
    // for some other reason.
    EXPECT_EQ(load_from_child(), std::strerror(keepalive_held_elsewhere_errno()));

    unload_keepalive_resource();
    EXPECT_EQ(load_from_child(), "loaded");
    // Released, not removed; and a fresh load takes it again.
    EXPECT_TRUE(fs::exists(keepalive_path(scratch_)));
    // The probe has exited by the time run_child gives its status, so the hold it took in the step
    // before does not stand in the way of this load.
    ASSERT_EQ(load_keepalive_resource(), 0) << std::strerror(errno);
    EXPECT_EQ(load_from_child(), std::strerror(keepalive_held_elsewhere_errno()));
    unload_keepalive_resource();
}

TEST_F(stand_in, the_keepalive_file_names_its_holder) {
    ASSERT_EQ(load_from_child(), "loaded");
    // The child's pid was written; a load by this process writes its own.
    ASSERT_EQ(load_keepalive_resource(), 0) << std::strerror(errno);
    // Registered just to learn this process's pid: the registry record carries it, so the test
    // needs no platform call of its own.
    ASSERT_EQ(reg_module("pid_probe", 5), 0) << std::strerror(errno);
    const std::vector<liveness_record> records = read_registry(scratch_);
    const liveness_record* own = find_module(records, "pid_probe");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own_pid_from_keepalive(keepalive_path(scratch_)), own->pid);
    // The number alone would not show leftovers. If "678\n" were written over "12345\n" without
    // truncating, the file would hold "678\n5\n", which still parses as 678 but fails this
    // comparison.
    EXPECT_EQ(file_text(keepalive_path(scratch_)), std::to_string(own->pid) + "\n");
    unload_keepalive_resource();
}

TEST_F(stand_in, a_second_load_by_the_holder_is_refused_and_keeps_the_hold) {
    ASSERT_EQ(load_keepalive_resource(), 0);
    // Cleared so that the EBUSY checked below must come from this call and not from an earlier
    // one.
    errno = 0;
    EXPECT_EQ(load_keepalive_resource(), -1);
    EXPECT_EQ(errno, EBUSY);
    // A second load that opened and closed the file again could lose the first hold, as closing
    // any descriptor does with POSIX record locks, so another process is asked whether it still
    // stands.
    EXPECT_EQ(load_from_child(), std::strerror(keepalive_held_elsewhere_errno()));
    unload_keepalive_resource();
    // One unload is enough after two load calls: the refused one did not count as a further hold.
    EXPECT_EQ(load_from_child(), "loaded");
}

TEST_F(stand_in, a_keepalive_whose_folder_cannot_be_made_fails_with_the_open_errno) {
    // A file where the folder "var" should be.
    std::ofstream(scratch_ / "var") << "in the way";
    errno = 0;
    EXPECT_EQ(load_keepalive_resource(), -1);
    // Which errno a blocked folder gives may differ between platforms, so the value is not pinned.
    // It must be set, and must not be one of the two codes that mean the keepalive is already
    // held.
    EXPECT_NE(errno, 0);
    EXPECT_NE(errno, EBUSY);
    EXPECT_NE(errno, keepalive_held_elsewhere_errno());
}

TEST_F(stand_in, unload_without_load_does_nothing) {
    unload_keepalive_resource();
    EXPECT_EQ(load_from_child(), "loaded");
}

// The name is a plain pointer rather than a std::string so that null can be a case of its own.
struct refusal_case {
    const char* label;
    const char* name;
    int timeout_s;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.label; }

// Deriving from stand_in gives each case a fresh root, which is what makes a missing registry file
// proof that the refused call wrote nothing.
class stand_in_refusal : public stand_in, public ::testing::WithParamInterface<refusal_case> {};

const std::string TOO_LONG(TEXT_NAME_MAX + 1, 'n');

TEST_P(stand_in_refusal, is_einval_and_writes_nothing) {
    errno = 0;
    EXPECT_EQ(reg_module(GetParam().name, GetParam().timeout_s), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(fs::exists(registry_path(scratch_)));
    errno = 0;
    // The missing file shows nothing of what the library holds in memory. ENOENT from an update
    // does: no module of this process is registered.
    EXPECT_EQ(update_module_time(), -1) << "a refused module is not registered";
    EXPECT_EQ(errno, ENOENT);
}

// Each row breaks a single rule and keeps the other value acceptable, so an EINVAL can be traced
// to that rule.
const refusal_case REFUSALS[] = {
    {"null_name", nullptr, 180},
    {"empty_name", "", 180},
    {"name_of_64_bytes", TOO_LONG.c_str(), 180},
    {"blank_in_name", "token bucket", 180},
    {"newline_in_name", "token\nbucket", 180},
    {"slash_in_name", "token/bucket", 180},
    {"zero_seconds", "token_bucket", 0},
    {"negative_seconds", "token_bucket", -1},
};

// The label becomes part of the test's name, so labels must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, stand_in_refusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(stand_in, the_longest_name_and_one_second_are_accepted) {
    const std::string longest(TEXT_NAME_MAX, 'n');
    ASSERT_EQ(reg_module(longest.c_str(), 1), 0) << std::strerror(errno);
    const std::vector<liveness_record> records = read_registry(scratch_);
    const liveness_record* record = find_module(records, longest);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->timeout_s, 1);
}

// Polls until the wall clock has moved past `ms`.
void wait_past(int64_t ms) {
    const auto deadline = steady_clock::now() + DEADLINE;
    while (wall_clock_ms() <= ms && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(stand_in, registration_writes_a_fresh_record_and_each_update_moves_its_time) {
    const int64_t before = wall_clock_ms();
    ASSERT_EQ(reg_module("token_bucket", 180), 0) << std::strerror(errno);
    const int64_t after = wall_clock_ms();
    std::vector<liveness_record> records = read_registry(scratch_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "token_bucket");
    EXPECT_EQ(records[0].timeout_s, 180);
    EXPECT_GE(records[0].last_update_ms, before);
    EXPECT_LE(records[0].last_update_ms, after);
    // With the process's id its start time, by which a later process given
    // the same id is told apart.
    EXPECT_EQ(records[0].pid, own_process_id());
    int64_t started = 0;
    ASSERT_TRUE(process_start_time(own_process_id(), &started));
    EXPECT_EQ(records[0].started, started);

    int64_t last = records[0].last_update_ms;
    for (int beat = 0; beat < 3; ++beat) {
        wait_past(last);
        ASSERT_EQ(update_module_time(), 0) << std::strerror(errno);
        records = read_registry(scratch_);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_GT(records[0].last_update_ms, last);
        EXPECT_EQ(records[0].timeout_s, 180);
        EXPECT_EQ(records[0].started, started);
        last = records[0].last_update_ms;
    }
}

TEST_F(stand_in, an_update_stamps_every_module_of_this_process_and_keeps_other_processes_records) {
    // A module of another, long gone process.
    const liveness_record foreign{"gone_module", 30, 1000, 99999};
    std::string error;
    ASSERT_TRUE(liveness_write(registry_path(scratch_).string(), {foreign}, &error)) << error;

    ASSERT_EQ(reg_module("first", 10), 0);
    ASSERT_EQ(reg_module("second", 20), 0);
    // Registering again sets the new number, and adds no second record.
    ASSERT_EQ(reg_module("first", 11), 0);
    int64_t registered = 0;
    for (const liveness_record& r : read_registry(scratch_)) {
        registered = std::max(registered, r.last_update_ms);
    }
    wait_past(registered);
    ASSERT_EQ(update_module_time(), 0);

    const std::vector<liveness_record> records = read_registry(scratch_);
    ASSERT_EQ(records.size(), 3u);
    const liveness_record* gone = find_module(records, "gone_module");
    const liveness_record* first = find_module(records, "first");
    const liveness_record* second = find_module(records, "second");
    ASSERT_TRUE(gone && first && second);
    EXPECT_EQ(gone->last_update_ms, 1000);
    EXPECT_EQ(gone->pid, 99999);
    EXPECT_EQ(gone->started, LIVENESS_NO_START_TIME) << "another process's record is carried over as it was";
    EXPECT_EQ(first->timeout_s, 11);
    EXPECT_EQ(second->timeout_s, 20);
    EXPECT_GT(first->last_update_ms, registered);
    EXPECT_EQ(first->last_update_ms, second->last_update_ms);
    EXPECT_EQ(first->pid, second->pid);
    EXPECT_NE(first->pid, gone->pid);
}

TEST_F(stand_in, a_registration_by_another_process_is_kept_by_this_ones_updates) {
    // The child has ended before the parent registers, so its record survives only if the parent's
    // registration and update both carry it over from the file.
    ASSERT_EQ(run_child(probe_path(), {"register", "child_module", "7"}), 0);
    ASSERT_EQ(reg_module("parent_module", 9), 0);
    ASSERT_EQ(update_module_time(), 0);
    const std::vector<liveness_record> records = read_registry(scratch_);
    const liveness_record* child = find_module(records, "child_module");
    const liveness_record* parent = find_module(records, "parent_module");
    ASSERT_TRUE(child && parent);
    EXPECT_EQ(child->timeout_s, 7);
    EXPECT_NE(child->pid, parent->pid);
}

TEST_F(stand_in, a_damaged_registry_file_is_replaced_by_the_next_registration) {
    // An ofstream makes no folders, and nothing before this has created the registry's folder
    // under the fresh root.
    fs::create_directories(registry_path(scratch_).parent_path());
    std::ofstream(registry_path(scratch_), std::ios::binary) << "half a rec";
    ASSERT_EQ(reg_module("token_bucket", 180), 0) << std::strerror(errno);
    const std::vector<liveness_record> records = read_registry(scratch_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "token_bucket");
}

TEST_F(stand_in, a_registry_that_cannot_be_written_fails_with_the_file_errno) {
    // A folder where the registry file should be.
    fs::create_directories(registry_path(scratch_));
    errno = 0;
    EXPECT_EQ(reg_module("token_bucket", 180), -1);
    EXPECT_NE(errno, 0);
    // EINVAL stands for bad arguments, so a caller can tell a refused name or timeout from a file
    // that could not be written.
    EXPECT_NE(errno, EINVAL);
    errno = 0;
    // Had the failed call kept the module in memory, this update would try the file and report its
    // error instead of ENOENT.
    EXPECT_EQ(update_module_time(), -1) << "a failed registration registers nothing";
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(stand_in, readers_never_see_a_part_of_the_file_while_updates_run) {
    // Enough modules that a file written in place would be caught half done.
    for (int m = 0; m < 40; ++m) {
        ASSERT_EQ(reg_module(("module_" + std::to_string(m)).c_str(), 100 + m), 0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> failed_updates{0};
    // Rewrites the file without a pause so that the reads below overlap with updates. Failures are
    // counted here and checked after the join.
    std::thread writer([&] {
        while (!done.load()) {
            if (update_module_time() != 0) failed_updates.fetch_add(1);
        }
    });
    const std::string path = registry_path(scratch_).string();
    int reads = 0;
    for (; reads < 2000; ++reads) {
        std::vector<liveness_record> records;
        std::string error;
        ASSERT_TRUE(liveness_read(path, &records, &error)) << "read " << reads << ": " << error;
        // A file cut off exactly between two records might still parse, so the count is checked as
        // well as the read.
        ASSERT_EQ(records.size(), 40u) << "read " << reads;
    }
    // Must come before the join, which would otherwise wait forever. The failure count is read
    // after the join, so it includes the last update.
    done.store(true);
    writer.join();
    EXPECT_EQ(failed_updates.load(), 0);
}

}  // namespace
