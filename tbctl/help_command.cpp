#include "help_command.h"

#include <algorithm>
#include <sstream>

#include "command_options.h"
#include "command_output.h"
#include "version_command.h"

namespace {

// The widest term that still has its text beside it.
constexpr size_t TERM_COLUMN_MOST = 26;
constexpr size_t INDENT = 2;

bool hidden(const CLI::Option* option) { return option->get_group().empty(); }

// CLI11 gives the value's name with its checks after a ':'.
std::string value_name(const CLI::Option* option) {
    const std::string full = option->get_type_name();
    return full.substr(0, full.find(':'));
}

std::string option_term(const CLI::Option* option) {
    std::string term;
    for (const std::string& name : option->get_snames()) term += (term.empty() ? "-" : ", -") + name;
    for (const std::string& name : option->get_lnames()) term += (term.empty() ? "--" : ", --") + name;
    if (option->get_items_expected_max() != 0) term += " " + value_name(option);
    return term;
}

const CLI::Option* option_named(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& lname : option->get_lnames()) {
            if ("--" + lname == name) return option;
        }
    }
    return nullptr;
}

// The paragraphs of a text that holds them one a line.
std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// `text` wrapped into lines of at most `width`, the first after `first`
// (already on the line, `first_used` columns of it) and the others after
// `indent` spaces.
std::string wrapped(const std::string& text, size_t width, size_t first_used, size_t indent) {
    std::string out;
    size_t used = first_used;
    bool line_empty = true;
    for (const std::string& word : words_of(text)) {
        if (!line_empty && used + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            used = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
        line_empty = false;
    }
    return out + "\n";
}

std::string entries_text(const std::vector<help_entry>& entries, size_t width) {
    size_t column = 0;
    for (const help_entry& e : entries) {
        if (e.term.size() + INDENT + 2 <= TERM_COLUMN_MOST) column = std::max(column, e.term.size() + INDENT + 2);
    }
    std::string out;
    for (const help_entry& e : entries) {
        std::string line = std::string(INDENT, ' ') + e.term;
        if (line.size() + 2 > column) {
            out += line + "\n" + std::string(column, ' ');
        } else {
            out += line + std::string(column - line.size(), ' ');
        }
        out += wrapped(e.text, width, column, column);
    }
    return out;
}

// ---- the man page

// A text as roff shows it: its backslashes and hyphens written so, and no
// line of it taken for a request.
std::string roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

std::string roff_line(const std::string& text) {
    const std::string line = roff(text);
    return (!line.empty() && (line[0] == '.' || line[0] == '\'') ? "\\&" : "") + line + "\n";
}

std::string man_section(const help_document& d) {
    std::string out = ".SS \"" + roff(d.usage) + "\"\n";
    out += roff_line("Usage: " + d.usage);
    const auto paragraph = [&out](const std::string& text) { out += ".PP\n" + roff_line(text); };
    const auto entries = [&out, &paragraph](const char* heading, const std::vector<help_entry>& list) {
        if (list.empty()) return;
        paragraph(heading);
        for (const help_entry& e : list) out += ".TP\n.B " + roff_line(e.term) + roff_line(e.text);
    };
    if (!d.description.empty()) paragraph(d.description);
    entries("Commands:", d.commands);
    entries("Arguments:", d.arguments);
    entries("Options:", d.options);
    if (!d.examples.empty()) {
        paragraph("Examples:");
        for (const command_example& e : d.examples) out += ".TP\n.B " + roff_line(e.command_line) + roff_line(e.meaning);
    }
    for (const std::string& note : d.notes) paragraph(note);
    return out;
}

command_run help_define(CLI::App& command) {
    auto topic = std::make_shared<std::string>();
    add_argument(command, {"command", "COMMAND", "The command to tell of", false, command_names()}, topic.get());
    return [topic](const command_call& call) { return help_print(call.app, *topic); };
}

}  // namespace

const tbctl_command HELP_COMMAND{
    .name = "help",
    .summary = "Tells what a command does, its options and examples",
    .define = help_define,
    .examples = {{"tbctl help count", "what count does, its options and examples"}},
    .argument_words = command_names,
};

help_document help_document_of(const CLI::App& app, const std::string& command) {
    help_document d;
    const tbctl_command* const entry = command_named(command);
    d.examples = entry ? entry->examples : TBCTL_EXAMPLES;
    if (command.empty()) {
        d.usage = "tbctl [OPTIONS] COMMAND [ARGUMENTS]";
        d.description = app.get_description();
        for (const CLI::App* sub : app.get_subcommands({})) d.commands.push_back({sub->get_name(), sub->get_description()});
        for (const CLI::Option* option : app.get_options()) {
            if (!hidden(option)) d.options.push_back({option_term(option), option->get_description()});
        }
        d.notes = paragraphs(app.get_footer());
        return d;
    }
    const CLI::App* sub = app.get_subcommand(command);
    d.usage = "tbctl " + command;
    bool has_options = !entry->global_options.empty();
    for (const CLI::Option* option : sub->get_options()) {
        if (hidden(option)) continue;
        if (option->get_positional() && !option->nonpositional()) {
            const std::string name = value_name(option);
            d.arguments.push_back({name, option->get_description()});
            continue;
        }
        if (option == sub->get_help_ptr()) continue;
        has_options = true;
        d.options.push_back({option_term(option), option->get_description()});
    }
    for (const std::string& name : entry->global_options) {
        const CLI::Option* option = option_named(app, name);
        if (option) d.options.push_back({option_term(option), option->get_description()});
    }
    if (sub->get_help_ptr()) d.options.push_back({option_term(sub->get_help_ptr()), "Print this help and exit"});
    if (has_options || !d.options.empty()) d.usage += " [OPTIONS]";
    for (const CLI::Option* option : sub->get_options()) {
        if (hidden(option) || !(option->get_positional() && !option->nonpositional())) continue;
        const std::string name = value_name(option);
        d.usage += option->get_required() ? " " + name : " [" + name + "]";
    }
    d.description = sub->get_description();
    d.notes = paragraphs(sub->get_footer());
    return d;
}

std::string help_text(const help_document& d, size_t width) {
    std::string out = "Usage: " + d.usage + "\n";
    if (!d.description.empty()) out += "\n" + wrapped(d.description, width, 0, 0);
    const auto entries = [&](const char* heading, const std::vector<help_entry>& list) {
        if (!list.empty()) out += std::string("\n") + heading + "\n" + entries_text(list, width);
    };
    entries("Commands:", d.commands);
    entries("Arguments:", d.arguments);
    entries("Options:", d.options);
    if (!d.examples.empty()) {
        out += "\nExamples:\n";
        for (const command_example& e : d.examples) {
            out += std::string(INDENT, ' ') + e.command_line + "\n";
            out += std::string(INDENT * 3, ' ') + wrapped(e.meaning, width, INDENT * 3, INDENT * 3);
        }
    }
    for (const std::string& note : d.notes) out += "\n" + wrapped(note, width, 0, 0);
    return out;
}

std::string man_page(const CLI::App& app) {
    std::string out = ".TH TBCTL 1 \"\" \"tbctl " + roff(tbctl_version()) + "\" \"User Commands\"\n";
    out += ".SH NAME\ntbctl \\- the control client of the token-bucket plug-in\n";
    out += ".SH SYNOPSIS\n.B tbctl\n[OPTIONS] COMMAND [ARGUMENTS]\n";
    out += ".SH DESCRIPTION\n";
    out += man_section(help_document_of(app, ""));
    out += ".SH COMMANDS\n";
    for (const std::string& command : command_names()) out += man_section(help_document_of(app, command));
    out += ".SH SEE ALSO\nThe fields of each command's JSON output: JSON.md, installed beside this page's package.\n";
    return out;
}

int help_print(const CLI::App& app, const std::string& command) {
    return command_output_print(command_output{EXIT_OK, help_text(help_document_of(app, command)), ""});
}
