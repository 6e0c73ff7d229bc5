#include "version_command.h"

#include "command_table.h"

namespace {

int run(const command_call& call) { return command_output_print(report_version(call.options.json)); }

}  // namespace

const tbctl_command VERSION_COMMAND{
    .name = "version",
    .summary = "Prints tbctl's version (also --version)",
    .define = [](CLI::App&) { return command_run(run); },
    .global_options = {"--json"},
    .examples = {{"tbctl version", "tbctl and its version"}, {"tbctl version --json", "the same as JSON"}},
};

const char* tbctl_version() { return TBCTL_VERSION; }

command_output report_version(bool json_output) {
    command_output output;
    if (json_output) {
        json value = json_object();
        value["tbctl"] = tbctl_version();
        output.out = json_line(value);
    } else {
        output.out = std::string("tbctl ") + tbctl_version() + "\n";
    }
    return output;
}
