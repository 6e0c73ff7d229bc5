// tbctl's commands, each a unit of its own in the file named after it
// (count_command.cpp) that holds its name and what its help tells, its
// options, its run and its report, and the table of them that main, the
// help, the man page, the typo suggestion and the completion all read.
// The command line is made from it (command_line.h).
#ifndef TBCTL_COMMAND_TABLE_H
#define TBCTL_COMMAND_TABLE_H

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

constexpr int TBCTL_DEFAULT_TIMEOUT_MS = 3000;
constexpr int TBCTL_MAX_TIMEOUT_MS = 3600 * 1000;

// tbctl's own options, given before or after the command word.
struct tbctl_options {
    std::string root;    // --root
    std::string socket;  // --socket
    int timeout_ms = TBCTL_DEFAULT_TIMEOUT_MS;
    bool json = false;
};

// What a command's run is given: tbctl's own options as parsed, and the
// command line they were parsed by.
struct command_call {
    const tbctl_options& options;
    const CLI::App& app;
};

// Runs a command once the parse has set its options; the exit status
// (command_output.h).
using command_run = std::function<int(const command_call& call)>;

// One example of a command's use and what it shows.
struct command_example {
    std::string command_line;
    std::string meaning;
};

struct tbctl_command {
    const char* name;
    const char* summary;  // the help's line of it, also its man page's
    // Adds the command's own options and its footer to `command`, made with
    // its name and summary, and gives its run, which reads what the parse
    // sets them to.
    command_run (*define)(CLI::App& command);
    std::vector<std::string> global_options{};  // the ones of tbctl's own that apply to it, for its help
    std::vector<command_example> examples{};
    // What the shell may complete the command's argument to: files, or the
    // words this gives (none when null).
    bool argument_files = false;
    std::vector<std::string> (*argument_words)() = nullptr;
};

// The commands, each defined in its own unit.
extern const tbctl_command ACK_COMMAND;
extern const tbctl_command ALIVE_COMMAND;
extern const tbctl_command CHECK_CONFIG_COMMAND;
extern const tbctl_command COMPLETION_COMMAND;
extern const tbctl_command COUNT_COMMAND;
extern const tbctl_command HELP_COMMAND;
extern const tbctl_command REPLAY_COMMAND;
extern const tbctl_command SEND_COMMAND;
extern const tbctl_command STATUS_COMMAND;
extern const tbctl_command VERSION_COMMAND;
extern const tbctl_command WATCH_COMMAND;

// The commands in the order of the help.
const std::vector<const tbctl_command*>& tbctl_commands();
std::vector<std::string> command_names();
// The command of that name; null for none.
const tbctl_command* command_named(const std::string& name);

// The examples of tbctl's own help.
extern const std::vector<command_example> TBCTL_EXAMPLES;

#endif
