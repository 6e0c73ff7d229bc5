#include "command_line.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "command_output.h"
#include "completion_command.h"
#include "help_command.h"
#include "option_check.h"
#include "tbctl_main.h"
#include "version_command.h"

namespace {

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

}  // namespace

void command_line_define(command_line* line) {
    CLI::App* const app = &line->app;
    tbctl_options* const opts = &line->options;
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
                    "How long to wait for the agent, in ms (1 to " + std::to_string(TBCTL_MAX_TIMEOUT_MS) +
                        ", default " + std::to_string(TBCTL_DEFAULT_TIMEOUT_MS) + ")")
        ->type_name("MS")
        ->check(CLI::Range(1, TBCTL_MAX_TIMEOUT_MS))
        ->default_val(TBCTL_DEFAULT_TIMEOUT_MS);
    app->add_flag("--json", opts->json, "Print the result as JSON (each command's fields: JSON.md)");
    app->set_version_flag("--version,-V", std::string("tbctl ") + tbctl_version(), "Print tbctl's version and exit");
    app->set_help_flag("-h,--help", "Print this help and exit");

    for (const tbctl_command* command : tbctl_commands()) {
        CLI::App* const sub = app->add_subcommand(command->name, command->summary);
        line->runs.emplace_back(sub, command->define(*sub));
    }
    app->footer(exit_statuses +
                "\ntbctl help COMMAND (or tbctl COMMAND --help) tells of one command, its options and examples.");
}

int command_line_run(const command_line& line) {
    for (const auto& [sub, run] : line.runs) {
        if (sub->parsed()) return run(command_call{line.options, line.app});
    }
    return usage_error("no command given");
}

int tbctl_main(int argc, char** argv) {
    command_line line;
    command_line_define(&line);

    std::vector<std::string> words(argv + 1, argv + argc);
    // A bare tbctl asks what there is to do.
    if (words.empty()) {
        help_print(line.app, "");
        return EXIT_USAGE;
    }
    // The completion scripts' question, never one a person types.
    if (words[0] == COMPLETE_COMMAND) return completion_answer(line.app, {words.begin() + 1, words.end()});

    const option_check check = check_options(line.app, words);
    if (check.help) return help_print(line.app, check.command);
    if (!check.problem.empty()) {
        std::fprintf(stderr, "tbctl: %s\n", check.problem.c_str());
        return EXIT_USAGE;
    }
    std::vector<const char*> parsed{argv[0]};
    for (const std::string& word : check.words) parsed.push_back(word.c_str());
    try {
        line.app.parse(static_cast<int>(parsed.size()), parsed.data());
    } catch (const CLI::ParseError& e) {
        const int code = line.app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }
    return command_line_run(line);
}

int tbctl_man_page_write(const char* path) {
    command_line line;
    command_line_define(&line);
    const std::string page = man_page(line.app);
    std::FILE* out = std::fopen(path, "wb");
    const bool written = out && std::fwrite(page.data(), 1, page.size(), out) == page.size();
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "tbctl_man: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
