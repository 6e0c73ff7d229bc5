// Where the folder rule's walk begins: from the root a path names by its
// last "..", and otherwise from the folder above the one it names, so that
// a checkout or a scratch folder's own parents are never judged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_folder.h"

namespace {

struct plan_case {
    const char* name;
    const char* path;
    const char* start;
    std::vector<std::string> below;
};

class walk_plan : public testing::TestWithParam<plan_case> {};

TEST_P(walk_plan, begins_at_the_root_or_the_folder_above) {
    const plan_case& c = GetParam();
    std::string start;
    std::vector<std::string> below;
    agent_folder_walk_plan(c.path, &start, &below);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(below, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    paths, walk_plan,
    testing::Values(
        plan_case{"from_the_agent_root", "/opt/agent/bin/../var/log/agent", "/opt/agent/bin/..", {"var", "log", "agent"}},
        plan_case{"from_the_last_dotdot", "/a/../b/../var/run", "/a/../b/..", {"var", "run"}},
        plan_case{"empty_and_dot_parts_dropped", "/opt/agent/bin/..//var/./run/", "/opt/agent/bin/..", {"var", "run"}},
        plan_case{"no_root_from_the_folder_above", "/home/me/checkout/build/var/run", "/home/me/checkout/build/var",
                  {"run"}},
        plan_case{"no_root_with_a_trailing_separator", "/home/me/run/", "/home/me", {"run"}},
        plan_case{"right_under_the_top", "/tmp", "/", {"tmp"}},
        plan_case{"relative", "scratch/run", "scratch", {"run"}},
        plan_case{"relative_bare_name", "run", ".", {"run"}}),
    [](const testing::TestParamInfo<plan_case>& info) { return info.param.name; });

}  // namespace
