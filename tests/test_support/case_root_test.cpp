// The agent root of the running case: fresh, named after the case, where
// "@" points; another on asking again; and, in a death test's child, the
// parent's, so that what the child leaves there the parent sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "agent_root.h"
#include "agent_path.h"
#include "case_root.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> contents(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        names.insert(item.path().lexically_relative(folder).generic_string());
    }
    return names;
}

TEST(case_root, is_fresh_named_after_the_case_and_where_at_points) {
    const fs::path root = use_fresh_agent_root({"config"});
    ASSERT_FALSE(root.empty());
    // The same folder, whether or not the system names it with a separator
    // at its end.
    EXPECT_EQ((root.parent_path() / "").lexically_normal(), (temporary_folder() / "").lexically_normal());
    EXPECT_EQ(root.filename().string().rfind("case_root.is_fresh_named_after_the_case_and_where_at_points-", 0), 0u)
        << root;
    EXPECT_EQ(contents(root), (std::set<std::string>{"bin", "config"}));
    EXPECT_EQ(agent_root(), agent_bin(root).string());
}

TEST(case_root, asked_again_is_another_one) {
    const fs::path first = use_fresh_agent_root();
    const fs::path second = use_fresh_agent_root();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(agent_bin(first)));
    EXPECT_EQ(agent_root(), agent_bin(second).string());
}

TEST(case_root, a_death_tests_child_works_in_its_parents_root) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path root = use_fresh_agent_root();
    ASSERT_FALSE(root.empty());
    // The child runs the case from its start: its own call above gave it
    // the parent's root.
    EXPECT_EXIT(
        {
            std::ofstream(agent_bin(root) / "left_by_the_child") << "here";
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(agent_bin(root) / "left_by_the_child"));
}

}  // namespace
