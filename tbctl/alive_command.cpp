#include "alive_command.h"

#include "agent_location.h"
#include "agent_reply.h"
#include "command_table.h"
#include "system_display.h"

namespace {

int run(const command_call& call) {
    liveness_outcome outcome = liveness_check(agent_of_process(call.options).root, liveness_check_now_ms());
    outcome.root = shown_path(outcome.root);
    outcome.path = shown_path(outcome.path);
    return command_output_print(report_alive(outcome, call.options.json));
}

}  // namespace

const tbctl_command ALIVE_COMMAND{
    .name = "alive",
    .summary = "Reads the agent's liveness registry: exit 0 when every module's process runs and it beat within its "
               "budget, 1 when one is silent, gone or badly stamped, or none is registered, 3 when the root has no "
               "registry",
    .define = [](CLI::App&) { return command_run(run); },
    .global_options = {"--json", "--root"},
    .examples = {{"tbctl alive", "each registered module, alive or not; exit 1 when one is not"},
                 {"tbctl --root /opt/agent/bin alive --json", "the registry of the agent installed there, as JSON"}},
};

command_output report_alive(const liveness_outcome& outcome, bool json_output) {
    command_output output;
    if (!outcome.readable) {
        output.status = EXIT_NO_ANSWER;
        output.err = "tbctl: cannot read the liveness registry: " + outcome.error + " (see --root)\n";
        return output;
    }
    if (!outcome.found) {
        output.status = EXIT_NO_ANSWER;
        output.err = "tbctl: no liveness registry at " + outcome.path + " (" +
                     report_root_tried(outcome.root, outcome.root_exists) + "): " + agent_start_hint() + "\n";
        return output;
    }
    bool all_alive = !outcome.modules.empty();
    for (const module_liveness& m : outcome.modules) all_alive = all_alive && m.state == liveness_state::alive;
    output.status = all_alive ? EXIT_OK : EXIT_NEGATIVE;
    if (outcome.modules.empty()) {
        output.err = "tbctl: no module is registered in " + outcome.path + ": is the agent running? (see --root)\n";
    }
    if (json_output) {
        json value = json_object();
        value["alive"] = all_alive;
        value["modules"] = json::array();
        for (const module_liveness& m : outcome.modules) value["modules"].push_back(module_liveness_json(m));
        output.out = json_line(value);
        return output;
    }
    for (const module_liveness& m : outcome.modules) output.out += module_liveness_line(m);
    return output;
}
