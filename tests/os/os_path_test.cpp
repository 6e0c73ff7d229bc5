// A path's folder and name, and its plain spelling, as text alone: the split
// by which the agent's files are opened in their folder and a long socket
// path is reached through its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "os_path.h"

namespace {

struct split_case {
    const char* name;
    const char* path;
    const char* separators;
    const char* folder;
    const char* file;
};

void PrintTo(const split_case& c, std::ostream* out) { *out << c.name; }

class path_split_test : public testing::TestWithParam<split_case> {};

TEST_P(path_split_test, parts_at_the_last_separator) {
    const split_case& c = GetParam();
    std::string folder;
    std::string name;
    path_split(c.path, &folder, &name, c.separators);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.file);
}

INSTANTIATE_TEST_SUITE_P(
    paths, path_split_test,
    testing::Values(split_case{"nested", "/opt/agent/var/run/liveness", PATH_SEPARATORS, "/opt/agent/var/run",
                               "liveness"},
                    split_case{"bare_name", "liveness", PATH_SEPARATORS, ".", "liveness"},
                    split_case{"right_under_the_top", "/tmp", PATH_SEPARATORS, "/", "tmp"},
                    split_case{"relative", "var/run/ipc.sock", PATH_SEPARATORS, "var/run", "ipc.sock"},
                    split_case{"windows_separator", "C:\\agent\\var\\run\\liveness", PATH_SEPARATORS,
                               "C:\\agent\\var\\run", "liveness"},
                    split_case{"last_of_either", "C:\\agent/var\\log", PATH_SEPARATORS, "C:\\agent/var", "log"},
                    split_case{"a_folder_path", "/opt/agent/", PATH_SEPARATORS, "/opt/agent", ""},
                    split_case{"backslash_is_a_name_where_only_slash_separates", "/tmp/a\\b.sock", "/", "/tmp",
                               "a\\b.sock"},
                    split_case{"bare_name_with_a_backslash", "a\\b", "/", ".", "a\\b"}),
    [](const testing::TestParamInfo<split_case>& info) { return info.param.name; });

struct normal_case {
    const char* name;
    const char* path;
    const char* normal;
};

void PrintTo(const normal_case& c, std::ostream* out) { *out << c.name; }

class path_normalised_test : public testing::TestWithParam<normal_case> {};

// Spelt with "/" here; Windows answers with its own separator.
TEST_P(path_normalised_test, drops_dots_and_the_trailing_separator) {
    EXPECT_EQ(path_normalised(GetParam().path), std::filesystem::path(GetParam().normal).make_preferred().string());
}

INSTANTIATE_TEST_SUITE_P(
    paths, path_normalised_test,
    testing::Values(normal_case{"plain", "/opt/agent/bin", "/opt/agent/bin"},
                    normal_case{"dot_dot", "/opt/agent/bin/../var/run", "/opt/agent/var/run"},
                    normal_case{"dots_and_doubled_separators", "/opt/./agent//bin/.", "/opt/agent/bin"},
                    normal_case{"trailing_separator", "/opt/agent/bin/", "/opt/agent/bin"},
                    normal_case{"the_top_keeps_its_separator", "/", "/"},
                    normal_case{"relative", "build/../bin", "bin"},
                    normal_case{"empty", "", ""}),
    [](const testing::TestParamInfo<normal_case>& info) { return info.param.name; });

}  // namespace
