#include "report.h"

#include <vector>

#include "bucket_status.h"
#include "json_output.h"
#include "start_hint.h"
#include "text_printable.h"
#include "wire_request.h"

namespace {

// The reply's code is not passed on as the exit status: codes 1 and 200 both give EXIT_REPLY_CODE,
// and the number itself is in the output.
int status_of(const reply_answer& answer) { return answer.code == 0 ? EXIT_REPLY_OK : EXIT_REPLY_CODE; }

// The text goes through printable_text, so a line end inside it shows as "\n" and the reply stays
// on one line.
std::string reply_line(const reply_answer& answer) {
    return "reply " + std::to_string(answer.code) + ": " + printable_text(answer.text) + "\n";
}

json reply_json(const reply_answer& answer) {
    json value = json_object();
    // The text is stored as received, without printable_text, since json_line does the escaping;
    // doing both would double the backslashes.
    value["code"] = answer.code;
    value["text"] = answer.text;
    return value;
}

command_output no_answer(std::string message) {
    command_output output;
    output.status = EXIT_NO_ANSWER;
    output.err = "tbctl: " + message + "\n";
    return output;
}

// The endpoint answered for itself: the request reached no handler.
command_output refused(const report_context& context, const reply_answer& answer) {
    const std::string& reason = answer.text;
    const char* advice = reason.rfind("no handler ", 0) == 0 ? "is the plug-in loaded and started? (see its log)"
                         : reason == IPC_BUSY_TEXT || reason == IPC_NO_THREAD_TEXT ? "try again in a moment"
                                                            : "see the agent's output";
    return no_answer("the agent at " + context.address + " refused the request: " + printable_text(reason) + ": " +
                     advice);
}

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

}  // namespace

// report_alive uses this wording too, so a missing agent and a missing registry describe the root
// alike. The caller adds the brackets.
std::string report_root_tried(const std::string& root, bool root_exists) {
    return "agent root " + root + (root_exists ? ", which exists" : ", which does not exist");
}

// `detail` is worked into the message for unreachable, untrusted, closed and malformed; the other
// outcomes ignore it. Whatever the outcome, the status is EXIT_NO_ANSWER.
command_output report_failure(const report_context& context, control_outcome outcome,
                              const std::string& detail) {
    const std::string& at = context.address;
    switch (outcome) {
    case control_outcome::no_agent:
        return no_answer("no agent answers at " + at + " (" + context.address_origin + "; " +
                         report_root_tried(context.root, context.root_exists) + "): " + agent_start_hint());
    case control_outcome::unreachable:
        return no_answer("cannot connect to the agent at " + at + ": " + detail +
                         " (does it run as your user? see --root and --socket)");
    case control_outcome::untrusted:
        return no_answer("the endpoint at " + at + " is served by " + detail +
                         ": tbctl does not believe its answers (is another user's program at that address? "
                         "see --root and --socket)");
    case control_outcome::timed_out:
        return no_answer("the agent at " + at + " did not answer within " + std::to_string(context.timeout_ms) +
                         " ms: try again, or give it a longer --timeout");
    case control_outcome::closed:
        return no_answer("the agent at " + at + " gave no answer (" + detail + "): see the agent's output");
    case control_outcome::malformed:
        return no_answer("the agent at " + at + " sent an answer tbctl cannot read (" + detail +
                         "): is that the agent's endpoint?");
    // Not a failure: if it is passed all the same, it gets the general message below.
    case control_outcome::answered: break;
    }
    return no_answer("no answer from the agent at " + at);
}

const char* tbctl_version() { return TBCTL_VERSION; }

command_output report_version(bool json_output) {
    command_output output;
    if (json_output) {
        // "version" already holds the number of the JSON format, so the program's own version goes
        // under "tbctl".
        json value = json_object();
        value["tbctl"] = tbctl_version();
        output.out = json_line(value);
    } else {
        output.out = std::string("tbctl ") + tbctl_version() + "\n";
    }
    return output;
}

command_output report_reply(const report_context& context, const reply_answer& answer) {
    // Tested before the code is used: `code` belongs to a REPLY and is 0 by default, which
    // status_of would turn into success for a refused request.
    if (answer.is_error) return refused(context, answer);
    command_output output;
    output.status = status_of(answer);
    output.out = context.json ? json_line(reply_json(answer)) : reply_line(answer);
    return output;
}

command_output report_count(const report_context& context, const std::string& payload,
                            const reply_answer& answer, const count_lookup& lookup) {
    if (answer.is_error) return refused(context, answer);
    command_output output;
    output.status = status_of(answer);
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

command_output report_status(const report_context& context, const reply_answer& answer) {
    if (answer.is_error) return refused(context, answer);
    std::vector<bucket_status> buckets;
    std::string problem;
    // Decoded before any output is built, so a status that cannot be read ends as no answer, even
    // though a reply with a code did arrive.
    if (!bucket_status_from_answer(answer, &buckets, &problem)) {
        return no_answer("the agent at " + context.address + " sent a status tbctl cannot read (" + problem +
                         "): is the plug-in of this tbctl's version?");
    }
    command_output output;
    output.status = status_of(answer);
    if (context.json) {
        json value = reply_json(answer);
        // Set to an array up front, so that a reply without buckets gives [] and not a missing
        // field.
        value["buckets"] = json::array();
        for (const bucket_status& b : buckets) {
            json bucket{{"bucket", b.type}, {"active", b.active}};
            // An inactive bucket has just "bucket" and "active", so its numbers cannot be taken
            // for real ones.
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
    // The reply line is left out when the table says enough: code 0 with buckets prints the table
    // alone, a non-zero code with buckets prints both, and no buckets prints the line alone.
    if (answer.code != 0 || buckets.empty()) output.out = reply_line(answer);
    if (!buckets.empty()) output.out += bucket_status_table(buckets);
    return output;
}
