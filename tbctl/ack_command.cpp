// tbctl ack: command 1, which the plug-in's handler answers 0 recv_succ.
#include "agent_reply.h"
#include "command_table.h"
#include "plugin_texts.h"

namespace {

int run(const command_call& call) { return reply_request_run(call.options, PLUGIN_COMMAND_ACK, nullptr); }

}  // namespace

const tbctl_command ACK_COMMAND{
    .name = "ack",
    .summary = "Sends command 1 and prints the reply (0 recv_succ)",
    .define = [](CLI::App&) { return command_run(run); },
    .global_options = {"--json", "--root", "--socket", "--timeout"},
    .examples = {{"tbctl ack", "reply 0: recv_succ, when the plug-in's handler answers"},
                 {"tbctl --root /opt/agent/bin ack", "the same, of the agent installed there"}},
};
