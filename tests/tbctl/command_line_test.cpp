// tbctl's command line as the table of commands defines it: what the check
// before the parse makes of each line, the help of every command, and the
// completion of the word being typed.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "completion_command.h"
#include "help_command.h"
#include "option_check.h"

namespace {

struct defined {
    command_line line;
    CLI::App& app = line.app;
    defined() { command_line_define(&line); }
};

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

struct check_case {
    std::string name;
    std::string line;
    std::string problem;  // empty: parsed, as `parsed`
    std::string parsed;
};

std::ostream& operator<<(std::ostream& out, const check_case& c) { return out << c.name; }

class option_check_of : public testing::TestWithParam<check_case> {};

TEST_P(option_check_of, names_what_is_wrong_or_gives_the_line_to_parse) {
    defined tbctl;
    const check_case& c = GetParam();
    const option_check check = check_options(tbctl.app, words_of(c.line));
    EXPECT_EQ(check.problem, c.problem);
    EXPECT_FALSE(check.help);
    if (c.problem.empty()) {
        EXPECT_EQ(check.words, words_of(c.parsed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    lines, option_check_of,
    testing::Values(
        check_case{"global_options_before_and_after", "--root /x status --json --timeout=5", "",
                   "--root /x status --json --timeout=5"},
        // An option of the command before the command word is taken as if after it.
        check_case{"option_of_the_command_before_it", "--interval 10 watch", "", "watch --interval 10"},
        check_case{"options_of_the_command_before_it_keep_their_order",
                   "--take1=3000 --json --samples 2 watch --take 5", "", "--json watch --take1=3000 --samples 2 --take 5"},
        check_case{"a_value_that_looks_like_an_option", "--root -x status", "", "--root -x status"},
        check_case{"a_negative_command_number", "send -1 payload", "", "send -1 payload"},
        check_case{"after_a_double_dash_all_are_arguments", "send -- -5 --odd", "", "send -- -5 --odd"},
        check_case{"unknown_option_without_a_command", "--frobnicate",
                   "unknown option \"--frobnicate\" (see tbctl --help)", ""},
        check_case{"mistyped_option_of_the_command", "watch --sample 3",
                   "unknown option \"--sample\" for watch; did you mean \"--samples\"?", ""},
        check_case{"mistyped_global_option", "status --jsno",
                   "unknown option \"--jsno\" for status; did you mean \"--json\"?", ""},
        check_case{"mistyped_option_of_another_command", "count --sampels 1",
                   "unknown option \"--sampels\" for count; did you mean \"--samples\", an option of watch?", ""},
        check_case{"far_from_every_option", "ack --fast", "unknown option \"--fast\" for ack (see tbctl help ack)", ""},
        check_case{"option_value_attached_unknown", "watch --intervall=50",
                   "unknown option \"--intervall\" for watch; did you mean \"--interval\"?", ""},
        check_case{"option_of_another_command", "count --interval 50 1",
                   "\"--interval\" is an option of watch, not of count (see tbctl help count)", ""},
        check_case{"option_of_another_command_before_it", "--strict status",
                   "\"--strict\" is an option of check-config, not of status (see tbctl help status)", ""},
        check_case{"option_of_a_command_not_given", "--interval 50",
                   "\"--interval\" is an option of watch, and no command is given (see tbctl help watch)", ""},
        check_case{"unknown_command", "stop", "unknown command \"stop\" (see tbctl --help)", ""},
        check_case{"mistyped_command_after_options", "--root /x --json alvie",
                   "unknown command \"alvie\"; did you mean \"alive\"?", ""},
        check_case{"a_command_word_with_a_control_byte", "st\x1b[2Jop",
                   "unknown command \"st\\x1b[2Jop\" (see tbctl --help)", ""}),
    [](const testing::TestParamInfo<check_case>& info) { return info.param.name; });

TEST(option_check, help_anywhere_is_the_help_of_the_command_given) {
    defined tbctl;
    for (const std::string line : {"watch --help", "--help watch", "watch --frobnicate -h", "count -h"}) {
        const option_check check = check_options(tbctl.app, words_of(line));
        EXPECT_TRUE(check.help) << line;
        EXPECT_EQ(check.command, line.find("count") == std::string::npos ? "watch" : "count") << line;
    }
    EXPECT_TRUE(check_options(tbctl.app, {"--help"}).help);
    EXPECT_EQ(check_options(tbctl.app, {"--help"}).command, "");
    // Past "--" it is a payload like any other.
    EXPECT_FALSE(check_options(tbctl.app, words_of("send 3 -- --help")).help);
}

// ---- help

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(command_help, every_help_opens_with_its_usage_and_fits_in_80_columns) {
    defined tbctl;
    std::vector<std::string> commands = command_names();
    commands.insert(commands.begin(), "");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::string text = help_text(help_document_of(tbctl.app, command));
        const std::vector<std::string> lines = lines_of(text);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("Usage: tbctl " + command, 0), 0U) << lines[0];
        for (const std::string& line : lines) EXPECT_LE(line.size(), HELP_WIDTH) << line;
        // One or two examples each, each under the heading.
        const tbctl_command* const entry = command_named(command);
        const std::vector<command_example>& examples = entry ? entry->examples : TBCTL_EXAMPLES;
        EXPECT_EQ(entry == nullptr, command.empty());
        EXPECT_GE(examples.size(), 1U);
        EXPECT_LE(examples.size(), 2U);
        for (const command_example& example : examples) {
            EXPECT_NE(text.find("Examples:\n"), std::string::npos);
            EXPECT_NE(text.find("\n  " + example.command_line + "\n"), std::string::npos) << example.command_line;
        }
    }
}

// Each command's help lists its own options and the global ones that apply
// to it, which are the ones it uses.
struct applying_case {
    std::string command;
    std::vector<std::string> listed;
    std::vector<std::string> not_listed;
};

std::ostream& operator<<(std::ostream& out, const applying_case& c) { return out << c.command; }

class command_help_of : public testing::TestWithParam<applying_case> {};

TEST_P(command_help_of, lists_the_options_that_apply) {
    defined tbctl;
    const help_document d = help_document_of(tbctl.app, GetParam().command);
    std::vector<std::string> terms;
    for (const help_entry& e : d.options) terms.push_back(e.term.substr(0, e.term.find(' ')));
    for (const std::string& option : GetParam().listed) {
        EXPECT_NE(std::find(terms.begin(), terms.end(), option), terms.end()) << option;
    }
    for (const std::string& option : GetParam().not_listed) {
        EXPECT_EQ(std::find(terms.begin(), terms.end(), option), terms.end()) << option;
    }
}

INSTANTIATE_TEST_SUITE_P(
    commands, command_help_of,
    testing::Values(
        applying_case{"count", {"--json", "--root", "--socket", "--timeout", "-h,"}, {"--interval", "--strict"}},
        applying_case{"watch",
                      {"--interval", "--samples", "--take", "--take0", "--take1", "--json", "--root", "--socket",
                       "--timeout"},
                      {"--strict"}},
        applying_case{"check-config", {"--strict", "--json", "--root"}, {"--socket", "--timeout", "--interval"}},
        applying_case{"alive", {"--json", "--root"}, {"--socket", "--timeout"}},
        applying_case{"version", {"--json"}, {"--root"}}),
    [](const testing::TestParamInfo<applying_case>& info) {
        std::string name = info.param.command;
        for (char& c : name) c = c == '-' ? '_' : c;
        return name;
    });

TEST(command_help, usage_names_each_argument_by_its_value_name) {
    defined tbctl;
    EXPECT_EQ(help_document_of(tbctl.app, "count").usage, "tbctl count [OPTIONS] BUCKET");
    EXPECT_EQ(help_document_of(tbctl.app, "send").usage, "tbctl send [OPTIONS] CMD [PAYLOAD]");
    EXPECT_EQ(help_document_of(tbctl.app, "check-config").usage, "tbctl check-config [OPTIONS] [FILE]");
    EXPECT_EQ(help_document_of(tbctl.app, "completion").usage, "tbctl completion [OPTIONS] SHELL");
}

// watch's help tells what it measures for what it is, and what it costs.
TEST(command_help, watch_says_it_sees_counts_and_what_it_adds_to_the_log) {
    defined tbctl;
    std::string text = help_text(help_document_of(tbctl.app, "watch"), 100000);
    EXPECT_NE(text.find("watch sees counts, not refusals"), std::string::npos) << text;
    EXPECT_NE(text.find("tbctl replay counts it exactly"), std::string::npos) << text;
    EXPECT_NE(text.find("14400 records an hour, about 24.9 MB a day"), std::string::npos) << text;
    EXPECT_NE(text.find("the share of the time a take of that size would have been refused"), std::string::npos);
}

TEST(command_help, a_long_word_runs_past_the_width_rather_than_being_cut) {
    help_document d;
    d.usage = "tbctl x";
    d.description = "see " + std::string(90, 'a') + " there";
    const std::vector<std::string> lines = lines_of(help_text(d));
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[2], "see");
    EXPECT_EQ(lines[3], std::string(90, 'a'));
    EXPECT_EQ(lines[4], "there");
}

// ---- completion

struct completion_case {
    std::string name;
    std::string before;  // the words typed before the one being typed
    std::string current;
    completion_reply::kind kind;
    std::vector<std::string> words;
};

std::ostream& operator<<(std::ostream& out, const completion_case& c) { return out << c.name; }

class completion_of : public testing::TestWithParam<completion_case> {};

TEST_P(completion_of, the_word_being_typed) {
    defined tbctl;
    const completion_case& c = GetParam();
    const completion_reply reply = complete_words(tbctl.app, words_of(c.before), c.current);
    EXPECT_EQ(static_cast<int>(reply.of), static_cast<int>(c.kind));
    EXPECT_EQ(reply.words, c.words);
}

using kind = completion_reply::kind;
INSTANTIATE_TEST_SUITE_P(
    words, completion_of,
    testing::Values(
        completion_case{"a_command", "", "st", kind::words, {"status"}},
        completion_case{"every_command", "", "", kind::words,
                        {"ack", "count", "status", "send", "alive", "watch", "check-config", "replay", "version", "completion",
                         "help"}},
        completion_case{"a_command_after_global_options", "--root /x --json", "c", kind::words,
                        {"count", "check-config", "completion"}},
        completion_case{"an_option_of_the_command", "watch", "--ta", kind::words, {"--take", "--take0", "--take1"}},
        completion_case{"a_global_option_after_the_command", "count", "--t", kind::words, {"--timeout"}},
        completion_case{"no_command_option_before_the_command", "", "--s", kind::words, {"--socket"}},
        completion_case{"a_folder_for_root", "--root", "", kind::folders, {}},
        completion_case{"a_file_for_socket", "watch --socket", "/tm", kind::files, {}},
        completion_case{"nothing_for_a_number", "watch --interval", "", kind::words, {}},
        completion_case{"a_settings_file", "check-config", "", kind::files, {}},
        completion_case{"a_bucket", "--json count", "", kind::words, {"0", "1"}},
        completion_case{"a_shell", "completion", "z", kind::words, {"zsh"}},
        completion_case{"a_command_to_tell_of", "help", "che", kind::words, {"check-config"}},
        completion_case{"the_value_of_an_option_is_no_command", "--root watch", "", kind::words,
                        {"ack", "count", "status", "send", "alive", "watch", "check-config", "replay", "version", "completion",
                         "help"}}),
    [](const testing::TestParamInfo<completion_case>& info) { return info.param.name; });

TEST(completion, the_scripts_question_and_its_reply) {
    std::vector<std::string> before;
    std::string current;
    ASSERT_TRUE(completion_request({"1", "watch", "--ta"}, &before, &current));
    EXPECT_EQ(before, std::vector<std::string>{"watch"});
    EXPECT_EQ(current, "--ta");
    // A word still empty may be left out: not every shell passes an empty argument.
    ASSERT_TRUE(completion_request({"1", "watch"}, &before, &current));
    EXPECT_EQ(current, "");
    ASSERT_TRUE(completion_request({"0"}, &before, &current));
    EXPECT_TRUE(before.empty());
    EXPECT_FALSE(completion_request({}, &before, &current));
    EXPECT_FALSE(completion_request({"2", "watch"}, &before, &current));
    EXPECT_FALSE(completion_request({"-1"}, &before, &current));
    EXPECT_FALSE(completion_request({"x", "watch"}, &before, &current));

    EXPECT_EQ(completion_reply_text({kind::words, {"status", "send"}}), "words\nstatus\nsend\n");
    EXPECT_EQ(completion_reply_text({kind::folders, {}}), "folders\n");
    EXPECT_EQ(completion_reply_text({kind::files, {}}), "files\n");
}

TEST(completion, a_script_for_each_shell_that_asks_this_tbctl) {
    for (const std::string& shell : completion_shells()) {
        const std::string script = completion_script(shell);
        EXPECT_NE(script.find(COMPLETE_COMMAND), std::string::npos) << shell;
    }
    EXPECT_NE(completion_script("bash").find("complete -F _tbctl tbctl"), std::string::npos);
    EXPECT_EQ(completion_script("zsh").rfind("#compdef tbctl", 0), 0U);
    EXPECT_NE(completion_script("powershell").find("Register-ArgumentCompleter -Native -CommandName tbctl"),
              std::string::npos);
    EXPECT_EQ(completion_script("fish"), "");
}

}  // namespace
