// The module log's rotation as a module and an operator see it: records
// through error_output, the bound through ZEM_LOG_MAX_BYTES, and the files
// left behind: "<log>" the current one, "<log>.1" the newest kept, up to
// "<log>.3".
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libzembase.h"
#include "log_records.h"
#include "process_environment.h"
#include "rename_hold.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* MAX_BYTES_SETTING = "ZEM_LOG_MAX_BYTES";
constexpr int64_t DEFAULT_MAX_BYTES = 10 * 1024 * 1024;
constexpr int KEPT_FILES = 3;
constexpr int LEVEL = 3;


class log_rotation : public testing::Test {
protected:
    void SetUp() override {
        folder_ = make_scratch_folder(temporary_folder(), "zembase_rotation");
        ASSERT_FALSE(folder_.empty());
        base_ = (folder_ / "agent" / "module").string();
    }
    void TearDown() override {
        autolog_deinit();
        remove_scratch(folder_);
    }

    // Opens the log with the setting `max_bytes` ("" for unset), and gives
    // what autolog_init said on stderr.
    std::string open_log(const std::string& max_bytes) {
        set_environment(MAX_BYTES_SETTING, max_bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(autolog_init(base_.c_str(), 5), 0);
        return testing::internal::GetCapturedStderr();
    }

    // The bytes a record line takes beyond its text, on this thread: the
    // time, the level, the thread id and the place. Written to stderr, as
    // records are while no log is open, in the same form.
    static size_t line_overhead() {
        testing::internal::CaptureStderr();
        error_output(LEVEL, "r.cpp", 1, "x");
        return testing::internal::GetCapturedStderr().size() - 2;  // "x" and the newline
    }

    // Record `id` as a line of exactly `size` bytes, its newline included.
    static void write_record(int id, size_t size, size_t overhead) {
        std::string text = "r" + std::to_string(id) + " ";
        ASSERT_GT(size, overhead + text.size()) << "record " << id << " cannot be that short";
        text.append(size - overhead - text.size() - 1, 'p');
        ASSERT_EQ(error_output(LEVEL, "r.cpp", 1, "%s", text.c_str()), 0);
    }

    fs::path log_file(int place = 0) const {
        return base_ + ".log" + (place == 0 ? "" : "." + std::to_string(place));
    }

    // The log's files, oldest first, the current one last.
    std::vector<fs::path> files_present() const {
        std::vector<fs::path> files;
        for (int place = KEPT_FILES + 1; place >= 0; --place) {
            if (fs::exists(log_file(place))) files.push_back(log_file(place));
        }
        return files;
    }

    std::vector<int> ids_in(const fs::path& file) const {
        std::vector<int> ids;
        for (const std::string& line : lines_of(file)) ids.push_back(record_id(line));
        return ids;
    }

    fs::path folder_;
    std::string base_;
};

struct bound_case {
    const char* name;
    int64_t bound;
    std::vector<size_t> sizes;          // of the records written, in order
    std::vector<std::vector<int>> files;  // the ids in each file, oldest first, the current file last
};

const bound_case BOUND_CASES[] = {
    {"bound_reached_exactly", 200, {100, 100, 100}, {{0, 1}, {2}}},
    {"one_byte_over_the_bound", 200, {100, 101}, {{0}, {1}}},
    {"filled_to_the_bound_in_three", 300, {100, 100, 100, 100}, {{0, 1, 2}, {3}}},
    {"record_larger_than_the_bound_alone", 150, {100, 400, 100}, {{0}, {1}, {2}}},
    {"record_larger_than_the_bound_first", 150, {400, 100}, {{0}, {1}}},
    {"bound_of_one_byte", 1, {100, 100, 100}, {{0}, {1}, {2}}},
    {"oldest_dropped_past_three_kept", 100, {100, 100, 100, 100, 100, 100},
     {{2}, {3}, {4}, {5}}},
};

void PrintTo(const bound_case& c, std::ostream* out) { *out << c.name; }

class log_rotation_bounds : public log_rotation, public testing::WithParamInterface<bound_case> {};

TEST_P(log_rotation_bounds, each_record_lands_whole_in_the_file_it_fits) {
    const bound_case& c = GetParam();
    const size_t overhead = line_overhead();
    open_log(std::to_string(c.bound));
    for (size_t id = 0; id < c.sizes.size(); ++id) write_record(static_cast<int>(id), c.sizes[id], overhead);
    ASSERT_EQ(autolog_deinit(), 0);

    const std::vector<fs::path> files = files_present();
    ASSERT_EQ(files.size(), c.files.size());
    ASSERT_EQ(files.back(), log_file()) << "the current file is the log's own name";
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i], log_file(static_cast<int>(files.size() - 1 - i))) << "newest kept is .1";
        EXPECT_EQ(ids_in(files[i]), c.files[i]) << files[i];
        size_t expected_size = 0;
        for (int id : c.files[i]) expected_size += c.sizes[static_cast<size_t>(id)];
        EXPECT_EQ(fs::file_size(files[i]), expected_size) << files[i] << " holds other bytes than its records";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, log_rotation_bounds, testing::ValuesIn(BOUND_CASES),
                         [](const testing::TestParamInfo<bound_case>& info) { return std::string(info.param.name); });

// The setting, seen by where a log already holding all but one record's
// worth of its bound rotates: not at that record, which reaches the bound
// exactly, but at the next one.
struct setting_case {
    const char* name;
    const char* text;
    int64_t bound;
    bool refused;  // said so on stderr, and the default taken
};

const setting_case SETTING_CASES[] = {
    {"unset", "", DEFAULT_MAX_BYTES, false},
    {"a_number_of_bytes", "4096", 4096, false},
    {"zero", "0", DEFAULT_MAX_BYTES, true},
    {"negative", "-4096", DEFAULT_MAX_BYTES, true},
    {"not_a_number", "ten megabytes", DEFAULT_MAX_BYTES, true},
    {"with_a_unit", "4096k", DEFAULT_MAX_BYTES, true},
    {"with_a_blank", " 4096", DEFAULT_MAX_BYTES, true},
    {"with_a_plus", "+4096", DEFAULT_MAX_BYTES, true},
    {"with_a_leading_zero", "04096", DEFAULT_MAX_BYTES, true},
    {"past_the_largest", "1099511627777", DEFAULT_MAX_BYTES, true},
    {"past_any_integer", "99999999999999999999", DEFAULT_MAX_BYTES, true},
    {"with_terminal_controls", "\x1b[2J\xe2\x80\xae" "4096", DEFAULT_MAX_BYTES, true},
};

void PrintTo(const setting_case& c, std::ostream* out) { *out << c.name; }

class log_rotation_setting : public log_rotation, public testing::WithParamInterface<setting_case> {};

TEST_P(log_rotation_setting, sets_the_bound_or_is_refused_for_the_default) {
    const setting_case& c = GetParam();
    constexpr size_t RECORD = 120;
    const size_t overhead = line_overhead();
    fs::create_directories(log_file().parent_path());
    { std::ofstream create(log_file(), std::ios::binary); }
    fs::resize_file(log_file(), static_cast<uintmax_t>(c.bound) - RECORD);

    const std::string said = open_log(c.text);
    if (c.refused) {
        EXPECT_NE(said.find(MAX_BYTES_SETTING), std::string::npos) << said;
        EXPECT_NE(said.find(std::to_string(DEFAULT_MAX_BYTES)), std::string::npos) << "says what it uses: " << said;
        // What the setting holds reaches the terminal escaped, never acted on.
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
        EXPECT_EQ(said.find("\xe2\x80\xae"), std::string::npos) << said;
    } else {
        EXPECT_EQ(said, "");
    }
    write_record(0, RECORD, overhead);
    EXPECT_FALSE(fs::exists(log_file(1))) << "rotated before the bound was passed";
    write_record(1, RECORD, overhead);
    ASSERT_EQ(autolog_deinit(), 0);
    ASSERT_TRUE(fs::exists(log_file(1))) << "not rotated past the bound";
    EXPECT_EQ(fs::file_size(log_file(1)), static_cast<uintmax_t>(c.bound));
    EXPECT_EQ(ids_in(log_file()), std::vector<int>{1});
}

INSTANTIATE_TEST_SUITE_P(cases, log_rotation_setting, testing::ValuesIn(SETTING_CASES),
                         [](const testing::TestParamInfo<setting_case>& info) { return std::string(info.param.name); });

// Many threads write across three rotations: each record is found whole
// exactly once, and no file was rotated before a record failed to fit in
// it, which a second rotation for the same crossing would show as a file
// cut short.
TEST_F(log_rotation, many_threads_rotate_once_per_crossing_and_lose_nothing) {
    constexpr int THREADS = 8;
    constexpr int RECORDS = 190;
    constexpr int64_t BOUND = 64 * 1024;
    // Records of about 150 bytes: 8 * 190 of them fill a little over three
    // files, and not four.
    const std::string padding(90, 'p');
    open_log(std::to_string(BOUND));
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t, &padding, &failed] {
            for (int i = 0; i < RECORDS; ++i) {
                if (error_output(LEVEL, "r.cpp", 1, "r%d %s", t * RECORDS + i, padding.c_str()) != 0) failed.fetch_add(1);
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    ASSERT_EQ(autolog_deinit(), 0);
    EXPECT_EQ(failed.load(), 0);

    const std::vector<fs::path> files = files_present();
    ASSERT_EQ(files.size(), static_cast<size_t>(KEPT_FILES + 1)) << "three rotations, the oldest file still kept";
    std::map<int, int> seen;
    size_t longest = 0;
    for (const fs::path& file : files) {
        for (const std::string& line : lines_of(file)) {
            ++seen[record_id(line)];
            longest = std::max(longest, line.size() + 1);
        }
    }
    for (int id = 0; id < THREADS * RECORDS; ++id) {
        EXPECT_EQ(seen[id], 1) << "record " << id;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * RECORDS)) << "records that were never written";
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        const auto size = static_cast<int64_t>(fs::file_size(files[i]));
        EXPECT_LE(size, BOUND) << files[i];
        EXPECT_GT(size, BOUND - static_cast<int64_t>(longest)) << files[i] << " was rotated with room left";
    }
}

// A rotation the system refuses (a kept file that no rename may move, as a
// reader on Windows holds one that does not share delete): the log goes on
// in its file, says so once however often it tries, loses nothing, and
// rotates again once the way is clear.
TEST_F(log_rotation, a_refused_rotation_goes_on_in_the_file_and_says_so_once) {
    const size_t overhead = line_overhead();
    fs::create_directories(log_file().parent_path());
    std::ofstream(log_file(1), std::ios::binary) << "an older file\n";
    rename_hold hold;
    if (const std::string why = hold_against_rename(log_file(1), &hold); !why.empty()) GTEST_SKIP() << why;
    open_log("150");
    testing::internal::CaptureStderr();
    for (int id = 0; id < 6; ++id) write_record(id, 100, overhead);  // each after the first wants a rotation
    const std::string said = testing::internal::GetCapturedStderr();
    release_rename_hold(&hold);
    EXPECT_EQ(ids_in(log_file()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(text_of(log_file(1)), "an older file\n");
    EXPECT_EQ(count_of(said, "autolog:"), 1u) << said;
    EXPECT_NE(said.find("cannot rename"), std::string::npos) << said;

    write_record(6, 100, overhead);
    write_record(7, 100, overhead);
    ASSERT_EQ(autolog_deinit(), 0);
    EXPECT_EQ(text_of(log_file(3)), "an older file\n");
    EXPECT_EQ(ids_in(log_file(2)), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ids_in(log_file(1)), std::vector<int>{6});
    EXPECT_EQ(ids_in(log_file()), std::vector<int>{7});
}

// A folder where a kept file should go (put there by mistake, or by whoever
// may write in the log's folder): no file can be renamed over it, so the
// file that would move there is dropped instead and the rest rotates as
// ever; the log keeps its bound, says so once, and leaves the folder be.
TEST_F(log_rotation, a_folder_in_a_kept_place_is_passed_over_and_said_once) {
    const size_t overhead = line_overhead();
    fs::create_directories(log_file(3));
    std::ofstream(log_file(3) / "in the way") << "x";
    open_log("150");
    testing::internal::CaptureStderr();
    for (int id = 0; id < 12; ++id) write_record(id, 100, overhead);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(autolog_deinit(), 0);
    EXPECT_EQ(ids_in(log_file()), std::vector<int>{11});
    EXPECT_EQ(ids_in(log_file(1)), std::vector<int>{10});
    EXPECT_EQ(ids_in(log_file(2)), std::vector<int>{9});
    EXPECT_TRUE(fs::is_directory(log_file(3)));
    EXPECT_EQ(text_of(log_file(3) / "in the way"), "x");
    EXPECT_EQ(count_of(said, "autolog:"), 1u) << said;
    EXPECT_NE(said.find("a folder holds the kept place"), std::string::npos) << said;
}

// The log's files are made, moved and dropped in the folder it was opened
// in: its path swapped for a link afterwards (by whoever may change the
// folders on the way) leads no rotation into the folder the link names.
TEST_F(log_rotation, rotates_in_the_folder_it_opened_whatever_its_path_names_later) {
    const size_t overhead = line_overhead();
    open_log("150");
    write_record(0, 100, overhead);
    const fs::path folder = log_file().parent_path();
    const fs::path moved = folder_ / "moved_away";
    const fs::path protected_folder = folder_ / "protected";
    fs::create_directories(protected_folder);
    const std::string name = log_file().filename().string();
    for (const char* kept : {"", ".1", ".2", ".3"}) {
        std::ofstream(protected_folder / (name + kept), std::ios::binary) << "protected" << kept << "\n";
    }
    fs::rename(folder, moved);
    std::error_code linked;
    fs::create_directory_symlink(protected_folder, folder, linked);
    if (linked) GTEST_SKIP() << "no symbolic link here: " << linked.message();
    for (int id = 1; id < 5; ++id) write_record(id, 100, overhead);
    ASSERT_EQ(autolog_deinit(), 0);
    for (const char* kept : {"", ".1", ".2", ".3"}) {
        EXPECT_EQ(text_of(protected_folder / (name + kept)), std::string("protected") + kept + "\n") << kept;
    }
    EXPECT_EQ(ids_in(moved / name), std::vector<int>{4});
    EXPECT_EQ(ids_in(moved / (name + ".1")), std::vector<int>{3});
    EXPECT_EQ(ids_in(moved / (name + ".3")), std::vector<int>{1});
}

// A log removed from under its writer: the next rotation starts a new file
// under its name instead of failing on the missing one. (Windows keeps the
// name of a removed file that is still open, and it is moved aside like any
// other.)
TEST_F(log_rotation, a_removed_log_is_started_again_at_the_next_rotation) {
    const size_t overhead = line_overhead();
    open_log("150");
    write_record(0, 100, overhead);
    fs::remove(log_file());
    testing::internal::CaptureStderr();
    write_record(1, 100, overhead);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(autolog_deinit(), 0);
    EXPECT_EQ(ids_in(log_file()), std::vector<int>{1});
}

}  // namespace
