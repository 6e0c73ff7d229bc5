#include "command_line.h"

#include <cctype>
#include <map>

#include "report.h"
#include "watch_loop.h"
#include "watch_view.h"

namespace {

constexpr int LARGEST_TAKE = 2147483647;

std::string number_text(int64_t value) { return std::to_string(value); }

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// What a watch left running at the default interval does to the module's
// log, from the figures the screen shows.
std::string watch_log_note() {
    const int64_t records = watch_log_records_per_hour(WATCH_DEFAULT_INTERVAL_MS);
    const int64_t bytes = watch_log_bytes_per_hour(WATCH_DEFAULT_INTERVAL_MS);
    const double mb_a_day = static_cast<double>(bytes) * 24 / 1e6;
    // The dev host's log: files of 10 MiB, three kept beside the one written.
    const double days_to_fill = 4.0 * (10 << 20) / (static_cast<double>(bytes) * 24);
    return "Each sample is one run-status request, and so one record of about " +
           number_text(bytes / records) + " bytes in the module's log: at the default " +
           number_text(WATCH_DEFAULT_INTERVAL_MS) + " ms, " + number_text(records) + " records an hour, about " +
           one_decimal(mb_a_day) + " MB a day, which in a log of 10 MiB files with three kept pushes the plug-in's "
           "start-up records out in about " + one_decimal(days_to_fill) +
           " days. The screen shows what the watch adds at its --interval; give a watch left running a longer one.";
}

// CLI11's messages in tbctl's form: lower case, "--timeout: Value 0 not in
// range" as "--timeout: value 0 not in range".
std::string lowered_first(std::string text) {
    const auto lower = [&text](size_t at) {
        if (at < text.size()) text[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
    };
    lower(0);
    const size_t colon = text.find(": ");
    if (colon != std::string::npos) lower(colon + 2);
    return text;
}

const std::map<std::string, command_doc>& docs() {
    static const std::map<std::string, command_doc> table = {
        {"",
         {{"--json", "--root", "--socket", "--timeout"},
          {{"tbctl status", "both buckets as a table"},
           {"tbctl help watch", "what watch shows, its options and examples"}}}},
        {"ack",
         {{"--json", "--root", "--socket", "--timeout"},
          {{"tbctl ack", "reply 0: recv_succ, when the plug-in's handler answers"},
           {"tbctl --root /opt/agent/bin ack", "the same, of the agent installed there"}}}},
        {"count",
         {{"--json", "--root", "--socket", "--timeout"},
          {{"tbctl count 1", "the reply, then bucket 1's count as the module logged it"},
           {"tbctl --json count 0", "the same for bucket 0, as one JSON line"}}}},
        {"status",
         {{"--json", "--root", "--socket", "--timeout"},
          {{"tbctl status", "tokens, capacity and refill of both buckets"},
           {"tbctl status --json", "the same as one JSON line"}}}},
        {"send",
         {{"--json", "--root", "--socket", "--timeout"},
          {{"tbctl send 3", "any other command: reply 1: error cmd"},
           {"tbctl send 2 ' 1'", "command 2 with the payload \" 1\", read as bucket 1"}}}},
        {"alive",
         {{"--json", "--root"},
          {{"tbctl alive", "each registered module, alive or not; exit 1 when one is not"},
           {"tbctl --root /opt/agent/bin alive --json", "the registry of the agent installed there, as JSON"}}}},
        {"watch",
         {{"--json", "--root", "--socket", "--timeout"},
          {{"tbctl watch --take1 3000", "both buckets live; bucket 1 is short while it holds fewer than 3000"},
           {"tbctl watch --interval 1000 --samples 60 --json", "a minute of samples, one JSON line each"}}}},
        {"check-config",
         {{"--json", "--root"},
          {{"tbctl check-config", "the agent's own settings file, key by key, and what it hides"},
           {"tbctl check-config --strict staged.ini", "in a deploy script: exit 1 on any warning too"}}}},
        {"replay",
         {{"--json", "--root"},
          {{"tbctl replay takes.csv --settings cap_log_conf.ini", "what those settings grant and refuse of the trace"},
           {"tbctl replay takes.csv.gz --suggest --plot takes.svg", "the least settings that refuse nothing, and a plot"}}}},
        {"version", {{"--json"}, {{"tbctl version", "tbctl and its version"}, {"tbctl version --json", "the same as JSON"}}}},
        {"help", {{}, {{"tbctl help count", "what count does, its options and examples"}}}},
        {"completion",
         {{},
          {{"source <(tbctl completion bash)", "completion in this bash (zsh: the same with zsh)"},
           {"tbctl completion powershell | Out-String | Invoke-Expression", "in this PowerShell"}}}},
    };
    return table;
}

}  // namespace

const std::vector<std::string>& completion_shells() {
    static const std::vector<std::string> shells{"bash", "zsh", "powershell"};
    return shells;
}

command_doc command_doc_of(const std::string& command) {
    const auto found = docs().find(command);
    return found == docs().end() ? command_doc{} : found->second;
}

std::vector<std::string> command_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    return names;
}

void command_line_define(CLI::App* app, tbctl_options* opts) {
    app->description(
        "Talks to a running agent's token-bucket plug-in (its IPC handler \"tk_hdl\"), and reads the agent's "
        "liveness registry and settings file. check-config and replay work offline, alive reads the agent's "
        "registry, and the other commands talk to the agent's endpoint.");
    // Each command takes this footer as its own, unless it has one.
    const std::string exit_statuses =
        "Exit status, the same for the same outcome in every command: 0 success; 1 a negative answer (a reply "
        "code other than 0, a module that is not alive, settings that give way to the built-in ones or, with "
        "--strict, a warning); 2 wrong usage; 3 no agent found or answering, another user serving the endpoint, an "
        "answer tbctl cannot read, or the time ran out.";
    app->footer(exit_statuses);
    app->require_subcommand(1);
    app->fallthrough();
    app->failure_message([](const CLI::App*, const CLI::Error& e) {
        return "tbctl: " + lowered_first(e.what()) + " (see tbctl --help)\n";
    });
    app->add_option("--root", opts->root,
                    "The agent's root, the folder \"@\" stands for (its bin/); default: ZEM_AGENT_ROOT, else "
                    "tbctl's own folder")
        ->type_name("DIR");
    app->add_option("--socket", opts->socket,
                    "The endpoint's address (a socket path, or a pipe name on Windows), in place of the one derived "
                    "from the root")
        ->type_name("ADDRESS");
    app->add_option("--timeout", opts->timeout_ms,
                    "How long to wait for the agent, in ms (1 to " + number_text(TBCTL_MAX_TIMEOUT_MS) +
                        ", default " + number_text(TBCTL_DEFAULT_TIMEOUT_MS) + ")")
        ->type_name("MS")
        ->check(CLI::Range(1, TBCTL_MAX_TIMEOUT_MS))
        ->default_val(TBCTL_DEFAULT_TIMEOUT_MS);
    app->add_flag("--json", opts->json, "Print the result as JSON (each command's fields: JSON.md)");
    app->set_version_flag("--version,-V", std::string("tbctl ") + tbctl_version(), "Print tbctl's version and exit");
    app->set_help_flag("-h,--help", "Print this help and exit");

    app->add_subcommand("ack", "Sends command 1 and prints the reply (0 recv_succ)");
    CLI::App* count = app->add_subcommand(
        "count", "Sends command 2: the module writes the bucket's count to its log; prints the reply and that "
                 "record");
    count->add_option("bucket", opts->count_bucket, "The bucket type, 0 or 1")
        ->type_name("BUCKET")
        ->required()
        ->check(CLI::IsMember({"0", "1"}));
    app->add_subcommand("status", "Prints both buckets' run status as a table");
    CLI::App* send = app->add_subcommand("send", "Sends any command number, with a payload if given");
    send->add_option("command", opts->send_command, "The command number (a 32-bit decimal integer)")
        ->type_name("CMD")
        ->required();
    send->add_option("payload", opts->send_payload, "The payload text")->type_name("PAYLOAD");
    app->add_subcommand(
        "alive", "Reads the agent's liveness registry: exit 0 when every module's process runs and it beat within "
                 "its budget, 1 when one is silent, gone or badly stamped, or none is registered, 3 when the root "
                 "has no registry");

    CLI::App* watch = app->add_subcommand(
        "watch", "Shows both buckets and the module's liveness live: redrawn in place on a terminal, one JSON line "
                 "per sample on a pipe or with --json; Ctrl-C ends it");
    watch->footer(
        "Each bucket: its count now, its lowest and highest over the last second, the take, and over the last "
        "second and the last minute how much of the time it was short: the share of the samples in which it held "
        "fewer tokens than the take, which is the share of the time a take of that size would have been refused. "
        "A bucket short now is marked \"short\". The figures say how many samples they hold.\n"
        "watch sees counts, not refusals: what the modules were refused is known only where they take; tbctl "
        "replay counts it exactly, on recorded traffic.\n"
        "Each sample falls at a random point of its interval, so that every phase of the one-second refill is "
        "sampled alike, whatever the interval, and two watches agree. When another process answers as the agent "
        "(its module registered by another pid, or anew under the same one), the figures begin afresh, and the screen says so. An agent that "
        "stops answering is shown as gone and asked again at each interval. The screen fits the terminal, and "
        "is drawn again when the terminal changes size.\n" +
        watch_log_note() +
        "\nExit status 0 at its end (Ctrl-C, --samples, a reader that has gone), 3 when another user serves the "
        "endpoint.");
    watch->add_option("--interval", opts->watch_interval_ms,
                      "The mean time between samples, in ms (" + number_text(WATCH_MIN_INTERVAL_MS) + " to " +
                          number_text(WATCH_MAX_INTERVAL_MS) + ", default " + number_text(WATCH_DEFAULT_INTERVAL_MS) +
                          "). Each sample is one record in the module's log")
        ->type_name("MS")
        ->check(CLI::Range(WATCH_MIN_INTERVAL_MS, WATCH_MAX_INTERVAL_MS))
        ->default_val(WATCH_DEFAULT_INTERVAL_MS);
    watch->add_option("--samples", opts->watch_samples, "Stop after this many samples, with status 0")
        ->type_name("N")
        ->check(CLI::Range(int64_t{1}, INT64_MAX));
    watch->add_option("--take", opts->watch_take,
                      "The take that matters, for both buckets: a bucket is short while it holds fewer tokens "
                      "(1 to " + number_text(LARGEST_TAKE) + ", default 1: at zero)")
        ->type_name("N")
        ->check(CLI::Range(1, LARGEST_TAKE))
        ->default_val(1);
    for (int type = 0; type < 2; ++type) {
        const std::string name = "--take" + std::to_string(type);
        watch->add_option(name, opts->watch_take_of[type],
                          "The take that matters for bucket " + std::to_string(type) + ", in place of --take")
            ->type_name("N")
            ->check(CLI::Range(1, LARGEST_TAKE));
    }

    CLI::App* check_config = app->add_subcommand(
        "check-config", "Tells key by key what the plug-in will make of a settings file (by default the agent's "
                        "@/../config/cap_log_conf.ini) when it starts, and warns of what the file hides: exit 0 when "
                        "it will use the file's settings, 1 when its built-in ones");
    check_config->footer(
        "The plug-in's own settings stage reads the file, and its reading is the verdict. The warnings, each with "
        "the file and line, tell what it will take otherwise than the writer may have meant: a value with text "
        "after its number (100k reads as 100), a key given twice, a key or section it never reads (with the "
        "nearest it does), keys outside any section, lines it skips, a file in UTF-16. They change the exit "
        "status only with --strict.\nExit status 0 when the plug-in will use the file's settings, 1 when its "
        "built-in ones or, with --strict, when there is a warning; 3 never: the file is read, not the agent.");
    check_config->add_option("file", opts->settings_file, "The settings file to check in place of the agent's")
        ->type_name("FILE");
    check_config->add_flag("--strict", opts->strict, "Exit 1 on any warning too, as a deploy script would want");

    opts->replay = replay_command_add(*app);

    app->add_subcommand("version", "Prints tbctl's version (also --version)");
    CLI::App* completion = app->add_subcommand(
        "completion", "Prints the script that completes tbctl's commands and options in SHELL (bash, zsh, "
                      "powershell)");
    completion->add_option("shell", opts->completion_shell, "bash, zsh or powershell")
        ->type_name("SHELL")
        ->required()
        ->check(CLI::IsMember(completion_shells()));
    CLI::App* help = app->add_subcommand("help", "Tells what a command does, its options and examples");
    std::vector<std::string> commands = command_names(*app);
    help->add_option("command", opts->help_topic, "The command to tell of")
        ->type_name("COMMAND")
        ->check(CLI::IsMember(commands));
    app->footer(exit_statuses +
                "\ntbctl help COMMAND (or tbctl COMMAND --help) tells of one command, its options and examples.");
}
