// tbctl's command line, defined once: the commands, their options and what
// each says of itself, from which the parse, the help, the man page and the
// shell completion are all made, so that none of them can tell of an option
// the others do not know.
#ifndef TBCTL_COMMAND_LINE_H
#define TBCTL_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "replay_command.h"

constexpr int TBCTL_DEFAULT_TIMEOUT_MS = 3000;
constexpr int TBCTL_MAX_TIMEOUT_MS = 3600 * 1000;

// What the command line sets.
struct tbctl_options {
    std::string root;
    std::string socket;
    int timeout_ms = TBCTL_DEFAULT_TIMEOUT_MS;
    bool json = false;
    std::string count_bucket;
    std::string send_command;
    std::string send_payload;
    std::string help_topic;
    int watch_interval_ms = 0;
    int64_t watch_samples = 0;
    int watch_take = 1;
    int watch_take_of[2] = {0, 0};  // --take0, --take1; 0 when not given: --take's
    std::string settings_file;
    bool strict = false;
    std::string completion_shell;
    replay_command replay;
};

// The shells `tbctl completion SHELL` writes a script for.
const std::vector<std::string>& completion_shells();

// Defines tbctl's commands and options on `app`, each setting its part of
// *options. The app's failure messages are tbctl's one-line form.
void command_line_define(CLI::App* app, tbctl_options* options);

// One example of a command's use and what it shows.
struct command_example {
    std::string command_line;
    std::string meaning;
};

// What a command says of itself beyond CLI11's description: the global
// options that apply to it, and its examples (the general help's, for "").
struct command_doc {
    std::vector<std::string> global_options;
    std::vector<command_example> examples;
};
command_doc command_doc_of(const std::string& command);

// The commands, in the order of the help (`help` and `version` among them).
std::vector<std::string> command_names(const CLI::App& app);

#endif
