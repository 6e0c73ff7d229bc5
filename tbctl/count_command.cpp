#include "count_command.h"

#include <chrono>
#include <memory>
#include <thread>

#include "command_options.h"
#include "command_table.h"
#include "os_clock.h"
#include "plugin_texts.h"
#include "text_printable.h"
#include "system_display.h"

namespace {

// The record is in the log before the reply leaves; this only covers a log
// that reaches the disk late.
constexpr auto LOG_POLL_PERIOD = std::chrono::milliseconds(20);

std::vector<std::string> buckets() { return {"0", "1"}; }

const char* outcome_name(const count_lookup& lookup) {
    if (lookup.search == log_search::unreadable) return "log_unreadable";
    if (lookup.search == log_search::refused) return "log_refused";
    if (lookup.search == log_search::not_yet) return "not_found";
    switch (lookup.record.kind) {
    case count_kind::count: return "count";
    case count_kind::no_count: return "no_count";
    case count_kind::type_error: return "type_error";
    }
    return "not_found";
}

// Looks for the record that the request wrote, until it appears or the
// time runs out.
count_lookup find_count_record(log_follow* follow, int timeout_ms) {
    count_lookup lookup;
    lookup.log_path = shown_path(follow->tail.path);
    const steady_deadline deadline = deadline_after_ms(timeout_ms);
    for (;;) {
        lookup.search = log_follow_find_count(follow, &lookup.record);
        lookup.problem = follow->tail.problem;
        if (lookup.search != log_search::not_yet || deadline_passed(deadline)) return lookup;
        std::this_thread::sleep_for(LOG_POLL_PERIOD);
    }
}

command_run define(CLI::App& command) {
    auto bucket = std::make_shared<std::string>();
    add_argument(command, {"bucket", "BUCKET", "The bucket type, 0 or 1", true, buckets()}, bucket.get());
    return [bucket](const command_call& call) { return count_request_run(call.options, bucket.get()); };
}

}  // namespace

const tbctl_command COUNT_COMMAND{
    .name = "count",
    .summary = "Sends command 2: the module writes the bucket's count to its log; prints the reply and that record",
    .define = define,
    .global_options = {"--json", "--root", "--socket", "--timeout"},
    .examples = {{"tbctl count 1", "the reply, then bucket 1's count as the module logged it"},
                 {"tbctl --json count 0", "the same for bucket 0, as one JSON line"}},
    .argument_words = buckets,
};

command_output report_count(const report_context& context, const std::string& payload,
                            const reply_answer& answer, const count_lookup& lookup) {
    if (answer.is_error) return report_refused(context, answer);
    command_output output;
    output.status = reply_exit_status(answer);
    if (context.json) {
        json value = reply_json(answer);
        value["payload"] = payload;
        value["outcome"] = outcome_name(lookup);
        // The bucket as the plug-in read the payload: named by the record
        // when it refused the type, else by a payload that is plainly one.
        int bucket = 0;
        const bool refused_type = lookup.search == log_search::found && lookup.record.kind == count_kind::type_error;
        if (refused_type) value["bucket"] = lookup.record.value;
        else if (count_payload_bucket(payload, &bucket)) value["bucket"] = bucket;
        if (lookup.search == log_search::found && lookup.record.kind == count_kind::count)
            value["tokens"] = lookup.record.value;
        output.out = json_line(value);
    } else {
        output.out = reply_line(answer);
        if (lookup.search == log_search::found) output.out += count_record_text(payload, lookup.record) + "\n";
    }
    // The count goes to the log alone: say why there is none to show.
    if (lookup.search == log_search::refused) {
        // What another user may have written is not the module's word.
        output.status = EXIT_NO_ANSWER;
        output.err = "tbctl: refusing the module's log " + lookup.log_path + ": " + printable_text(lookup.problem) +
                     ": tbctl does not believe what it holds (see --root)\n";
    } else if (lookup.search == log_search::unreadable) {
        output.err = "tbctl: cannot read the module's log " + lookup.log_path +
                     ": the count is written there only (see --root)\n";
    } else if (lookup.search == log_search::not_yet) {
        output.err = "tbctl: the request's record did not appear in " + lookup.log_path + " in time: see the log\n";
    }
    return output;
}

int count_request_run(const tbctl_options& options, const std::string* payload) {
    agent_request request;
    if (!agent_request_make(options, PLUGIN_COMMAND_LOG_TOKEN_NUM, payload, &request)) return EXIT_USAGE;
    // The count reaches only the log: note where it ends before asking.
    log_follow follow;
    log_follow_start(&follow, request.where.log_path);
    reply_answer answer;
    int status = EXIT_NO_ANSWER;
    if (!agent_request_send(request, &answer, &status)) return status;
    if (answer.is_error) return command_output_print(report_reply(request.context, answer));
    const count_lookup lookup = find_count_record(&follow, options.timeout_ms);
    log_follow_end(&follow);
    return command_output_print(report_count(request.context, payload ? *payload : std::string(), answer, lookup));
}
