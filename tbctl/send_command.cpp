// tbctl send: any command number, with a payload if given; command 2 is
// count's request, and its record is sought in the log as count seeks it.
#include <memory>

#include "agent_reply.h"
#include "command_options.h"
#include "command_table.h"
#include "count_command.h"
#include "plugin_texts.h"
#include "text_integer.h"

namespace {

struct send_options {
    std::string command;
    std::string payload;
    const CLI::App* command_line = nullptr;  // where the payload was given, if it was
};

int run(const send_options& given, const tbctl_options& options) {
    int32_t command = 0;
    if (!whole_int32(given.command, &command)) {
        return usage_error("the command number must be a 32-bit decimal integer, not \"" + given.command + "\"");
    }
    const std::string* payload = argument_given(*given.command_line, "payload") ? &given.payload : nullptr;
    if (command == PLUGIN_COMMAND_LOG_TOKEN_NUM) return count_request_run(options, payload);
    return reply_request_run(options, command, payload);
}

command_run define(CLI::App& command) {
    auto given = std::make_shared<send_options>();
    add_argument(command, {"command", "CMD", "The command number (a 32-bit decimal integer)", true}, &given->command);
    add_argument(command, {"payload", "PAYLOAD", "The payload text"}, &given->payload);
    given->command_line = &command;
    return [given](const command_call& call) { return run(*given, call.options); };
}

}  // namespace

const tbctl_command SEND_COMMAND{
    .name = "send",
    .summary = "Sends any command number, with a payload if given",
    .define = define,
    .global_options = {"--json", "--root", "--socket", "--timeout"},
    .examples = {{"tbctl send 3", "any other command: reply 1: error cmd"},
                 {"tbctl send 2 ' 1'", "command 2 with the payload \" 1\", read as bucket 1"}},
};
