#include "command_table.h"

const std::vector<const tbctl_command*>& tbctl_commands() {
    static const std::vector<const tbctl_command*> table{
        &ACK_COMMAND,   &COUNT_COMMAND,        &STATUS_COMMAND, &SEND_COMMAND,       &ALIVE_COMMAND, &WATCH_COMMAND,
        &CHECK_CONFIG_COMMAND, &REPLAY_COMMAND, &VERSION_COMMAND, &COMPLETION_COMMAND, &HELP_COMMAND,
    };
    return table;
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const tbctl_command* command : tbctl_commands()) names.push_back(command->name);
    return names;
}

const tbctl_command* command_named(const std::string& name) {
    for (const tbctl_command* command : tbctl_commands()) {
        if (name == command->name) return command;
    }
    return nullptr;
}

const std::vector<command_example> TBCTL_EXAMPLES{
    {"tbctl status", "both buckets as a table"},
    {"tbctl help watch", "what watch shows, its options and examples"},
};
