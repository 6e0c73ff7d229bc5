// The module log as a module sees it: through error_output and the file it
// leaves behind.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <random>

#include <gtest/gtest.h>

#include "libzembase.h"
#include "log_records.h"

namespace {

namespace fs = std::filesystem;

// The open log belongs to the process, not to the fixture, so each test gets its own folder and
// TearDown closes whatever a test left open.
class log_test : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Random, since another build may run the same test at the same time.
        folder_ = fs::path(::testing::TempDir()) /
                  (std::string("zembase_log_") + info->name() + "_" + std::to_string(std::random_device{}()));
        fs::remove_all(folder_);
        // Neither the folder nor "sub" is created here, so each test that opens this log also
        // relies on autolog_init making the missing folders.
        base_ = (folder_ / "sub" / "module").string();
    }
    void TearDown() override {
        // Closed before the folder is removed, since Windows may refuse to delete a file that is
        // still open. With no log open this returns -1, which does not matter here.
        autolog_deinit();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path log_file() const { return base_ + ".log"; }

    fs::path folder_;
    std::string base_;
};

TEST_F(log_test, writes_one_line_per_record_in_the_host_format) {
    ASSERT_EQ(autolog_init(base_.c_str(), 5), 0);
    EXPECT_EQ(error_output(3, "unit.cpp", 17, "recv a ipc req, cmd: %d\n", 1), 0);
    // Covers a null file name, written as "?", and line ends in the text: those at the end are
    // dropped, and the inner one becomes a backslash and an "n", so the record stays on one line.
    EXPECT_EQ(error_output(2, nullptr, 0, "two\nlines\r\n\n"), 0);
    ASSERT_EQ(autolog_deinit(), 0);

    const auto lines = lines_of(log_file());
    ASSERT_EQ(lines.size(), 2u) << text_of(log_file());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, RECORD)) << lines[0];
    EXPECT_EQ(match[1], "3");
    EXPECT_EQ(match[2], "unit.cpp");
    EXPECT_EQ(match[3], "17");
    EXPECT_EQ(match[4], "recv a ipc req, cmd: 1");
    ASSERT_TRUE(std::regex_match(lines[1], match, RECORD)) << lines[1];
    EXPECT_EQ(match[2], "?");
    EXPECT_EQ(match[4], "two\\nlines");
}

TEST_F(log_test, drops_records_above_the_level_and_keeps_appending_across_opens) {
    // The level is an inclusive upper bound: at 2, a record of level 2 is kept and one of level 3
    // is dropped. The reopening at 5 then lets level 3 through.
    ASSERT_EQ(autolog_init(base_.c_str(), 2), 0);
    error_output(2, "a.cpp", 1, "kept at its level");
    error_output(3, "a.cpp", 2, "dropped above it");
    ASSERT_EQ(autolog_deinit(), 0);
    ASSERT_EQ(autolog_init(base_.c_str(), 5), 0);
    error_output(3, "a.cpp", 3, "kept after reopening");
    ASSERT_EQ(autolog_deinit(), 0);

    const auto lines = lines_of(log_file());
    // Two lines show that reopening appended to the file, as truncating it would have lost the
    // first record.
    ASSERT_EQ(lines.size(), 2u) << text_of(log_file());
    EXPECT_EQ(record_text(lines[0]), "kept at its level");
    EXPECT_EQ(record_text(lines[1]), "kept after reopening");
}

TEST_F(log_test, a_second_open_moves_the_records_to_the_new_file) {
    const std::string other = (folder_ / "other").string();
    ASSERT_EQ(autolog_init(base_.c_str(), 5), 0);
    error_output(1, "a.cpp", 1, "first");
    // Opened without closing the first log. The second open replaces it, so one autolog_deinit
    // succeeds below and the next finds nothing to close.
    ASSERT_EQ(autolog_init(other.c_str(), 5), 0);
    error_output(1, "a.cpp", 2, "second");
    ASSERT_EQ(autolog_deinit(), 0);
    EXPECT_EQ(autolog_deinit(), -1) << "only one log was open";

    const auto first = lines_of(log_file());
    const auto second = lines_of(other + ".log");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(record_text(first[0]), "first");
    EXPECT_EQ(record_text(second[0]), "second");
}

TEST_F(log_test, without_an_open_log_records_go_to_stderr) {
    ::testing::internal::CaptureStderr();
    // Level 9 is above the levels the other tests open with, yet it is printed: the level given to
    // autolog_init does not apply while no log is open.
    error_output(9, "b.cpp", 4, "no log %s", "open");
    const std::string captured = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(captured.back(), '\n');
    // The final newline is cut off because RECORD must match the whole line and has no place for
    // it. Otherwise the form is the same as in a file.
    EXPECT_EQ(record_text(captured.substr(0, captured.size() - 1)), "no log open");
    EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(log_test, a_log_that_cannot_be_opened_is_refused) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "sub") << "a file where a folder should be";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(autolog_init(base_.c_str(), 5), -1);
    const std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(captured.find("cannot open"), std::string::npos) << captured;
    // The failed open must leave no log behind, so there is nothing to close.
    EXPECT_EQ(autolog_deinit(), -1);
    EXPECT_EQ(autolog_init("", 5), -1);
}

// Records from many threads at once land whole, none lost, none mixed.
TEST_F(log_test, records_from_many_threads_stay_whole) {
    constexpr int THREADS = 8;
    constexpr int RECORDS = 400;
    ASSERT_EQ(autolog_init(base_.c_str(), 5), 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            // Long enough that a record split in two writes would show.
            const std::string padding(300, static_cast<char>('a' + t));
            // Thread number, record number and a letter of the thread's own make each text unique,
            // so lost and mixed records both show up.
            for (int i = 0; i < RECORDS; ++i) error_output(3, "w.cpp", t, "%d %d %s", t, i, padding.c_str());
        });
    }
    for (auto& writer : writers) writer.join();
    ASSERT_EQ(autolog_deinit(), 0);

    std::set<std::string> seen;
    // record_text reports a test failure for a line that is not a whole record, so torn lines are
    // caught while the set is filled.
    for (const auto& line : lines_of(log_file())) seen.insert(record_text(line));
    // 8 threads with 400 records each must give 3200 different texts. The set merges duplicates,
    // so the exact texts are looked up one by one below.
    ASSERT_EQ(seen.size(), static_cast<size_t>(THREADS * RECORDS));
    for (int t = 0; t < THREADS; ++t) {
        const std::string padding(300, static_cast<char>('a' + t));
        for (int i = 0; i < RECORDS; ++i) {
            EXPECT_TRUE(seen.count(std::to_string(t) + " " + std::to_string(i) + " " + padding))
                << "record " << i << " of thread " << t << " is missing";
        }
    }
}

// Closing and reopening the log while threads write: every record goes
// whole to one of the logs or to stderr, and nothing is written to a
// closed file (the sanitizer builds would see a use after close as a race
// or a fault; on Windows a write to a closed handle fails, which the
// writers count).
TEST_F(log_test, closing_while_threads_write_loses_no_record_and_breaks_none) {
    constexpr int THREADS = 6;
    constexpr int RECORDS = 300;
    std::atomic<int> failed{0};
    // Starts at the full count instead of being raised by each thread, so the loop below cannot
    // see 0 before the writers have started.
    std::atomic<int> running{THREADS};
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(autolog_init(base_.c_str(), 5), 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t, &failed, &running] {
            for (int i = 0; i < RECORDS; ++i) {
                // Counted instead of asserted: a record must be accepted whether it meets an open
                // log or the gap between closing and reopening.
                if (error_output(3, "r.cpp", t, "%d %d", t, i) != 0) failed.fetch_add(1);
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) {
        autolog_deinit();
        // Gives the writers a chance to run while no log is open, when their records go to stderr.
        std::this_thread::yield();
        ASSERT_EQ(autolog_init(base_.c_str(), 5), 0);
    }
    for (auto& writer : writers) writer.join();
    autolog_deinit();
    // The capture ends after the writers are joined, so a record sent to stderr in a gap cannot
    // escape it.
    const std::string captured = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(failed.load(), 0);
    std::set<std::string> seen;
    for (const auto& line : lines_of(log_file())) seen.insert(record_text(line));
    std::istringstream from_stderr(captured);
    // Reopening appends to the same file, so that file and the captured stderr together hold all
    // the records. Other output on stderr would fail in record_text.
    for (std::string line; std::getline(from_stderr, line);) seen.insert(record_text(line));
    // 6 threads with 300 records each give 1800 different texts, wherever each one landed.
    EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * RECORDS));
}

}  // namespace
