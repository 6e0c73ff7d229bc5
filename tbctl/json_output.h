// tbctl's JSON: one object per line, each opening with the format's version,
// plain ASCII whatever the agent's texts hold. The fields of every command
// are listed in JSON.md; a field keeps its name and meaning across commands.
#ifndef TBCTL_JSON_OUTPUT_H
#define TBCTL_JSON_OUTPUT_H

#include <nlohmann/json.hpp>
#include <string>

// Keys in the order a person reads them.
using json = nlohmann::ordered_json;

// Raised when a field changes its name, type or meaning; new fields may come
// without it.
constexpr int JSON_FORMAT_VERSION = 1;

// {"version": JSON_FORMAT_VERSION}, for the command to add its fields to.
json json_object();

// The object's text and a line end. The agent's bytes that are not UTF-8
// become U+FFFD, and everything past ASCII is escaped, since the library
// escapes the C0 controls but would pass DEL and the C1 controls to a
// terminal as they came.
std::string json_line(const json& value);

#endif
