#include "status_command.h"

#include <vector>

#include "bucket_status.h"
#include "command_table.h"
#include "wire_request.h"
#include "text_name.h"
#include "plugin_texts.h"

namespace {

int run(const command_call& call) {
    const agent_location where = agent_of_process(call.options);
    const report_context context = report_context_of(call.options, where);
    reply_answer answer;
    std::string detail;
    const control_outcome outcome = status_exchange(where.address, call.options.timeout_ms, &answer, &detail);
    if (outcome != control_outcome::answered) return command_output_print(report_failure(context, outcome, detail));
    return command_output_print(report_status(context, answer));
}

}  // namespace

const tbctl_command STATUS_COMMAND{
    .name = "status",
    .summary = "Prints both buckets' run status as a table",
    .define = [](CLI::App&) { return command_run(run); },
    .global_options = {"--json", "--root", "--socket", "--timeout"},
    .examples = {{"tbctl status", "tokens, capacity and refill of both buckets"},
                 {"tbctl status --json", "the same as one JSON line"}},
};

control_outcome status_exchange(const std::string& address, int timeout_ms, reply_answer* answer,
                                std::string* detail) {
    return control_exchange(address, control_status_line(PLUGIN_HANDLER_NAME), timeout_ms, answer, detail);
}

command_output report_status(const report_context& context, const reply_answer& answer) {
    if (answer.is_error) return report_refused(context, answer);
    std::vector<bucket_status> buckets;
    std::string problem;
    if (!bucket_status_from_answer(answer, &buckets, &problem)) {
        return report_no_answer("the agent at " + context.address + " sent a status tbctl cannot read (" + problem +
                                "): is the plug-in of this tbctl's version?");
    }
    command_output output;
    output.status = reply_exit_status(answer);
    if (context.json) {
        json value = reply_json(answer);
        value["buckets"] = json::array();
        for (const bucket_status& b : buckets) {
            json bucket{{"bucket", b.type}, {"active", b.active}};
            if (b.active) {
                bucket["tokens"] = b.token;
                bucket["capacity"] = b.max_token;
                bucket["refill"] = b.token_per_second;
            }
            value["buckets"].push_back(bucket);
        }
        output.out = json_line(value);
        return output;
    }
    if (answer.code != 0 || buckets.empty()) output.out = reply_line(answer);
    if (!buckets.empty()) output.out += bucket_status_table(buckets);
    return output;
}
