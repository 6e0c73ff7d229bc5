// Which agent tbctl talks to, by the stand-ins' rules: an explicit option
// wins, then the environment, then the root "@" stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_location.h"
#include "wire_address.h"

namespace {

struct location_case {
    const char* name;
    agent_hints hints;
    std::string root;
    std::string address;  // empty: the one derived from the root
};

void PrintTo(const location_case& c, std::ostream* os) { *os << c.name; }

const std::vector<location_case> CASES = {
    {"agent_root_by_default", {"", "", "", "/agent/bin"}, "/agent/bin", ""},
    {"root_option_over_the_agent_root", {"/other/bin", "", "", "/agent/bin"}, "/other/bin", ""},
    {"endpoint_setting_over_the_derived_address", {"", "", "/run/x.sock", "/agent/bin"}, "/agent/bin",
     "/run/x.sock"},
    {"root_option_over_the_endpoint_setting", {"/other/bin", "", "/run/x.sock", "/agent/bin"}, "/other/bin", ""},
    {"socket_option_over_everything", {"/other/bin", "/run/y.sock", "/run/x.sock", "/agent/bin"}, "/other/bin",
     "/run/y.sock"},
};

class agent_location_cases : public testing::TestWithParam<location_case> {};

TEST_P(agent_location_cases, follows_the_rules) {
    const location_case& c = GetParam();
    const agent_location where = agent_locate(c.hints);
    EXPECT_EQ(where.root, c.root);
    EXPECT_EQ(where.address, c.address.empty() ? ipc_endpoint_address_for_root(c.root) : c.address);
    // The log is found from the root even when the address is given.
    EXPECT_EQ(where.log_path, c.root + "/../var/log/agent/token_bucket.log");
}

INSTANTIATE_TEST_SUITE_P(hints, agent_location_cases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<location_case>& info) { return std::string(info.param.name); });

TEST(agent_location, two_roots_give_two_addresses) {
    EXPECT_NE(agent_locate({"/a/bin", "", "", ""}).address, agent_locate({"/b/bin", "", "", ""}).address);
}

}  // namespace
