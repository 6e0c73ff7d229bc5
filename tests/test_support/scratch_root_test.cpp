// Scratch folders and agent roots as the tests and the benchmarks make them:
// fresh each time, laid out as the agent expects, and gone when removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "agent_root.h"
#include "os_process.h"
#include "process_environment.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

// Each test works below a parent folder of its own, so a test can leave folders behind and
// TearDown still clears them with the parent.
class scratch_root : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = make_scratch_folder(temporary_folder(), "scratch_root_test");
        // A fatal failure here skips the test body, but TearDown still runs, with parent_ empty.
        ASSERT_FALSE(parent_.empty());
    }
    void TearDown() override { remove_scratch(parent_); }

    // What is below `folder`, relative to it.
    static std::set<std::string> contents(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            names.insert(item.path().lexically_relative(folder).generic_string());
        }
        return names;
    }

    fs::path parent_;
};

TEST_F(scratch_root, each_scratch_folder_is_new_empty_and_named_after_its_caller) {
    // None of these three levels exists yet, so the first call has to create them all.
    const fs::path parent = parent_ / "not" / "there" / "yet";
    const fs::path first = make_scratch_folder(parent, "case");
    const fs::path second = make_scratch_folder(parent, "case");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const fs::path& folder : {first, second}) {
        EXPECT_EQ(folder.parent_path(), parent);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(folder.filename().string().rfind("case-", 0), 0u) << folder;
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
}

TEST_F(scratch_root, no_scratch_folder_where_the_parent_is_a_file) {
    const fs::path file = parent_ / "a_file";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // calls below.
    std::ofstream(file) << "in the way";
    EXPECT_TRUE(make_scratch_folder(file, "case").empty());
    EXPECT_TRUE(make_scratch_root(file, "case").empty());
}

TEST_F(scratch_root, an_agent_root_has_bin_and_the_folders_asked_for_and_is_where_at_points) {
    const fs::path root = make_scratch_root(parent_, "agent", {"config", "var/log"});
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(agent_bin(root), root / "bin");
    // Nothing more: what the agent makes itself (var/run, the log) the tests
    // watch it make.
    EXPECT_EQ(contents(root), (std::set<std::string>{"bin", "config", "var", "var/log"}));
    // agent_root() gives the bin folder, not the root above it.
    EXPECT_EQ(agent_root(), agent_bin(root).string());

    remove_scratch(root);
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(scratch_root, an_agent_root_at_a_fixed_place_is_made_afresh) {
    const fs::path root = parent_ / "fixed";
    // The leftover lies two folders deep, so clearing only the top level's files would not pass.
    fs::create_directories(root / "var" / "log");
    std::ofstream(root / "var" / "log" / "left_over.log") << "from the last run";
    ASSERT_TRUE(make_agent_root_at(root));
    EXPECT_EQ(contents(root), (std::set<std::string>{"bin"}));
    EXPECT_EQ(agent_root(), agent_bin(root).string());
}

TEST(process_environment, a_setting_reaches_both_the_c_runtime_and_the_process_block) {
    // Set twice, so that a setter that keeps an existing value fails.
    set_environment("TB_SCRATCH_ROOT_TEST", "first value");
    set_environment("TB_SCRATCH_ROOT_TEST", "second value");
    const char* runtime_copy = std::getenv("TB_SCRATCH_ROOT_TEST");
    // Fatal, because building a std::string from a null pointer is undefined.
    ASSERT_NE(runtime_copy, nullptr);
    EXPECT_EQ(std::string(runtime_copy), "second value");
    EXPECT_EQ(environment_setting("TB_SCRATCH_ROOT_TEST"), "second value");
}

}  // namespace
