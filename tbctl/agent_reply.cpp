#include "agent_reply.h"

#include <filesystem>
#include <system_error>

#include "wire_request.h"
#include "text_name.h"
#include "plugin_texts.h"
#include "text_printable.h"
#include "system_display.h"

report_context report_context_of(const tbctl_options& options, const agent_location& where) {
    std::error_code error;
    report_context context;
    context.address = where.address;
    context.address_origin = where.address_origin;
    context.root = shown_path(where.root);
    context.root_exists = std::filesystem::is_directory(where.root, error);
    context.timeout_ms = options.timeout_ms;
    context.json = options.json;
    return context;
}

int reply_exit_status(const reply_answer& answer) { return answer.code == 0 ? EXIT_OK : EXIT_NEGATIVE; }

std::string reply_line(const reply_answer& answer) {
    return "reply " + std::to_string(answer.code) + ": " + printable_text(answer.text) + "\n";
}

json reply_json(const reply_answer& answer) {
    json value = json_object();
    value["code"] = answer.code;
    value["text"] = answer.text;
    return value;
}

command_output report_no_answer(const std::string& message) {
    command_output output;
    output.status = EXIT_NO_ANSWER;
    output.err = "tbctl: " + message + "\n";
    return output;
}

command_output report_refused(const report_context& context, const reply_answer& answer) {
    const std::string& reason = answer.text;
    const char* advice = reason.rfind("no handler ", 0) == 0 ? "is the plug-in loaded and started? (see its log)"
                         : reason == IPC_BUSY_TEXT || reason == IPC_NO_THREAD_TEXT ? "try again in a moment"
                                                            : "see the agent's output";
    return report_no_answer("the agent at " + context.address + " refused the request: " + printable_text(reason) +
                            ": " + advice);
}

std::string report_root_tried(const std::string& root, bool root_exists) {
    return "agent root " + root + (root_exists ? ", which exists" : ", which does not exist");
}

command_output report_failure(const report_context& context, control_outcome outcome,
                              const std::string& detail) {
    const std::string& at = context.address;
    switch (outcome) {
    case control_outcome::no_agent:
        return report_no_answer("no agent answers at " + at + " (" + context.address_origin + "; " +
                                report_root_tried(context.root, context.root_exists) + "): " + agent_start_hint());
    case control_outcome::unreachable:
        return report_no_answer("cannot connect to the agent at " + at + ": " + detail +
                                " (does it run as your user? see --root and --socket)");
    case control_outcome::untrusted:
        return report_no_answer("the endpoint at " + at + " is served by " + detail +
                                ": tbctl does not believe its answers (is another user's program at that address? "
                                "see --root and --socket)");
    case control_outcome::timed_out:
        return report_no_answer("the agent at " + at + " did not answer within " +
                                std::to_string(context.timeout_ms) + " ms: try again, or give it a longer --timeout");
    case control_outcome::closed:
        return report_no_answer("the agent at " + at + " gave no answer (" + detail + "): see the agent's output");
    case control_outcome::malformed:
        return report_no_answer("the agent at " + at + " sent an answer tbctl cannot read (" + detail +
                                "): is that the agent's endpoint?");
    case control_outcome::answered: break;
    }
    return report_no_answer("no answer from the agent at " + at);
}

command_output report_reply(const report_context& context, const reply_answer& answer) {
    if (answer.is_error) return report_refused(context, answer);
    command_output output;
    output.status = reply_exit_status(answer);
    output.out = context.json ? json_line(reply_json(answer)) : reply_line(answer);
    return output;
}

bool agent_request_make(const tbctl_options& options, int32_t command, const std::string* payload,
                        agent_request* request) {
    request->where = agent_of_process(options);
    request->context = report_context_of(options, request->where);
    if (control_request_line(PLUGIN_HANDLER_NAME, command, payload, &request->line)) return true;
    usage_error("the payload must be one line of at most a few thousand bytes");
    return false;
}

bool agent_request_send(const agent_request& request, reply_answer* answer, int* status) {
    std::string detail;
    const control_outcome outcome =
        control_exchange(request.where.address, request.line, request.context.timeout_ms, answer, &detail);
    if (outcome == control_outcome::answered) return true;
    *status = command_output_print(report_failure(request.context, outcome, detail));
    return false;
}

int reply_request_run(const tbctl_options& options, int32_t command, const std::string* payload) {
    agent_request request;
    if (!agent_request_make(options, command, payload, &request)) return EXIT_USAGE;
    reply_answer answer;
    int status = EXIT_NO_ANSWER;
    if (!agent_request_send(request, &answer, &status)) return status;
    return command_output_print(report_reply(request.context, answer));
}
