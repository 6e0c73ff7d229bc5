// tbctl: talks to a running agent's "tk_hdl" handler through the agent's
// local IPC endpoint. One verb per action; --json for scripts; the exit
// status tells a script what happened (report.h). The command line is
// defined in command_line.cpp.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "agent_location.h"
#include "command_help.h"
#include "command_line.h"
#include "completion.h"
#include "count_record.h"
#include "liveness_check.h"
#include "option_check.h"
#include "os_clock.h"
#include "path_display.h"
#include "plugin_texts.h"
#include "replay_command.h"
#include "report.h"
#include "settings_check.h"
#include "settings_report.h"
#include "status_exchange.h"
#include "text_integer.h"
#include "watch_loop.h"
#include "wire_client.h"
#include "wire_request.h"

namespace {

// The record is in the log before the reply leaves; this only covers a log
// that reaches the disk late.
constexpr auto LOG_POLL_PERIOD = std::chrono::milliseconds(20);

int emit(const command_output& output) {
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    return output.status;
}

int print(const std::string& text, int status) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return status;
}

// Where the agent was looked for, for the reports that say none answered.
report_context context_of(const agent_location& where, const tbctl_options& opts) {
    std::error_code error;
    report_context context;
    context.address = where.address;
    context.address_origin = where.address_origin;
    context.root = shown_path(where.root);
    context.root_exists = std::filesystem::is_directory(where.root, error);
    context.timeout_ms = opts.timeout_ms;
    context.json = opts.json;
    return context;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "tbctl: %s (see tbctl --help)\n", message.c_str());
    return EXIT_USAGE;
}

// Looks for the record that the command-2 request wrote, until it appears or
// the time runs out.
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

agent_location located(const tbctl_options& opts) {
    return agent_locate(agent_hints_of_process(opts.root, opts.socket));
}

int run_request(const tbctl_options& opts, int32_t command, const std::string* payload) {
    const agent_location where = located(opts);
    const report_context context = context_of(where, opts);
    std::string line;
    if (!control_request_line(PLUGIN_HANDLER_NAME, command, payload, &line)) {
        return usage_error("the payload must be one line of at most a few thousand bytes");
    }
    // The count reaches only the log: note where it ends before asking.
    log_follow follow;
    if (command == PLUGIN_COMMAND_LOG_TOKEN_NUM) log_follow_start(&follow, where.log_path);

    reply_answer answer;
    std::string detail;
    const control_outcome outcome = control_exchange(where.address, line, opts.timeout_ms, &answer, &detail);
    if (outcome != control_outcome::answered) return emit(report_failure(context, outcome, detail));
    if (command != PLUGIN_COMMAND_LOG_TOKEN_NUM || answer.is_error) return emit(report_reply(context, answer));
    const count_lookup lookup = find_count_record(&follow, opts.timeout_ms);
    log_follow_end(&follow);
    return emit(report_count(context, payload ? *payload : std::string(), answer, lookup));
}

int run_status(const tbctl_options& opts) {
    const agent_location where = located(opts);
    const report_context context = context_of(where, opts);
    reply_answer answer;
    std::string detail;
    const control_outcome outcome = status_exchange(where.address, opts.timeout_ms, &answer, &detail);
    if (outcome != control_outcome::answered) return emit(report_failure(context, outcome, detail));
    return emit(report_status(context, answer));
}

int run_alive(const tbctl_options& opts) {
    liveness_outcome outcome = liveness_check(located(opts).root, liveness_check_now_ms());
    outcome.root = shown_path(outcome.root);
    outcome.path = shown_path(outcome.path);
    return emit(report_alive(outcome, opts.json));
}

int run_check_config(const tbctl_options& opts) {
    const settings_judgement judgement = settings_check({located(opts).root, opts.settings_file});
    return emit(report_settings(judgement, opts.json, opts.strict));
}

int run_watch(const tbctl_options& opts) {
    const agent_location where = located(opts);
    watch_settings settings;
    settings.context = context_of(where, opts);
    settings.interval_ms = opts.watch_interval_ms;
    settings.samples = opts.watch_samples;
    for (int type = 0; type < BUCKET_TYPES; ++type) {
        settings.take[type] = opts.watch_take_of[type] > 0 ? opts.watch_take_of[type] : opts.watch_take;
    }
    return watch_command(settings, where.root);
}

int run_complete(const CLI::App& app, const std::vector<std::string>& arguments) {
    std::vector<std::string> before;
    std::string current;
    if (!completion_request(arguments, &before, &current)) return EXIT_USAGE;
    return print(completion_reply_text(complete_words(app, before, current)), 0);
}

int run_help(const CLI::App& app, const std::string& command) {
    return print(help_text(help_document_of(app, command)), 0);
}

}  // namespace

int main(int argc, char** argv) {
    tbctl_options opts;
    CLI::App app{"", "tbctl"};
    command_line_define(&app, &opts);

    std::vector<std::string> words(argv + 1, argv + argc);
    // A bare tbctl asks what there is to do.
    if (words.empty()) {
        run_help(app, "");
        return EXIT_USAGE;
    }
    // The completion scripts' question, never one a person types.
    if (words[0] == COMPLETE_COMMAND) return run_complete(app, {words.begin() + 1, words.end()});

    const option_check check = check_options(app, words);
    if (check.help) return run_help(app, check.command);
    if (!check.problem.empty()) {
        std::fprintf(stderr, "tbctl: %s\n", check.problem.c_str());
        return EXIT_USAGE;
    }
    std::vector<const char*> parsed{argv[0]};
    for (const std::string& word : check.words) parsed.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(parsed.size()), parsed.data());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : EXIT_USAGE;
    }

    const auto given = [&app](const char* command) { return app.got_subcommand(command); };
    if (given("help")) return run_help(app, opts.help_topic);
    if (given("ack")) return run_request(opts, PLUGIN_COMMAND_ACK, nullptr);
    if (given("count")) return run_request(opts, PLUGIN_COMMAND_LOG_TOKEN_NUM, &opts.count_bucket);
    if (given("status")) return run_status(opts);
    if (given("alive")) return run_alive(opts);
    if (given("version")) return emit(report_version(opts.json));
    if (given("watch")) return run_watch(opts);
    if (given("check-config")) return run_check_config(opts);
    if (given("replay")) return replay_command_run(opts.replay, opts.root, opts.json);
    if (given("completion")) return print(completion_script(opts.completion_shell), 0);
    if (given("send")) {
        int32_t command = 0;
        if (!whole_int32(opts.send_command, &command)) {
            return usage_error("the command number must be a 32-bit decimal integer, not \"" + opts.send_command + "\"");
        }
        const bool with_payload = app.get_subcommand("send")->get_option("payload")->count() > 0;
        return run_request(opts, command, with_payload ? &opts.send_payload : nullptr);
    }
    return usage_error("no command given");
}
