// How a command adds its options to the command line in its define
// (command_table.h), as the help tells them: made CLI11's here, so that the
// commands need not compile CLI11 each. (replay, whose options are of more
// kinds, adds its own through CLI11.) Apart from the command line made of
// the table, so that a test of one command's report links that command
// alone.
#ifndef TBCTL_COMMAND_OPTIONS_H
#define TBCTL_COMMAND_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct command_argument {
    const char* name;        // as the parse knows it: "bucket"
    const char* value_name;  // as the help shows it: "BUCKET"
    const char* description;
    bool required = false;
    std::vector<std::string> members{};  // the only values it takes, unless empty
};
void add_argument(CLI::App& command, const command_argument& argument, std::string* value);
// Whether the parse met the argument `name` of `command`.
bool argument_given(const CLI::App& command, const char* name);

void add_flag(CLI::App& command, const char* name, const char* description, bool* value);

struct command_number {
    const char* name;  // "--interval"
    const char* value_name;
    std::string description;
    int64_t least = 1;
    int64_t most = INT32_MAX;
    std::optional<int64_t> default_value{};
};
void add_number(CLI::App& command, const command_number& option, int* value);
void add_number(CLI::App& command, const command_number& option, int64_t* value);

// The paragraphs of the command's help after its examples, one a line.
void set_footer(CLI::App& command, const std::string& footer);

#endif
