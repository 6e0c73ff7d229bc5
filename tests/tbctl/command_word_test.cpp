// The command word of a command line, and the command a mistyped one is
// nearest to.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "command_word.h"

namespace {

const std::vector<std::string> COMMANDS = {"ack", "count", "status", "send", "alive", "version", "help"};

struct nearest_case {
    const char* word;
    const char* nearest;  // empty: none near enough
};

// Named by its word, so that the case's name is the same in every run.
void PrintTo(const nearest_case& c, std::ostream* os) { *os << '"' << c.word << "\" -> \"" << c.nearest << '"'; }

class nearest : public testing::TestWithParam<nearest_case> {};

TEST_P(nearest, names_the_command_a_slip_came_from) {
    EXPECT_EQ(nearest_command(GetParam().word, COMMANDS), GetParam().nearest);
}

INSTANTIATE_TEST_SUITE_P(words, nearest,
                         testing::Values(nearest_case{"stauts", "status"},  // two letters swapped
                                         nearest_case{"statsu", "status"},
                                         nearest_case{"staus", "status"},    // one dropped
                                         nearest_case{"sttatus", "status"},  // one doubled
                                         nearest_case{"alvie", "alive"},
                                         nearest_case{"cuont", "count"},
                                         nearest_case{"sned", "send"},
                                         nearest_case{"ver", "version"},  // begun only
                                         nearest_case{"a", "ack"},        // the first listed that it begins
                                         nearest_case{"stop", ""},
                                         nearest_case{"restart", ""},
                                         nearest_case{"", ""}));

TEST(command_word, skips_options_and_the_values_of_those_that_take_one) {
    const std::vector<std::string> value_options = {"--root", "--timeout"};
    const char* line[] = {"tbctl", "--root", "status", "--json", "--timeout=5", "stauts", "1"};
    EXPECT_EQ(command_word(7, line, value_options), "stauts");
    const char* options_only[] = {"tbctl", "--json", "--root", "dir"};
    EXPECT_EQ(command_word(4, options_only, value_options), "");
    // A value option at the end has no value to skip.
    const char* dangling[] = {"tbctl", "--root"};
    EXPECT_EQ(command_word(2, dangling, value_options), "");
}

}  // namespace
