// tbctl: talks to a running agent's "tk_hdl" handler through the agent's
// local IPC endpoint, and reads the agent's files. One verb per action, each
// a unit of its own listed in command_table.cpp; --json for scripts; the
// exit status tells a script what happened (command_output.h).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_output.h"
#include "completion_command.h"
#include "help_command.h"
#include "option_check.h"

int main(int argc, char** argv) {
    command_line line;
    command_line_define(&line);

    std::vector<std::string> words(argv + 1, argv + argc);
    // A bare tbctl asks what there is to do.
    if (words.empty()) {
        help_print(line.app, "");
        return EXIT_USAGE;
    }
    // The completion scripts' question, never one a person types.
    if (words[0] == COMPLETE_COMMAND) return completion_answer(line.app, {words.begin() + 1, words.end()});

    const option_check check = check_options(line.app, words);
    if (check.help) return help_print(line.app, check.command);
    if (!check.problem.empty()) {
        std::fprintf(stderr, "tbctl: %s\n", check.problem.c_str());
        return EXIT_USAGE;
    }
    std::vector<const char*> parsed{argv[0]};
    for (const std::string& word : check.words) parsed.push_back(word.c_str());
    try {
        line.app.parse(static_cast<int>(parsed.size()), parsed.data());
    } catch (const CLI::ParseError& e) {
        const int code = line.app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }
    return command_line_run(line);
}
