#include "completion_command.h"

#include <algorithm>

#include "command_output.h"
#include "command_options.h"
#include "command_table.h"
#include "completion_scripts.h"
#include "text_integer.h"

namespace {

struct option_named {
    const CLI::Option* option = nullptr;
    bool takes_value = false;
};

option_named find_option(const CLI::App& app, const CLI::App* command, const std::string& name) {
    for (const CLI::App* where : {command, &app}) {
        if (!where) continue;
        for (const CLI::Option* option : where->get_options()) {
            for (const std::string& lname : option->get_lnames()) {
                if ("--" + lname == name) return {option, option->get_items_expected_max() != 0};
            }
            for (const std::string& sname : option->get_snames()) {
                if ("-" + sname == name) return {option, option->get_items_expected_max() != 0};
            }
        }
    }
    return {};
}

void add_long_options(const CLI::App& from, std::vector<std::string>* words) {
    for (const CLI::Option* option : from.get_options()) {
        if (option->get_group().empty()) continue;
        for (const std::string& lname : option->get_lnames()) words->push_back("--" + lname);
    }
}

// The file or folder options' values, and the commands' arguments.
completion_reply value_of(const std::string& option_name) {
    if (option_name == "--root") return {completion_reply::kind::folders, {}};
    if (option_name == "--socket") return {completion_reply::kind::files, {}};
    return {};
}

completion_reply argument_of(const std::string& command) {
    const tbctl_command* const entry = command_named(command);
    if (!entry) return {};
    if (entry->argument_files) return {completion_reply::kind::files, {}};
    if (entry->argument_words) return {completion_reply::kind::words, entry->argument_words()};
    return {};
}

std::vector<std::string> shells() { return completion_shells(); }

command_run completion_define(CLI::App& command) {
    auto shell = std::make_shared<std::string>();
    add_argument(command, {"shell", "SHELL", "bash, zsh or powershell", true, completion_shells()}, shell.get());
    return [shell](const command_call&) {
        return command_output_print(command_output{EXIT_OK, completion_script(*shell), ""});
    };
}

}  // namespace

const tbctl_command COMPLETION_COMMAND{
    .name = "completion",
    .summary = "Prints the script that completes tbctl's commands and options in SHELL (bash, zsh, powershell)",
    .define = completion_define,
    .examples = {{"source <(tbctl completion bash)", "completion in this bash (zsh: the same with zsh)"},
                 {"tbctl completion powershell | Out-String | Invoke-Expression", "in this PowerShell"}},
    .argument_words = shells,
};

completion_reply complete_words(const CLI::App& app, const std::vector<std::string>& before,
                                const std::string& current) {
    const CLI::App* command = nullptr;
    std::string pending_value;  // the option whose value the next word is
    bool options_over = false;
    for (const std::string& word : before) {
        if (!pending_value.empty()) {
            pending_value.clear();
            continue;
        }
        if (word == "--") {
            options_over = true;
            continue;
        }
        if (!options_over && word.size() > 1 && word[0] == '-') {
            const option_named found = find_option(app, command, word);
            if (found.takes_value) pending_value = word;
            continue;
        }
        if (!command) {
            for (const CLI::App* sub : app.get_subcommands({})) {
                if (sub->get_name() == word) command = sub;
            }
        }
    }
    completion_reply reply;
    if (!pending_value.empty()) {
        reply = value_of(pending_value);
    } else if (!options_over && !current.empty() && current[0] == '-') {
        add_long_options(app, &reply.words);
        if (command) add_long_options(*command, &reply.words);
    } else if (!command) {
        for (const CLI::App* sub : app.get_subcommands({})) reply.words.push_back(sub->get_name());
    } else {
        reply = argument_of(command->get_name());
    }
    std::vector<std::string> begun;
    for (const std::string& word : reply.words) {
        if (word.compare(0, current.size(), current) == 0 &&
            std::find(begun.begin(), begun.end(), word) == begun.end()) {
            begun.push_back(word);
        }
    }
    reply.words = begun;
    return reply;
}

std::string completion_reply_text(const completion_reply& reply) {
    std::string text = reply.of == completion_reply::kind::files     ? "files\n"
                       : reply.of == completion_reply::kind::folders ? "folders\n"
                                                                     : "words\n";
    for (const std::string& word : reply.words) text += word + "\n";
    return text;
}

bool completion_request(const std::vector<std::string>& arguments, std::vector<std::string>* before,
                        std::string* current) {
    int32_t count = 0;
    if (arguments.empty() || !whole_int32(arguments[0], &count) || count < 0) return false;
    const size_t given = arguments.size() - 1;
    if (given != static_cast<size_t>(count) && given != static_cast<size_t>(count) + 1) return false;
    before->assign(arguments.begin() + 1, arguments.begin() + 1 + count);
    *current = given > static_cast<size_t>(count) ? arguments.back() : std::string();
    return true;
}

int completion_answer(const CLI::App& app, const std::vector<std::string>& arguments) {
    std::vector<std::string> before;
    std::string current;
    if (!completion_request(arguments, &before, &current)) return EXIT_USAGE;
    return command_output_print(command_output{EXIT_OK, completion_reply_text(complete_words(app, before, current)), ""});
}

const std::vector<std::string>& completion_shells() {
    static const std::vector<std::string> shells{"bash", "zsh", "powershell"};
    return shells;
}

std::string completion_script(const std::string& shell) {
    if (shell == "bash") return COMPLETION_SCRIPT_BASH;
    if (shell == "zsh") return COMPLETION_SCRIPT_ZSH;
    if (shell == "powershell") return COMPLETION_SCRIPT_POWERSHELL;
    return "";
}
