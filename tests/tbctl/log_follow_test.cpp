// Finding the record of a command-2 request in the module's log: the log's
// line format, and following a log that other threads and requests write
// to at the same time, across its rotation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "log_follow.h"
#include "scratch_root.h"

namespace {

struct record_case {
    const char* name;
    std::string line;
    bool parses;
    int level;
    std::string thread;
    std::string message;
};

void PrintTo(const record_case& c, std::ostream* os) { *os << c.name; }

const std::vector<record_case> RECORD_CASES = {
    {"query_outcome", "2026-12-22 22:19:59.123 [3] [4242] ipc_control.cpp:61 curr token num : 57", true, 3, "4242",
     "curr token num : 57"},
    {"message_with_brackets_and_blanks",
     "2026-12-22 22:19:59.123 [2] [7] worker.cpp:9 a [b] c:d  e", true, 2, "7", "a [b] c:d  e"},
    {"request_record", "2026-12-22 22:19:59.123 [2] [1] ipc_control.cpp:40 recv a ipc req, cmd: 2", true, 2, "1",
     "recv a ipc req, cmd: 2"},
    {"no_level", "2026-12-22 22:19:59.123 [x] [1] f.cpp:1 m", false, 0, "", ""},
    {"no_thread", "2026-12-22 22:19:59.123 [3] f.cpp:1 m", false, 0, "", ""},
    {"no_message", "2026-12-22 22:19:59.123 [3] [1] f.cpp:1", false, 0, "", ""},
    {"not_a_record", "curr token num : 57", false, 0, "", ""},
    {"empty", "", false, 0, "", ""},
};

class log_record_cases : public testing::TestWithParam<record_case> {};

TEST_P(log_record_cases, reads_level_thread_and_message) {
    const record_case& c = GetParam();
    log_record record;
    ASSERT_EQ(log_record_parse(c.line, &record), c.parses);
    if (!c.parses) return;
    EXPECT_EQ(record.level, c.level);
    EXPECT_EQ(record.thread, c.thread);
    EXPECT_EQ(record.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(lines, log_record_cases, testing::ValuesIn(RECORD_CASES),
                         [](const testing::TestParamInfo<record_case>& info) { return std::string(info.param.name); });

// A log file of the test's own in a folder of its own, written the way the
// base library writes it.
class log_follow_test : public testing::Test {
protected:
    void SetUp() override {
        folder_ = make_scratch_folder(temporary_folder(), "tbctl_log_follow");
        ASSERT_FALSE(folder_.empty());
        path_ = (folder_ / "token_bucket.log").string();
    }
    void TearDown() override { remove_scratch(folder_); }

    void append(const std::string& bytes) {
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out << bytes;
    }
    // As the base library rotates its log: each kept file one place older,
    // the log itself to "<log>.1".
    void rotate() {
        for (int place = 3; place >= 1; --place) {
            const std::string from = place == 1 ? path_ : path_ + "." + std::to_string(place - 1);
            std::error_code error;
            if (std::filesystem::exists(from)) std::filesystem::rename(from, path_ + "." + std::to_string(place), error);
            ASSERT_FALSE(error) << error.message();
        }
    }
    static std::string record(int level, int thread, const std::string& message) {
        return "2026-12-22 22:19:59.123 [" + std::to_string(level) + "] [" + std::to_string(thread) +
               "] ipc_control.cpp:50 " + message + "\n";
    }

    std::filesystem::path folder_;
    std::string path_;
};

TEST_F(log_follow_test, finds_the_outcome_logged_after_the_request_on_its_thread) {
    append(record(2, 1, "recv a ipc req, cmd: 2") + record(3, 1, "curr token num : 11"));
    log_follow follow;
    log_follow_start(&follow, path_);
    count_record found;
    EXPECT_EQ(log_follow_find_count(&follow, &found), log_search::not_yet) << "records from before the start";

    append(record(3, 9, "curr token num : 22"));  // another thread's query, before ours
    append(record(2, 5, "recv a ipc req, cmd: 2"));
    append(record(2, 5, "print run status"));
    append(record(3, 6, "curr token num : 33"));  // yet another thread's
    append(record(3, 5, "curr token num : 44"));
    ASSERT_EQ(log_follow_find_count(&follow, &found), log_search::found);
    EXPECT_EQ(found.kind, count_kind::count);
    EXPECT_EQ(found.value, 44);
}

TEST_F(log_follow_test, waits_for_a_record_cut_in_the_middle) {
    log_follow follow;
    log_follow_start(&follow, path_);  // no log yet: everything it gets is new
    append(record(2, 3, "recv a ipc req, cmd: 2") + "2026-12-22 22:19:59.123 [3] [3] ipc_control.cpp:50 curr tok");
    count_record found;
    EXPECT_EQ(log_follow_find_count(&follow, &found), log_search::not_yet);
    append("en num : 7\n");
    ASSERT_EQ(log_follow_find_count(&follow, &found), log_search::found);
    EXPECT_EQ(found.value, 7);
}

TEST_F(log_follow_test, reads_a_log_replaced_by_a_shorter_one_from_its_start) {
    append(std::string(4096, '#') + "\n");
    log_follow follow;
    log_follow_start(&follow, path_);
    std::filesystem::remove(path_);
    append(record(2, 3, "recv a ipc req, cmd: 2") + record(3, 3, "get log token num fail!"));
    count_record found;
    ASSERT_EQ(log_follow_find_count(&follow, &found), log_search::found);
    EXPECT_EQ(found.kind, count_kind::no_count);
}

// The log rotating after the request went out, as the base library rotates
// it, once or more before the log is read again.
struct rotation_case {
    const char* name;
    bool look_before_rotating;  // one read of the log before the rotation, finding nothing yet
    std::string before;         // what the old file gains after the start
    std::vector<std::string> new_files;  // what each new file holds when the log is read, the oldest first
};

std::string filler(int thread, size_t bytes) {
    std::string records;
    while (records.size() < bytes) {
        records += "2026-12-22 22:19:59.123 [2] [" + std::to_string(thread) + "] ipc_control.cpp:40 recv a ipc req, cmd: 1\n";
    }
    return records;
}

const std::string REQUEST = "2026-12-22 22:19:59.123 [2] [5] ipc_control.cpp:50 recv a ipc req, cmd: 2\n";
const std::string OUTCOME = "2026-12-22 22:19:59.124 [3] [5] ipc_control.cpp:60 curr token num : 44\n";
const std::string OTHER_OUTCOME = "2026-12-22 22:19:59.125 [3] [8] ipc_control.cpp:60 curr token num : 9\n";

const rotation_case ROTATION_CASES[] = {
    {"both_records_left_in_the_old_file", false, REQUEST + OUTCOME, {OTHER_OUTCOME}},
    {"the_request_in_the_old_file_the_outcome_in_the_new", false, REQUEST, {OTHER_OUTCOME + OUTCOME}},
    {"the_old_file_read_once_before_it_was_moved", true, REQUEST, {OUTCOME}},
    {"a_new_file_already_longer_than_the_old_one_was", false, REQUEST, {filler(8, 16384) + OUTCOME}},
    {"both_records_in_the_new_file", false, "", {REQUEST + OUTCOME}},
    {"the_records_in_two_files_made_since", false, "", {REQUEST, OTHER_OUTCOME, OUTCOME}},
};

void PrintTo(const rotation_case& c, std::ostream* out) { *out << c.name; }

class log_follow_rotation : public log_follow_test, public testing::WithParamInterface<rotation_case> {};

TEST_P(log_follow_rotation, finds_the_outcome_across_the_rotation) {
    const rotation_case& c = GetParam();
    append(filler(7, 4096));
    log_follow follow;
    log_follow_start(&follow, path_);
    append(c.before);
    count_record found;
    if (c.look_before_rotating) {
        ASSERT_EQ(log_follow_find_count(&follow, &found), log_search::not_yet);
    }
    for (const std::string& text : c.new_files) {
        rotate();
        append(text);
    }
    EXPECT_EQ(log_follow_find_count(&follow, &found), log_search::found);
    EXPECT_EQ(found.value, 44);
    log_follow_end(&follow);
}

INSTANTIATE_TEST_SUITE_P(cases, log_follow_rotation, testing::ValuesIn(ROTATION_CASES),
                         [](const testing::TestParamInfo<rotation_case>& info) { return std::string(info.param.name); });

// Between the rename and the new file there is no log by that name: the
// search waits, and goes on once the new file is there.
TEST_F(log_follow_test, waits_while_the_rotated_log_has_no_successor_yet) {
    append(filler(7, 4096));
    log_follow follow;
    log_follow_start(&follow, path_);
    append(REQUEST);
    rotate();
    count_record found;
    EXPECT_EQ(log_follow_find_count(&follow, &found), log_search::not_yet);
    append(OUTCOME);
    EXPECT_EQ(log_follow_find_count(&follow, &found), log_search::found);
    EXPECT_EQ(found.value, 44);
    log_follow_end(&follow);
}

TEST_F(log_follow_test, a_missing_log_is_unreadable) {
    log_follow follow;
    log_follow_start(&follow, path_);
    count_record found;
    EXPECT_EQ(log_follow_find_count(&follow, &found), log_search::unreadable);
}

}  // namespace
