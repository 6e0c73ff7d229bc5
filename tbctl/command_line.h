// tbctl's command line, made from the table of commands (command_table.h):
// tbctl's own options, then each command with its own, as CLI11 parses
// them; the help, the man page and the shell completion read it, so that
// none of them can tell of an option the others do not know.
#ifndef TBCTL_COMMAND_LINE_H
#define TBCTL_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <utility>
#include <vector>

#include "command_table.h"

struct command_line {
    CLI::App app{"", "tbctl"};
    tbctl_options options;
    std::vector<std::pair<const CLI::App*, command_run>> runs;  // each command's, in the table's order
};

// Defines tbctl's options and every command of the table on line->app, each
// setting its part of the options. The app's failure messages are tbctl's
// one-line form.
void command_line_define(command_line* line);

// Runs the command that the parse of line->app found; EXIT_USAGE when none.
int command_line_run(const command_line& line);

#endif
