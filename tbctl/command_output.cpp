#include "command_output.h"

#include <cstdio>

int command_output_print(const command_output& output) {
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    return output.status;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "tbctl: %s (see tbctl --help)\n", message.c_str());
    return EXIT_USAGE;
}

json json_object() { return json{{"version", JSON_FORMAT_VERSION}}; }

std::string json_line(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace) + "\n";
}
