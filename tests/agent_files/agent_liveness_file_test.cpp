// The registry's file format on its own: what a reader accepts, what it
// refuses, and what a writer leaves behind.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_liveness_file.h"
#include "child_process.h"
#include "liveness_test_support.h"
#include "os_process.h"

namespace {

namespace fs = std::filesystem;

class liveness_file_test : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = use_fresh_agent_root();
        path_ = registry_path(scratch_).string();
        fs::create_directories(fs::path(path_).parent_path());
    }

    void write_text(const std::string& text) const {
        std::ofstream(path_, std::ios::binary) << text;
    }

    fs::path scratch_;
    std::string path_;
};

TEST_F(liveness_file_test, a_missing_file_holds_no_records) {
    std::vector<liveness_record> records{{"left_over", 1, 2, 3}};
    std::string error;
    EXPECT_TRUE(liveness_read(path_, &records, &error)) << error;
    EXPECT_TRUE(records.empty());
}

TEST_F(liveness_file_test, reads_back_what_it_wrote_in_order_and_replaces_the_old_file) {
    const std::vector<liveness_record> first{{"token_bucket", 180, 1766440000123, 4242},
                                            {"other.module-2", 1, 0, 0}};
    std::string error;
    ASSERT_TRUE(liveness_write(path_, first, &error)) << error;
    ASSERT_TRUE(liveness_write(path_, {{"only_one", 7, 9, 1}}, &error)) << error;

    std::vector<liveness_record> records;
    ASSERT_TRUE(liveness_read(path_, &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "only_one");

    ASSERT_TRUE(liveness_write(path_, first, &error)) << error;
    ASSERT_TRUE(liveness_read(path_, &records, &error)) << error;
    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(records[i].name, first[i].name);
        EXPECT_EQ(records[i].timeout_s, first[i].timeout_s);
        EXPECT_EQ(records[i].last_update_ms, first[i].last_update_ms);
        EXPECT_EQ(records[i].pid, first[i].pid);
    }
    // Exactly the documented line form, and no new file left beside it.
    std::ifstream in(path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "token_bucket 180 1766440000123 4242\nother.module-2 1 0 0\n");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "liveness");
    }
    EXPECT_EQ(files, 1);
}

// Records of writers from before the start time was kept end after the pid:
// both are read, and each is written back as it was read.
TEST_F(liveness_file_test, reads_records_with_and_without_a_start_time) {
    const std::string text = "old_writer 180 1766440000123 4242\ntoken_bucket 180 1766440000124 4243 991827\n";
    write_text(text);
    std::vector<liveness_record> records;
    std::string error;
    ASSERT_TRUE(liveness_read(path_, &records, &error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].started, LIVENESS_NO_START_TIME);
    EXPECT_EQ(records[1].pid, 4243);
    EXPECT_EQ(records[1].started, 991827);
    EXPECT_EQ(liveness_format(records), text);
}

// The writer refuses what every reader would: a registry past its bound
// could never be read again, and every beat after would fail on it.
TEST_F(liveness_file_test, a_text_past_the_readers_bound_is_not_written) {
    const std::vector<liveness_record> first{{"token_bucket", 180, 1, 2, 3}};
    std::string error;
    ASSERT_TRUE(liveness_write(path_, first, &error)) << error;
    std::vector<liveness_record> many;
    for (int i = 0; liveness_format(many).size() <= LIVENESS_MAX_BYTES; ++i) {
        many.push_back({"module_" + std::to_string(i), 180, 1766440000000, 123456, 987654321});
    }
    errno = 0;
    EXPECT_FALSE(liveness_write(path_, many, &error));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_NE(error.find(std::to_string(LIVENESS_MAX_BYTES)), std::string::npos) << error;
    std::vector<liveness_record> records;
    ASSERT_TRUE(liveness_read(path_, &records, &error)) << "the old file stays, and reads: " << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "token_bucket");
    many.pop_back();
    EXPECT_TRUE(liveness_write(path_, many, &error)) << "at the bound it is written: " << error;
    EXPECT_TRUE(liveness_read(path_, &records, &error)) << error;
}

// A writer killed between making its new file and renaming it leaves the
// file behind; a later write removes it once its writer has ended, and
// never the file of a writer that still runs or a name it did not make.
TEST_F(liveness_file_test, a_write_removes_the_new_files_of_writers_that_ended) {
    const int64_t ended = ended_child_id();
    ASSERT_GT(ended, 0) << "no child process could be made";
    const fs::path folder = fs::path(path_).parent_path();
    const std::vector<std::string> kept = {"liveness.new-" + std::to_string(own_process_id()) + "-0123456789ab",
                                           "liveness.new-0f3c2a9b8d7e6f5a4b3c2d1e", "liveness.new-" + std::to_string(ended)};
    const std::string left = "liveness.new-" + std::to_string(ended) + "-0123456789ab";
    for (const std::string& name : kept) std::ofstream(folder / name) << "x";
    std::ofstream(folder / left) << "x";
    std::string error;
    ASSERT_TRUE(liveness_write(path_, {{"token_bucket", 180, 1, 2, 3}}, &error)) << error;
    EXPECT_FALSE(fs::exists(folder / left)) << "the ended writer's file is still there";
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST_F(liveness_file_test, writing_makes_the_missing_folders_of_the_registry_path) {
    std::string error;
    ASSERT_TRUE(liveness_write(registry_path(scratch_).string(), {{"token_bucket", 180, 1, 2}},
                               &error))
        << error;
    EXPECT_TRUE(fs::exists(scratch_ / "var" / "run" / "liveness"));
}

TEST_F(liveness_file_test, a_failed_write_says_why_and_leaves_errno_from_the_failing_call) {
    // A folder where the file should be: the new file is written, the
    // rename over a folder fails.
    fs::create_directories(path_);
    std::string error;
    errno = 0;
    EXPECT_FALSE(liveness_write(path_, {{"token_bucket", 180, 1, 2}}, &error));
    const int failure = errno;
    EXPECT_NE(failure, 0);
    EXPECT_NE(error.find(std::strerror(failure)), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(path_));
    for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
        EXPECT_EQ(entry.path().filename(), "liveness") << "the new file is removed again";
    }
}

struct malformed_case {
    const char* label;
    std::string text;
};

void PrintTo(const malformed_case& c, std::ostream* out) { *out << c.label; }

class liveness_file_malformed : public liveness_file_test,
                                public ::testing::WithParamInterface<malformed_case> {};

TEST_P(liveness_file_malformed, is_refused_whole_with_the_line_and_eilseq) {
    write_text(std::string("token_bucket 180 1 2\n") + GetParam().text);
    std::vector<liveness_record> records;
    std::string error;
    errno = 0;
    EXPECT_FALSE(liveness_read(path_, &records, &error));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_TRUE(records.empty()) << "no part of a damaged file is handed out";
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

const malformed_case MALFORMED[] = {
    {"cut_short", "other 5 100"},
    {"no_line_end", "other 5 100 7"},
    {"three_fields", "other 5 100\n"},
    {"six_fields", "other 5 100 7 8 9\n"},
    {"start_time_negative", "other 5 100 7 -8\n"},
    {"start_time_minus_zero", "other 5 100 7 -0\n"},
    {"start_time_leading_zero", "other 5 100 7 08\n"},
    {"start_time_blank_after", "other 5 100 7 8 \n"},
    {"start_time_past_64_bits", "other 5 100 7 9223372036854775808\n"},
    {"two_blanks", "other  5 100 7\n"},
    {"trailing_blank", "other 5 100 7 \n"},
    {"empty_line", "\n"},
    {"carriage_return", "other 5 100 7\r\n"},
    {"zero_budget", "other 0 100 7\n"},
    {"negative_budget", "other -5 100 7\n"},
    {"budget_beyond_int", "other 2147483648 100 7\n"},
    {"negative_time", "other 5 -1 7\n"},
    {"plus_sign", "other +5 100 7\n"},
    {"leading_zero", "other 05 100 7\n"},
    {"minus_zero", "other 5 -0 7\n"},
    {"letters_in_time", "other 5 1e3 7\n"},
    {"bad_name_char", "oth/er 5 100 7\n"},
    {"zero_byte_in_name", std::string("oth\0er 5 100 7\n", 15)},
    {"name_too_long", "a123456789b123456789c123456789d123456789e123456789f123456789abcd 5 100 7\n"},
};

INSTANTIATE_TEST_SUITE_P(cases, liveness_file_malformed, ::testing::ValuesIn(MALFORMED),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
