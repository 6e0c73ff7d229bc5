// The dev host's command line: what each option's text gives, and every
// wrong one told in one line that names it, with status 2 and no help
// pasted after it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dev_host_options.h"

namespace {

// Feeds argument lists to the dev host's option parser and checks both what it stores and what it
// says. Rows that must be accepted carry a full set of expected options, compared field by field,
// with nothing written to either output. Rows that must be refused carry the message, compared as
// the complete error text. Help is tried last, and there the output is searched for fragments.
struct good_case {
    const char* name;
    std::vector<const char*> args;
    dev_host_options expected;
};

void PrintTo(const good_case& c, std::ostream* os) { *os << c.name; }

// Starts from the defaults and applies one change, so a row states just what differs and every
// other field is still checked against its default. The parameter is a plain function pointer, so
// the lambdas passed in cannot capture anything.
dev_host_options with(void (*change)(dev_host_options&)) {
    dev_host_options options;
    change(options);
    return options;
}

const std::vector<good_case> GOOD_CASES = {
    {"none_gives_the_defaults", {}, dev_host_options{}},
    {"rates", {"--rate0", "0", "--rate1", "2.5"}, with([](dev_host_options& o) { o.rate[0] = 0; o.rate[1] = 2.5; })},
    {"rate_with_an_equals_sign", {"--rate1=1e3"}, with([](dev_host_options& o) { o.rate[1] = 1000; })},
    {"slowest_and_fastest_rates", {"--rate0", "0.000001", "--rate1", "1000000000"},
     with([](dev_host_options& o) { o.rate[0] = 0.000001; o.rate[1] = 1e9; })},
    {"takes_at_their_bounds", {"--take0", "1", "--take1", "2147483647"},
     with([](dev_host_options& o) { o.tokens_per_take[0] = 1; o.tokens_per_take[1] = 2147483647; })},
    {"modules_at_their_bounds_last_one_given_wins", {"--modules", "1", "--modules", "256"},
     with([](dev_host_options& o) { o.modules = 256; })},
    {"fractional_duration", {"--duration", "0.5"}, with([](dev_host_options& o) { o.duration_s = 0.5; })},
    {"until_input_ends", {"--until-input-ends"}, with([](dev_host_options& o) { o.until_input_ends = true; })},
    {"bursts_at_their_bounds", {"--burst0", "1", "--burst1", "1000000"},
     with([](dev_host_options& o) { o.burst[0] = 1; o.burst[1] = 1000000; })},
    {"a_recording", {"--record", "takes.csv"}, with([](dev_host_options& o) { o.record = "takes.csv"; })},
};

class dev_host_options_good : public testing::TestWithParam<good_case> {};

TEST_P(dev_host_options_good, gives_what_was_asked) {
    const good_case& c = GetParam();
    std::vector<const char*> argv = {"dev_host"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    dev_host_options options;
    const dev_host_command_line line = dev_host_parse_options(static_cast<int>(argv.size()), argv.data(), &options);
    ASSERT_TRUE(line.run) << line.err;
    EXPECT_EQ(line.out, "");
    EXPECT_EQ(line.err, "");
    for (int bucket = 0; bucket < DEV_HOST_BUCKETS; ++bucket) {
        EXPECT_EQ(options.rate[bucket], c.expected.rate[bucket]) << "bucket " << bucket;
        EXPECT_EQ(options.tokens_per_take[bucket], c.expected.tokens_per_take[bucket]) << "bucket " << bucket;
        EXPECT_EQ(options.burst[bucket], c.expected.burst[bucket]) << "bucket " << bucket;
    }
    EXPECT_EQ(options.record, c.expected.record);
    EXPECT_EQ(options.modules, c.expected.modules);
    EXPECT_EQ(options.duration_s, c.expected.duration_s);
    EXPECT_EQ(options.until_input_ends, c.expected.until_input_ends);
}

INSTANTIATE_TEST_SUITE_P(cases, dev_host_options_good, testing::ValuesIn(GOOD_CASES),
                         [](const testing::TestParamInfo<good_case>& info) { return std::string(info.param.name); });

struct bad_case {
    const char* name;
    std::vector<const char*> args;
    const char* message;  // the one line on stderr, without "dev_host: " and the pointer to the help
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

const std::vector<bad_case> BAD_CASES = {
    {"rate_a_word", {"--rate0", "abc"}, "--rate0: \"abc\" is not a number"},
    {"rate_negative", {"--rate0", "-5"}, "--rate0: \"-5\" is not from 0 to 1000000000 takes a second"},
    {"rate_past_the_bound", {"--rate1", "1e10"}, "--rate1: \"1e10\" is not from 0 to 1000000000 takes a second"},
    {"rate_too_slow_to_pace",
     {"--rate1", "1e-9"},
     "--rate1: \"1e-9\" is above 0 but below 0.000001 takes a second, the slowest pace a module keeps"},
    {"rate_infinite", {"--rate0", "inf"}, "--rate0: \"inf\" is not a number"},
    {"rate_with_a_blank_first", {"--rate0", " 5"}, "--rate0: \" 5\" is not a number"},
    {"rate_with_trailing_text", {"--rate0", "5x"}, "--rate0: \"5x\" is not a number"},
    {"rate_empty", {"--rate0", ""}, "--rate0: \"\" is not a number"},
    {"rate_nothing_after_the_equals_sign", {"--rate0="}, "--rate0: 1 required N missing"},
    {"take_zero", {"--take0", "0"}, "--take0: \"0\" is not a whole number from 1 to 2147483647"},
    {"take1_zero", {"--take1", "0"}, "--take1: \"0\" is not a whole number from 1 to 2147483647"},
    {"take_a_fraction", {"--take1", "1.5"}, "--take1: \"1.5\" is not a whole number from 1 to 2147483647"},
    {"take_past_32_bits", {"--take1", "2147483648"},
     "--take1: \"2147483648\" is not a whole number from 1 to 2147483647"},
    {"take_negative", {"--take0", "-1"}, "--take0: \"-1\" is not a whole number from 1 to 2147483647"},
    {"burst_zero", {"--burst0", "0"}, "--burst0: \"0\" is not a whole number from 1 to 1000000"},
    {"burst_past_the_bound", {"--burst1", "1000001"}, "--burst1: \"1000001\" is not a whole number from 1 to 1000000"},
    {"record_without_a_file", {"--record"}, "--record: 1 required FILE missing"},
    {"modules_zero", {"--modules", "0"}, "--modules: \"0\" is not a whole number from 1 to 256"},
    {"modules_past_the_bound", {"--modules", "257"}, "--modules: \"257\" is not a whole number from 1 to 256"},
    {"modules_with_a_leading_zero", {"--modules", "01"}, "--modules: \"01\" is not a whole number from 1 to 256"},
    {"modules_a_thousand", {"--modules", "1000"}, "--modules: \"1000\" is not a whole number from 1 to 256"},
    {"modules_negative", {"--modules", "-1"}, "--modules: \"-1\" is not a whole number from 1 to 256"},
    {"modules_a_fraction", {"--modules", "1.5"}, "--modules: \"1.5\" is not a whole number from 1 to 256"},
    {"modules_a_word", {"--modules", "many"}, "--modules: \"many\" is not a whole number from 1 to 256"},
    // Cut to 32 bits, it would be 1.
    {"modules_past_32_bits", {"--modules", "4294967297"},
     "--modules: \"4294967297\" is not a whole number from 1 to 256"},
    {"duration_zero", {"--duration", "0"}, "--duration: \"0\" is not a number of seconds above 0"},
    {"duration_negative", {"--duration", "-1"}, "--duration: \"-1\" is not a number of seconds above 0"},
    {"duration_a_word", {"--duration", "soon"}, "--duration: \"soon\" is not a number"},
    {"a_wrong_value_among_good_ones", {"--rate0", "1", "--rate0", "x"}, "--rate0: \"x\" is not a number"},
    {"unknown_option", {"--foo"}, "\"--foo\" is not an option of the dev host"},
    {"unknown_option_first_of_several", {"--modules", "3", "--foo", "5", "--bar"},
     "\"--foo\" is not an option of the dev host"},
    {"unknown_short_option", {"-x"}, "\"-x\" is not an option of the dev host"},
    {"an_argument_of_no_option", {"fast"}, "\"fast\" is not an option of the dev host"},
    {"value_missing", {"--rate0"}, "--rate0: 1 required N missing"},
    {"seconds_missing", {"--duration"}, "--duration: 1 required SECONDS missing"},
    // A wrong value is told even where the help is asked for after it.
    {"a_wrong_value_before_help", {"--rate0", "abc", "-h"}, "--rate0: \"abc\" is not a number"},
    {"value_to_the_flag", {"--until-input-ends=yes"}, "until-input-ends was given a disallowed flag override"},
};

class dev_host_options_bad : public testing::TestWithParam<bad_case> {};

TEST_P(dev_host_options_bad, is_named_in_one_line_with_status_2) {
    const bad_case& c = GetParam();
    // Built as for the good cases, with the program's name in front, so that a row's first
    // argument is not taken for it.
    std::vector<const char*> argv = {"dev_host"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    dev_host_options options;
    const dev_host_command_line line = dev_host_parse_options(static_cast<int>(argv.size()), argv.data(), &options);
    EXPECT_FALSE(line.run);
    // The status is the exit code the caller should end with; it goes together with run being
    // false.
    EXPECT_EQ(line.status, 2);
    EXPECT_EQ(line.out, "");
    // The whole text is compared, its line end included, so a second line or the help after the
    // message would fail the test. With several unknown options the message names the first,
    // "--foo" and not "--bar".
    EXPECT_EQ(line.err, std::string("dev_host: ") + c.message + " (see dev_host --help)\n");
}

INSTANTIATE_TEST_SUITE_P(cases, dev_host_options_bad, testing::ValuesIn(BAD_CASES),
                         [](const testing::TestParamInfo<bad_case>& info) { return std::string(info.param.name); });

// The help, on stdout with status 0, tells every option, the report's
// columns, the plug-in's error codes and the exit statuses.
TEST(dev_host_options, help_tells_the_options_the_report_the_error_codes_and_the_statuses) {
    for (const char* flag : {"--help", "-h"}) {
        const char* argv[] = {"dev_host", "--rate0", "5", flag};
        dev_host_options options;
        const dev_host_command_line line = dev_host_parse_options(4, argv, &options);
        EXPECT_FALSE(line.run) << flag;
        EXPECT_EQ(line.status, 0) << flag;
        EXPECT_EQ(line.err, "") << flag;
        // The usage on a line of its own, before the error codes.
        const size_t usage = line.out.find("Usage: dev_host [OPTIONS]\n");
        ASSERT_NE(usage, std::string::npos) << flag << ": no usage line in\n" << line.out;
        EXPECT_GT(line.out.find("-101  TB_ERR_NOT_READY"), usage) << flag << ": the error codes before the usage in\n"
                                                                  << line.out;
        for (const char* text : {"Usage: dev_host [OPTIONS]", "--rate0 N", "--rate1 N", "--take0 N", "--take1 N",
                                 "--modules N", "--duration SECONDS", "--until-input-ends", "--burst0 N", "--record FILE", "not ready",
                                 "tokens min, max", "-101  TB_ERR_NOT_READY", "-102  TB_ERR_INVALID_PARAM",
                                 "Exit status: 1 the normal end", "2 wrong usage", "3 the plug-in did not end",
                                 "4 the plug-in's", "5 the system"}) {
            EXPECT_NE(line.out.find(text), std::string::npos) << flag << ": no \"" << text << "\" in\n" << line.out;
        }
    }
}

}  // namespace
