// A tbctl command line checked against the commands' own options before
// CLI11 parses it, so that what is wrong is said in tbctl's words: a word
// that is no command, an option no command has (with the nearest one and
// whose it is), an option of another command than the one given. An option
// of the command given before the command word is taken, as if given
// after it.
#ifndef TBCTL_OPTION_CHECK_H
#define TBCTL_OPTION_CHECK_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

struct option_check {
    std::string problem;  // one line, without "tbctl: "; empty when the line may be parsed
    std::vector<std::string> words;  // the line to parse (without the program's name)
    std::string command;             // the command word; empty when none was given
    bool help = false;               // -h or --help was given: the command's help is wanted
};

// `words` are the arguments after the program's name.
option_check check_options(const CLI::App& app, const std::vector<std::string>& words);

#endif
