// tbctl replay end to end, run from replay_traces/ on the traces there, so
// that a trace's name reads the same in every build: the same output byte
// for byte in every build (natively and tbctl.exe under Wine), and each
// trace that cannot be read told in one line with status 2 and nothing on
// standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "scratch_root.h"
#include "tbctl_run.h"

namespace {

const std::vector<std::string> SETTINGS = {"--capacity0", "10", "--refill0", "6", "--capacity1", "100", "--refill1", "50"};
const std::string ONE_LINE_ERROR = R"(^tbctl: [^A-Z\n][^\n]+\n$)";

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // What a Windows program writes in text mode ends its lines with "\r\n".
    return with_unix_line_ends(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

std::filesystem::path traces() { return TBCTL_REPLAY_TRACES; }

struct replay_case {
    const char* name;
    std::vector<std::string> args;  // after "replay"; "{plot}" for the plot's path, "{folder}" for a scratch folder
    int status;
    std::string expected;  // a file of replay_traces/ that stdout must be byte for byte, or a pattern of it
    std::string err;       // a pattern
    std::string input = {};          // a file of replay_traces/ for standard input
    std::string plot_expected = {};  // a file of replay_traces/ that the plot must be
};

void PrintTo(const replay_case& c, std::ostream* os) { *os << c.name; }

// The trace, the settings that tell the buckets apart, then the rest.
std::vector<std::string> with_settings(std::vector<std::string> args) {
    args.insert(args.begin() + 1, SETTINGS.begin(), SETTINGS.end());
    return args;
}

class replay_of : public testing::TestWithParam<replay_case> {
protected:
    void SetUp() override {
        folder_ = make_scratch_folder(temporary_folder(), std::string("tbctl_replay_") + GetParam().name);
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { remove_scratch(folder_); }

    std::filesystem::path folder_;
};

TEST_P(replay_of, prints_what_it_should_and_ends_with_its_status) {
    const replay_case& c = GetParam();
    const std::string plot = (folder_ / "replay_plot.svg").string();
    std::vector<std::string> args{"replay"};
    for (std::string arg : c.args) {
        if (arg == "{plot}") arg = plot;
        if (arg.rfind("{folder}", 0) == 0) arg = folder_.string() + arg.substr(8);
        args.push_back(arg);
    }
    child_setup setup;
    setup.folder = traces().string();
    if (!c.input.empty()) setup.input = (traces() / c.input).string();
    const tbctl_result run = run_tbctl(args, setup);
    EXPECT_EQ(run.status, c.status) << run;
    if (std::filesystem::is_regular_file(traces() / c.expected)) {
        EXPECT_EQ(run.out, file_text(traces() / c.expected)) << "stdout differs from " << c.expected << "\n" << run;
    } else {
        EXPECT_TRUE(contains_match(run.out, c.expected)) << "stdout does not match " << c.expected << "\n" << run;
    }
    EXPECT_TRUE(contains_match(run.err, c.err)) << "stderr does not match " << c.err << "\n" << run;
    if (!c.plot_expected.empty()) {
        EXPECT_EQ(file_text(plot), file_text(traces() / c.plot_expected)) << "the plot " << plot << " differs";
    }
}

// Bucket 1's take before the first tick is refused whatever its settings: 1.
const std::vector<replay_case> TRACES = {
    {"rows_and_figures_of_a_trace", with_settings({"bursts.csv", "--phase", "0", "--per-second"}), 0,
     "bursts.per_second.txt", "^$"},
    {"of_json_lines_in_utc_with_a_suggestion_in_json",
     with_settings({"bursts.jsonl", "--json", "--suggest", "--max-refused", "25%"}), 1, "bursts.suggest.jsonl",
     "^$"},
    {"of_gzip_on_standard_input", with_settings({"-", "--phase", "0"}), 0, "bursts.stdin_gzip.txt", "^$",
     "bursts.csv.gz"},
    {"with_a_plot", with_settings({"bursts.csv.gz", "--phase", "0", "--plot", "{plot}"}), 0,
     R"(\nplot: [^\n]+replay_plot\.svg\n$)", "^$", "", "bursts.svg"},
    {"passes_over_bad_lines_when_asked", with_settings({"bad_bucket.csv", "--skip-bad"}), 0,
     R"(passed over 1 line that could not be read \(--skip-bad\). the first: bad_bucket\.csv:4: bucket "2" is not 0 or 1\n)",
     "^$"},
    {"sorts_when_asked", with_settings({"backwards.csv", "--sort"}), 0,
     R"(sorted \(--sort\): 1 take came after a take of a later time\n)", "^$"},
    {"a_plot_that_cannot_be_written_is_said_first",
     with_settings({"bursts.csv", "--plot", "{folder}/no_such_folder/plot.svg"}), 2, "^$",
     R"(^tbctl: replay: cannot write the plot to [^\n]+no_such_folder/plot\.svg: [^\n]+\n$)"},
};

// Each trace that cannot be read: status 2, one line, nothing on stdout.
const std::vector<replay_case> BAD = {
    {"a_bucket_that_is_not_0_or_1", with_settings({"bad_bucket.csv"}), 2, "^$",
     R"(^tbctl: replay: bad_bucket\.csv:4: bucket "2" is not 0 or 1\n$)"},
    {"times_that_go_backwards", with_settings({"backwards.csv"}), 2, "^$",
     R"(^tbctl: replay: backwards\.csv:3: time 1\.25 comes before the time of line 2 \(2\): the takes must be in )"
     R"(time order \(or give --sort\)\n$)"},
    {"an_empty_trace", with_settings({"empty.csv"}), 2, "^$",
     R"(^tbctl: replay: empty\.csv: it is empty: there are no takes to replay\n$)"},
    {"gzip_cut_short", with_settings({"cut_short.csv.gz"}), 2, "^$",
     R"(^tbctl: replay: cut_short\.csv\.gz: its gzip data ends early after line [0-9]+: the file is cut short\n$)"},
    {"a_file_that_is_not_there", with_settings({"none.csv"}), 2, "^$",
     R"(^tbctl: replay: none\.csv: there is no such file\n$)"},
    {"a_folder", with_settings({"."}), 2, "^$", R"(^tbctl: replay: \.: it is a folder, not a file\n$)"},
};

const std::vector<replay_case> USAGE = {
    {"no_trace", {}, 2, "^$", ONE_LINE_ERROR},
    {"phase_past_a_second", {"bursts.csv", "--phase", "1000"}, 2, "^$", ONE_LINE_ERROR},
    {"capacity_of_zero", {"bursts.csv", "--capacity0", "0"}, 2, "^$", ONE_LINE_ERROR},
    {"refill_past_32_bits", {"bursts.csv", "--refill1", "2147483648"}, 2, "^$", ONE_LINE_ERROR},
    {"start_half", {"bursts.csv", "--start", "half"}, 2, "^$", ONE_LINE_ERROR},
    {"max_refused_without_suggest", {"bursts.csv", "--max-refused", "0.1"}, 2, "^$", ONE_LINE_ERROR},
    {"max_refused_past_1", {"bursts.csv", "--suggest", "--max-refused", "1.5"}, 2, "^$", ONE_LINE_ERROR},
    {"two_traces", {"bursts.csv", "backwards.csv"}, 2, "^$", ONE_LINE_ERROR},
};

std::string name_of(const testing::TestParamInfo<replay_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(traces, replay_of, testing::ValuesIn(TRACES), name_of);
INSTANTIATE_TEST_SUITE_P(unreadable, replay_of, testing::ValuesIn(BAD), name_of);
INSTANTIATE_TEST_SUITE_P(usage, replay_of, testing::ValuesIn(USAGE), name_of);

}  // namespace
