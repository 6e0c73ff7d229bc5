#include "command_options.h"

#include <CLI/CLI.hpp>

void add_argument(CLI::App& command, const command_argument& argument, std::string* value) {
    CLI::Option* const option = command.add_option(argument.name, *value, argument.description);
    option->type_name(argument.value_name);
    if (argument.required) option->required();
    if (!argument.members.empty()) option->check(CLI::IsMember(argument.members));
}

bool argument_given(const CLI::App& command, const char* name) { return command.get_option(name)->count() > 0; }

void add_flag(CLI::App& command, const char* name, const char* description, bool* value) {
    command.add_flag(name, *value, description);
}

void add_number(CLI::App& command, const command_number& number, int* value) {
    CLI::Option* const option = command.add_option(number.name, *value, number.description);
    option->type_name(number.value_name)->check(CLI::Range(static_cast<int>(number.least), static_cast<int>(number.most)));
    if (number.default_value) option->default_val(static_cast<int>(*number.default_value));
}

void add_number(CLI::App& command, const command_number& number, int64_t* value) {
    CLI::Option* const option = command.add_option(number.name, *value, number.description);
    option->type_name(number.value_name)->check(CLI::Range(number.least, number.most));
    if (number.default_value) option->default_val(*number.default_value);
}

void set_footer(CLI::App& command, const std::string& footer) { command.footer(footer); }
