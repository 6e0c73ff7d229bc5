// tbctl/JSON.md read as the tests read it: for each command, its examples and
// its table of fields; and the check of one object against that table.
#ifndef TESTS_TBCTL_JSON_DOC_H
#define TESTS_TBCTL_JSON_DOC_H

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct documented_field {
    std::string type;  // integer, number, string, boolean, list, object, "object or null"
    bool always = false;
};

struct documented_command {
    std::vector<std::string> examples;  // one JSON text each
    std::map<std::string, documented_field> fields;  // by path: "buckets[].tokens", "module.name"
};

// The page's sections ("## name"), by command name.
std::map<std::string, documented_command> read_json_doc(const std::string& text);

// What in `value` the table of `command` does not allow: a field it does not
// list, a field of another type, an "always" field missing. Empty when
// none.
std::vector<std::string> json_doc_mismatches(const documented_command& command, const nlohmann::json& value);

// The page's text, from the source tree.
std::string json_doc_text();

#endif
