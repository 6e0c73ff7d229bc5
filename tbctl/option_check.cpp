#include "option_check.h"

#include <algorithm>

#include "command_word.h"
#include "text_printable.h"

namespace {

struct known_option {
    std::string name;  // "--root", "-V"
    bool takes_value = false;
    std::string command;  // "" for tbctl's own, given before or after the command
};

void add_options(const CLI::App& app, const std::string& command, std::vector<known_option>* known) {
    for (const CLI::Option* option : app.get_options()) {
        if (!option->nonpositional()) continue;
        const bool takes_value = option->get_items_expected_max() != 0;
        for (const std::string& name : option->get_lnames()) known->push_back({"--" + name, takes_value, command});
        for (const std::string& name : option->get_snames()) known->push_back({"-" + name, takes_value, command});
    }
}

bool is_help(const std::string& name) { return name == "-h" || name == "--help"; }

// A word that reads as an option: not "-", not "-5" (a value such as a
// negative command number).
bool looks_like_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

std::string in_quotes(const std::string& word) { return "\"" + printable_text(word) + "\""; }

std::string owner_text(const std::string& command) { return command.empty() ? "tbctl's own" : "an option of " + command; }

// The option nearest to `name`: first among those that apply to `command`,
// then among every command's.
const known_option* nearest_option(const std::vector<known_option>& known, const std::string& name,
                                   const std::string& command) {
    // Single letters are too near to everything to be told apart.
    const std::string bare = name.substr(name.find_first_not_of('-'));
    if (bare.size() < 3) return nullptr;
    for (const bool applying : {true, false}) {
        std::vector<std::string> names;
        std::vector<const known_option*> options;
        for (const known_option& option : known) {
            const bool applies = option.command.empty() || option.command == command;
            if (applies != applying || option.name.rfind("--", 0) != 0) continue;
            names.push_back(option.name.substr(2));
            options.push_back(&option);
        }
        const std::string nearest = nearest_command(bare, names);
        if (nearest.empty()) continue;
        return options[static_cast<size_t>(std::find(names.begin(), names.end(), nearest) - names.begin())];
    }
    return nullptr;
}

std::string see(const std::string& command) {
    return command.empty() ? " (see tbctl --help)" : " (see tbctl help " + command + ")";
}

std::string unknown_option(const std::vector<known_option>& known, const std::string& name, const std::string& command) {
    std::string line = "unknown option " + in_quotes(name) + (command.empty() ? "" : " for " + command);
    const known_option* nearest = nearest_option(known, name, command);
    if (!nearest) return line + see(command);
    line += "; did you mean \"" + nearest->name + "\"";
    if (!nearest->command.empty() && nearest->command != command) line += ", " + owner_text(nearest->command);
    return line + "?";
}

}  // namespace

option_check check_options(const CLI::App& app, const std::vector<std::string>& words) {
    option_check check;
    std::vector<known_option> known;
    add_options(app, "", &known);
    std::vector<std::string> commands;
    for (const CLI::App* sub : app.get_subcommands({})) {
        commands.push_back(sub->get_name());
        add_options(*sub, sub->get_name(), &known);
    }

    std::vector<std::string> value_options;
    for (const known_option& option : known) {
        if (option.takes_value) value_options.push_back(option.name);
    }
    std::vector<const char*> argv{"tbctl"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    const int at = command_word_at(static_cast<int>(argv.size()), argv.data(), value_options);
    const size_t command_at = at > 0 ? static_cast<size_t>(at - 1) : words.size();
    if (at > 0) {
        check.command = words[command_at];
        if (std::find(commands.begin(), commands.end(), check.command) == commands.end()) {
            const std::string nearest = nearest_command(check.command, commands);
            check.problem = "unknown command " + in_quotes(check.command) +
                            (nearest.empty() ? see("") : "; did you mean \"" + nearest + "\"?");
            check.command.clear();
            return check;
        }
    }

    // Options of the command given before it, to go right after it.
    std::vector<std::string> before;
    std::vector<std::string> moved;
    std::vector<std::string> after;
    std::string problem;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool before_command = i < command_at;
        std::vector<std::string>& out = before_command ? before : after;
        if (i == command_at) continue;
        if (word == "--") {
            // The rest are the command's arguments, whatever they look like.
            after.insert(after.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
            break;
        }
        if (!looks_like_option(word)) {
            out.push_back(word);
            continue;
        }
        const std::string name = word.substr(0, word.find('='));
        const bool value_attached = name.size() < word.size();
        if (is_help(name)) check.help = true;
        const known_option* found = nullptr;
        for (const known_option& option : known) {
            if (option.name != name) continue;
            if (option.command.empty() || option.command == check.command || !found) found = &option;
        }
        const bool takes_value = found && found->takes_value && !value_attached && i + 1 < words.size();
        std::vector<std::string> taken{word};
        if (takes_value) taken.push_back(words[++i]);
        if (problem.empty()) {
            if (!found) {
                problem = unknown_option(known, name, check.command);
            } else if (!found->command.empty() && found->command != check.command && !is_help(name)) {
                problem = in_quotes(name) + " is " + owner_text(found->command) +
                          (check.command.empty() ? ", and no command is given" : ", not of " + check.command) +
                          see(check.command.empty() ? found->command : check.command);
            }
        }
        std::vector<std::string>& into = found && !found->command.empty() && before_command ? moved : out;
        into.insert(into.end(), taken.begin(), taken.end());
    }
    if (check.help) return check;
    check.problem = problem;
    check.words = before;
    if (command_at < words.size()) check.words.push_back(words[command_at]);
    check.words.insert(check.words.end(), moved.begin(), moved.end());
    check.words.insert(check.words.end(), after.begin(), after.end());
    return check;
}
