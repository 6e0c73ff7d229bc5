// tbctl: talks to a running agent's "tk_hdl" handler through the agent's
// local IPC endpoint. One verb per action; --json for scripts; the exit
// status tells a script what happened (report.h).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "agent_location.h"
#include "command_word.h"
#include "control_client.h"
#include "control_request.h"
#include "count_record.h"
#include "deadline.h"
#include "liveness_check.h"
#include "plugin_texts.h"
#include "printable_text.h"
#include "report.h"
#include "settings_check.h"
#include "settings_report.h"
#include "status_exchange.h"
#include "strict_integer.h"
#include "watch_loop.h"

namespace {

constexpr int DEFAULT_TIMEOUT_MS = 3000;
constexpr int MAX_TIMEOUT_MS = 3600 * 1000;
// The record is in the log before the reply leaves; this only covers a log
// that reaches the disk late.
constexpr auto LOG_POLL_PERIOD = std::chrono::milliseconds(20);

struct options {
    std::string root;
    std::string socket;
    int timeout_ms = DEFAULT_TIMEOUT_MS;
    bool json = false;
    std::string count_bucket;
    std::string send_command;
    std::string send_payload;
    std::string help_topic;
    int watch_interval_ms = WATCH_DEFAULT_INTERVAL_MS;
    int64_t watch_samples = 0;
    std::string settings_file;
};

int emit(const command_output& output) {
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    return output.status;
}

// Where the agent was looked for, for the reports that say none answered.
report_context context_of(const agent_location& where, const options& opts) {
    std::error_code error;
    report_context context;
    context.address = where.address;
    context.address_origin = where.address_origin;
    context.root = where.root;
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
    lookup.log_path = follow->tail.path;
    const steady_deadline deadline = deadline_after_ms(timeout_ms);
    for (;;) {
        lookup.search = log_follow_find_count(follow, &lookup.record);
        lookup.problem = follow->tail.problem;
        if (lookup.search != log_search::not_yet || deadline_passed(deadline)) return lookup;
        std::this_thread::sleep_for(LOG_POLL_PERIOD);
    }
}

int run_request(const options& opts, int32_t command, const std::string* payload) {
    const agent_location where = agent_locate(agent_hints_of_process(opts.root, opts.socket));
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

int run_status(const options& opts) {
    const agent_location where = agent_locate(agent_hints_of_process(opts.root, opts.socket));
    const report_context context = context_of(where, opts);
    reply_answer answer;
    std::string detail;
    const control_outcome outcome = status_exchange(where.address, opts.timeout_ms, &answer, &detail);
    if (outcome != control_outcome::answered) return emit(report_failure(context, outcome, detail));
    return emit(report_status(context, answer));
}

int run_alive(const options& opts) {
    const agent_location where = agent_locate(agent_hints_of_process(opts.root, opts.socket));
    return emit(report_alive(liveness_check(where.root, liveness_check_now_ms()), opts.json));
}

int run_check_config(const options& opts) {
    const agent_location where = agent_locate(agent_hints_of_process(opts.root, opts.socket));
    return emit(report_settings(settings_check({where.root, opts.settings_file}), opts.json));
}

std::vector<std::string> command_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    return names;
}

std::string general_help(const CLI::App& app) {
    return app.get_formatter()->make_help(&app, "tbctl", CLI::AppFormatMode::Normal);
}

int run_watch(const options& opts) {
    const agent_location where = agent_locate(agent_hints_of_process(opts.root, opts.socket));
    watch_settings settings;
    settings.context = context_of(where, opts);
    settings.interval_ms = opts.watch_interval_ms;
    settings.samples = opts.watch_samples;
    return watch_command(settings, where.root);
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    CLI::App app{"Talks to a running agent's token-bucket plug-in (its IPC handler \"tk_hdl\"), and reads\n"
                 "the agent's liveness registry and settings file.\n"
                 "Exit status, the same for the same outcome in every command: 0 success; 1 a negative\n"
                 "answer (a reply code other than 0, a module that is not alive, settings that give way\n"
                 "to the built-in ones); 2 wrong usage; 3 no agent found or answering, another user\n"
                 "serving the endpoint, an answer tbctl cannot read, or the time ran out.",
                 "tbctl"};
    app.require_subcommand(1);
    app.fallthrough();
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "tbctl: " + std::string(e.what()) + " (see tbctl --help)\n";
    });
    app.add_option("--root", opts.root,
                   "The agent's root, the folder \"@\" stands for (its bin/); default: ZEM_AGENT_ROOT, "
                   "else tbctl's own folder")
        ->type_name("DIR");
    app.add_option("--socket", opts.socket,
                   "The endpoint's address (a socket path, or a pipe name on Windows), in place of the "
                   "one derived from the root")
        ->type_name("ADDRESS");
    app.add_option("--timeout", opts.timeout_ms, "How long to wait for the agent, in ms")
        ->type_name("MS")
        ->check(CLI::Range(1, MAX_TIMEOUT_MS))
        ->default_val(DEFAULT_TIMEOUT_MS);
    app.add_flag("--json", opts.json, "Print the result as JSON (the fields of each command: JSON.md)");
    app.set_version_flag("--version,-V", std::string("tbctl ") + tbctl_version(), "Print tbctl's version and exit");

    CLI::App* ack = app.add_subcommand("ack", "Sends command 1 and prints the reply (0 recv_succ)");
    CLI::App* count = app.add_subcommand(
        "count", "Sends command 2: the module writes the bucket's count to its log; prints the reply "
                 "and that record");
    count->add_option("bucket", opts.count_bucket, "The bucket type, 0 or 1")
        ->type_name("BUCKET")
        ->required()
        ->check(CLI::IsMember({"0", "1"}));
    CLI::App* status = app.add_subcommand("status", "Prints both buckets' run status as a table");
    CLI::App* send = app.add_subcommand("send", "Sends any command number, with a payload if given");
    send->add_option("command", opts.send_command, "The command number (a 32-bit decimal integer)")
        ->type_name("CMD")
        ->required();
    CLI::Option* payload_option = send->add_option("payload", opts.send_payload, "The payload text")->type_name("PAYLOAD");
    CLI::App* alive = app.add_subcommand(
        "alive", "Reads the agent's liveness registry: exit 0 when every module's process runs and it beat "
                 "within its budget, 1 when one is silent, gone or badly stamped, or none is registered, 3 when "
                 "the root has no registry");
    CLI::App* watch = app.add_subcommand(
        "watch", "Shows both buckets and the module's liveness live: redrawn in place on a terminal, one JSON "
                 "line per sample on a pipe or with --json; Ctrl-C ends it");
    watch->footer("Each bucket: its count now, its lowest and highest over the last second, and how often it stood "
                  "at zero (refusing every take) over the last second and the last minute, from the samples the "
                  "agent answered. An agent that stops answering is shown as gone and looked for again at each "
                  "interval.\nExit status 0 at its end (Ctrl-C, --samples, a reader that has gone), 3 when "
                  "another user serves the endpoint.");
    watch->add_option("--interval", opts.watch_interval_ms,
                      "Time between samples, in ms. Each sample is one run-status (print) request, and so one "
                      "record in the module's log")
        ->type_name("MS")
        ->check(CLI::Range(WATCH_MIN_INTERVAL_MS, WATCH_MAX_INTERVAL_MS))
        ->default_val(WATCH_DEFAULT_INTERVAL_MS);
    watch->add_option("--samples", opts.watch_samples, "Stop after this many samples, with status 0")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    CLI::App* check_config = app.add_subcommand(
        "check-config", "Tells key by key what the plug-in will make of a settings file (by default the agent's "
                        "@/../config/cap_log_conf.ini) when it starts: exit 0 when it will use the file's settings, "
                        "1 when its built-in ones");
    check_config->add_option("file", opts.settings_file, "The settings file to check in place of the agent's")
        ->type_name("FILE");
    CLI::App* version = app.add_subcommand("version", "Prints tbctl's version (also --version)");
    CLI::App* help = app.add_subcommand("help", "Tells what a command does: tbctl help COMMAND");
    const std::vector<std::string> commands = command_names(app);
    help->add_option("command", opts.help_topic, "The command to tell of")->check(CLI::IsMember(commands));

    // A bare tbctl asks what there is to do; a word that is no command is
    // most often a slip of the keyboard.
    if (argc < 2) {
        const std::string text = general_help(app);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return EXIT_USAGE;
    }
    const std::string word = command_word(argc, argv, {"--root", "--socket", "--timeout"});
    if (!word.empty() && std::find(commands.begin(), commands.end(), word) == commands.end()) {
        const std::string nearest = nearest_command(word, commands);
        const std::string printable = printable_text(word);
        if (nearest.empty()) return usage_error("unknown command \"" + printable + "\"");
        std::fprintf(stderr, "tbctl: unknown command \"%s\"; did you mean \"%s\"?\n",
                     printable.c_str(), nearest.c_str());
        return EXIT_USAGE;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : EXIT_USAGE;
    }

    if (help->parsed()) {
        // app.help() would show the help of the subcommand chosen, "help" itself.
        const std::string text =
            opts.help_topic.empty() ? general_help(app) : app.get_subcommand(opts.help_topic)->help("tbctl");
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (ack->parsed()) return run_request(opts, PLUGIN_COMMAND_ACK, nullptr);
    if (count->parsed()) return run_request(opts, PLUGIN_COMMAND_LOG_TOKEN_NUM, &opts.count_bucket);
    if (status->parsed()) return run_status(opts);
    if (alive->parsed()) return run_alive(opts);
    if (version->parsed()) return emit(report_version(opts.json));
    if (watch->parsed()) return run_watch(opts);
    if (check_config->parsed()) return run_check_config(opts);
    if (send->parsed()) {
        int32_t command = 0;
        if (!whole_int32(opts.send_command, &command)) {
            return usage_error("the command number must be a 32-bit decimal integer, not \"" + opts.send_command + "\"");
        }
        return run_request(opts, command, payload_option->count() > 0 ? &opts.send_payload : nullptr);
    }
    return usage_error("no command given");
}
