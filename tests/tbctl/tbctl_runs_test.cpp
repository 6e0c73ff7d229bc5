// tbctl itself, run once per case as a user runs it, where no agent runs
// (a fresh agent root that holds nothing, "@" its bin/): what it prints and
// the status it ends with for a wrong command line, its version and help,
// each command that finds no agent, and check-config on the agent's file
// and on files given. tbctl's own messages are one lowercase line.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "scratch_root.h"
#include "tbctl_run.h"

namespace {

// What to start when no agent answers: the dev host too where one is built
// beside tbctl (not in a sanitizer build), and on Windows no script of this
// project's.
std::string start_hint() {
#ifdef _WIN32
    if (TBCTL_DEV_HOST_BESIDE) return R"(is the agent, or dev_host\.exe beside tbctl\.exe, running\? \(see --root\))";
#else
    if (TBCTL_DEV_HOST_BESIDE) {
        return R"(is the agent or the dev host running\? \(start the dev host with scripts/run-dev-host, or see --root\))";
    }
#endif
    return R"(is the agent running\? \(see --root, or ZEM_AGENT_ROOT, for the agent's bin folder\))";
}

// tbctl shows paths as the system does: on Windows with "\" alone, which the
// JSON writes as "\\".
#ifdef _WIN32
constexpr const char* SEP = R"(\\)";
constexpr const char* JSON_SEP = R"(\\\\)";
#else
constexpr const char* SEP = "/";
constexpr const char* JSON_SEP = "/";
#endif

// The patterns' words in braces, replaced before the match: the separators,
// the start hint, the project's version; in the arguments, the fresh root.
std::string with_words(std::string text, const std::string& root) {
    std::string version;
    for (const char c : std::string(TBCTL_VERSION_TEXT)) version += c == '.' ? std::string(R"(\.)") : std::string(1, c);
    const std::vector<std::pair<std::string, std::string>> words = {
        {"{sep}", SEP},         {"{json_sep}", JSON_SEP},    {"{hint}", start_hint()},
        {"{version}", version}, {"{root}", root},            {"{sample}", TBCTL_SAMPLE_SETTINGS},
        {"{warned}", TBCTL_WARNED_SETTINGS},
    };
    for (const auto& [word, value] : words) {
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size())) {
            text.replace(at, word.size(), value);
        }
    }
    return text;
}

const std::string ONE_LINE_ERROR = R"(^tbctl: [^A-Z\n][^\n]+\n$)";
// No agent at a root that exists but holds nothing: the line names the
// endpoint, the rule that gave it, the root and whether it exists, and what
// to start.
const std::string NO_AGENT =
    R"(^tbctl: no agent answers at [^\n]+ \(the endpoint of that root; agent root [^\n]+{sep}bin, which exists\): {hint}\n$)";
const std::string BUILT_IN_BUCKETS =
    R"(bucket 0: capacity 200, refill 100 \(built-in\)\nbucket 1: capacity 131027, refill 25600 \(built-in\)\n)";
// A warning is said under the verdict, which it changes only with --strict.
const std::string WARNED =
    R"(the plug-in will use the file's settings\n[\s\S]*1 warning of what the plug-in takes otherwise than written)";
const std::string WARNED_LINE =
    R"(:\n  [^\n]+warned\.ini:4: max_token_size_0 = "100k" reads as 100: the plug-in ignores "k" after the number\n$)";

struct run_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // patterns, each to match somewhere in its whole stream
    std::string err;
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class one_run : public testing::TestWithParam<run_case> {
protected:
    void SetUp() override {
        root_ = make_scratch_root(temporary_folder(), std::string("tbctl_run_") + GetParam().name);
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { remove_scratch(root_); }

    std::filesystem::path root_;
};

TEST_P(one_run, ends_with_its_status_and_prints_what_it_should) {
    const run_case& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(with_words(arg, root_.string()));
    const tbctl_result run = run_tbctl(args);
    EXPECT_EQ(run.status, c.status) << run;
    const std::string out = with_words(c.out, "");
    const std::string err = with_words(c.err, "");
    EXPECT_TRUE(contains_match(run.out, out)) << "stdout does not match " << out << "\n" << run;
    EXPECT_TRUE(contains_match(run.err, err)) << "stderr does not match " << err << "\n" << run;
}

const std::vector<run_case> USAGE = {
    {"no_command", {}, 2, R"(^Usage: tbctl \[OPTIONS\] COMMAND \[ARGUMENTS\]\n[\s\S]*\n  status [\s\S]*\n  alive )", "^$"},
    {"only_options", {"--json"}, 2, "^$", ONE_LINE_ERROR},
    {"unknown_command", {"stop"}, 2, "^$", R"(^tbctl: unknown command "stop" \(see tbctl --help\)\n$)"},
    {"mistyped_command", {"stauts"}, 2, "^$", R"(^tbctl: unknown command "stauts"; did you mean "status"\?\n$)"},
    {"mistyped_command_after_options", {"--root", "/x", "--json", "alvie"}, 2, "^$",
     R"(^tbctl: unknown command "alvie"; did you mean "alive"\?\n$)"},
    {"begun_command", {"ver"}, 2, "^$", R"(^tbctl: unknown command "ver"; did you mean "version"\?\n$)"},
    {"count_without_bucket", {"count"}, 2, "^$", ONE_LINE_ERROR},
    {"count_of_no_bucket", {"count", "2"}, 2, "^$", ONE_LINE_ERROR},
    {"count_of_a_word", {"count", "zero"}, 2, "^$", ONE_LINE_ERROR},
    {"send_without_command", {"send"}, 2, "^$", ONE_LINE_ERROR},
    {"send_of_a_word", {"send", "ack"}, 2, "^$", ONE_LINE_ERROR},
    {"send_past_32_bits", {"send", "2147483648"}, 2, "^$", ONE_LINE_ERROR},
    {"send_with_plus", {"send", "+1"}, 2, "^$", ONE_LINE_ERROR},
    {"send_with_two_payloads", {"send", "2", "0", "1"}, 2, "^$", ONE_LINE_ERROR},
    {"timeout_of_zero", {"--timeout", "0", "ack"}, 2, "^$", ONE_LINE_ERROR},
    {"timeout_of_a_word", {"--timeout", "soon", "ack"}, 2, "^$", ONE_LINE_ERROR},
    {"unknown_option", {"ack", "--fast"}, 2, "^$", ONE_LINE_ERROR},
    // An option no command has is named as such, with the nearest one and
    // whose it is; an option of the command given before it is taken; one of
    // another command is named as that.
    {"unknown_option_without_a_command", {"--frobnicate"}, 2, "^$",
     R"(^tbctl: unknown option "--frobnicate" \(see tbctl --help\)\n$)"},
    {"mistyped_option_of_the_command", {"watch", "--sample", "3"}, 2, "^$",
     R"(^tbctl: unknown option "--sample" for watch; did you mean "--samples"\?\n$)"},
    {"mistyped_option_of_another_command", {"count", "--sampels", "1"}, 2, "^$",
     R"(^tbctl: unknown option "--sampels" for count; did you mean "--samples", an option of watch\?\n$)"},
    {"option_of_another_command", {"count", "--interval", "50", "1"}, 2, "^$",
     R"(^tbctl: "--interval" is an option of watch, not of count \(see tbctl help count\)\n$)"},
    {"option_of_a_command_not_given", {"--interval", "50"}, 2, "^$",
     R"(^tbctl: "--interval" is an option of watch, and no command is given \(see tbctl help watch\)\n$)"},
    {"option_of_the_command_before_it", {"--interval", "50", "--samples", "1", "watch"}, 0,
     R"(^\{"version":1,[^\n]*"agent":"gone"[^\n]*\}\n$)", "^$"},
    {"help_of_no_command", {"help", "stop"}, 2, "^$", ONE_LINE_ERROR},
    {"watch_interval_below_its_range", {"watch", "--interval", "49"}, 2, "^$", ONE_LINE_ERROR},
    {"watch_interval_past_its_range", {"watch", "--interval", "60001"}, 2, "^$", ONE_LINE_ERROR},
    {"watch_of_no_sample", {"watch", "--samples", "0"}, 2, "^$", ONE_LINE_ERROR},
    {"check_config_of_two_files", {"check-config", "a.ini", "b.ini"}, 2, "^$", ONE_LINE_ERROR},
};

// The project's one version, as the release's version resources carry it.
const std::vector<run_case> VERSION = {
    {"option", {"--version"}, 0, R"(^tbctl {version}\n$)", "^$"},
    {"short_option", {"-V"}, 0, R"(^tbctl {version}\n$)", "^$"},
    {"command", {"version"}, 0, R"(^tbctl {version}\n$)", "^$"},
    {"in_json", {"version", "--json"}, 0, R"(^\{"version":1,"tbctl":"{version}"\}\n$)", "^$"},
};

// Usage first; each command's help lists its own options and the global ones
// that apply to it, and its examples (command_line_test holds the rest).
const std::vector<run_case> HELP = {
    {"option", {"--help"}, 0, R"(^Usage: tbctl \[OPTIONS\] COMMAND \[ARGUMENTS\]\n[\s\S]*\n  status )", "^$"},
    {"command", {"help"}, 0, R"(^Usage: tbctl \[OPTIONS\] COMMAND \[ARGUMENTS\]\n)", "^$"},
    {"of_count", {"help", "count"}, 0,
     R"(^Usage: tbctl count \[OPTIONS\] BUCKET\n[\s\S]*\n  --json [\s\S]*\n  --root DIR [\s\S]*\n  --socket ADDRESS )"
     R"([\s\S]*\n  --timeout MS [\s\S]*\nExamples:\n  tbctl count 1\n)",
     "^$"},
    {"of_count_by_option", {"count", "--help"}, 0, R"(^Usage: tbctl count \[OPTIONS\] BUCKET\n[\s\S]*\n  --timeout MS )",
     "^$"},
    {"of_watch", {"help", "watch"}, 0,
     R"(^Usage: tbctl watch \[OPTIONS\]\n[\s\S]*--interval MS[\s\S]*--take N[\s\S]*--take0 N[\s\S]*--take1 N)"
     R"([\s\S]*watch sees counts, not refusals[\s\S]*tbctl[ \n]replay[ \n]counts[ \n]it[ \n]exactly)"
     R"([\s\S]*one[ \n]record[ \n]of[ \n]about[ \n]72[ \n]bytes)",
     "^$"},
    {"of_send_by_option", {"send", "--help"}, 0, R"(^Usage: tbctl send \[OPTIONS\] CMD \[PAYLOAD\]\n)", "^$"},
    {"of_check_config", {"help", "check-config"}, 0,
     R"(^Usage: tbctl check-config \[OPTIONS\] \[FILE\]\n[\s\S]*\n  --strict )", "^$"},
    {"of_replay", {"help", "replay"}, 0,
     R"(^Usage: tbctl replay \[OPTIONS\] TRACE\n[\s\S]*--suggest[\s\S]*--max-refused SHARE[\s\S]*Exit status: 0 replayed)",
     "^$"},
};

const std::vector<run_case> NO_AGENT_CASES = {
    {"ack", {"ack"}, 3, "^$", NO_AGENT},
    {"count", {"count", "1"}, 3, "^$", NO_AGENT},
    {"status_in_json", {"status", "--json"}, 3, "^$", NO_AGENT},
    {"send", {"send", "3"}, 3, "^$", NO_AGENT},
    {"alive", {"alive"}, 3, "^$",
     R"(^tbctl: no liveness registry at [^\n]+ \(agent root [^\n]+{sep}bin, which exists\): {hint}\n$)"},
    {"at_a_root_that_does_not_exist", {"--root", "{root}/nonexistent/bin", "status"}, 3, "^$",
     R"(^tbctl: no agent answers at [^\n]+ \(the endpoint of that root; agent root )"
     R"([^\n]+{sep}nonexistent{sep}bin, which does not exist\): {hint}\n$)"},
    {"at_a_socket_given", {"--socket", "{root}/none.sock", "ack"}, 3, "^$",
     R"(^tbctl: no agent answers at [^\n]+none\.sock \(given by --socket; agent root [^\n]+, which exists\): {hint}\n$)"},
    // Not an end: the watch shows the agent gone, and would look for it again.
    {"watch", {"watch", "--samples", "2", "--interval", "50"}, 0,
     R"(^(\{"version":1,"time":"[-0-9T:.]+Z","agent":"gone","problem":"no agent answers at [^\n]+",)"
     R"("buckets":\[\],"module":null\}\n)(\{[^\n]+\n)$)",
     "^$"},
};

// check-config: the agent's file by default ("@" as the others find it, or
// --root), or the file given; the verdicts themselves are check_config_test's.
const std::vector<run_case> CHECK_CONFIG = {
    {"of_the_agents_missing_file", {"check-config"}, 1,
     R"(^settings file: [^\n]+{sep}bin{sep}\.\.{sep}config{sep}cap_log_conf\.ini\nthe plug-in will use the built-in )"
     R"(settings: the file cannot be loaded: there is no such file\nthe module's log will show: "load config failed"\n)" +
         BUILT_IN_BUCKETS + "$",
     "^$"},
    {"under_the_root_given_in_json", {"--root", "elsewhere/bin", "check-config", "--json"}, 1,
     R"(^\{"version":1,"file":"elsewhere{json_sep}bin{json_sep}\.\.{json_sep}config{json_sep}cap_log_conf\.ini",)"
     R"("settings":"defaults","reason":"the file cannot be loaded: there is no such file","keys":\[\],"buckets":)"
     R"(\[\{"bucket":0,"capacity":200,"refill":100\},\{"bucket":1,"capacity":131027,"refill":25600\}\],"log":)"
     R"(\[\{"level":0,"message":"load config failed"\}\],"warnings":\[\]\}\n$)",
     "^$"},
    {"of_the_sample_file", {"check-config", "{sample}"}, 0,
     R"(\[token_bucket\] max_token_size_1 = "131027" -> capacity of bucket 1: 131027\nthe plug-in will use the )"
     R"(file's settings\nbucket 0: capacity 200, refill 100 \(from the file\)\n)",
     "^$"},
    {"warns_of_a_value_with_text_after_its_number", {"check-config", "{warned}"}, 0, WARNED + WARNED_LINE, "^$"},
    {"strict_fails_on_a_warning", {"check-config", "--strict", "{warned}"}, 1,
     WARNED + R"( \(--strict: exit status 1\))" + WARNED_LINE, "^$"},
    {"strict_lists_the_warnings_in_json", {"--json", "check-config", "--strict", "{warned}"}, 1,
     R"("settings":"file",[\s\S]*"warnings":\[\{"line":4,"kind":"text_after_number",)"
     R"("message":"max_token_size_0 = [^\n]+"\}\]\}\n$)",
     "^$"},
};

std::string name_of(const testing::TestParamInfo<run_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(usage, one_run, testing::ValuesIn(USAGE), name_of);
INSTANTIATE_TEST_SUITE_P(version, one_run, testing::ValuesIn(VERSION), name_of);
INSTANTIATE_TEST_SUITE_P(help, one_run, testing::ValuesIn(HELP), name_of);
INSTANTIATE_TEST_SUITE_P(no_agent, one_run, testing::ValuesIn(NO_AGENT_CASES), name_of);
INSTANTIATE_TEST_SUITE_P(check_config, one_run, testing::ValuesIn(CHECK_CONFIG), name_of);

}  // namespace
