/*
 * Builds tbctl's versioned JSON objects and writes each as one line.
 */
#include "json_output.h"

json json_object() { return json{{"version", JSON_FORMAT_VERSION}}; }

std::string json_line(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace) + "\n";
}
