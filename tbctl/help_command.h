// tbctl help: what `tbctl help COMMAND` and `tbctl COMMAND --help` print,
// from the command line as the table defines it (command_line.h), fitted to
// 80 columns with its usage first, and the man page, made of the same
// documents so that the two cannot tell different things.
#ifndef TBCTL_HELP_COMMAND_H
#define TBCTL_HELP_COMMAND_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "command_table.h"

struct help_entry {
    std::string term;  // "--root DIR", "BUCKET", "count"
    std::string text;
};

// One command's help, or tbctl's own for the command "".
struct help_document {
    std::string usage;  // "tbctl count [OPTIONS] BUCKET"
    std::string description;
    std::vector<help_entry> commands;  // tbctl's own help only
    std::vector<help_entry> arguments;
    std::vector<help_entry> options;  // the command's own, then the global ones that apply to it
    std::vector<command_example> examples;
    std::vector<std::string> notes;  // paragraphs after the examples
};

help_document help_document_of(const CLI::App& app, const std::string& command);

// The help as text, its lines no wider than `width` columns but for a word
// longer than that.
constexpr size_t HELP_WIDTH = 80;
std::string help_text(const help_document& document, size_t width = HELP_WIDTH);

// The page tbctl.1 in man(7) form: tbctl's own help, then each command's.
std::string man_page(const CLI::App& app);

// Prints the help of `command` (tbctl's own for "") and gives EXIT_OK.
int help_print(const CLI::App& app, const std::string& command);

#endif
