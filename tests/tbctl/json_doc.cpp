/*
 * Turns the JSON page into one table of fields per command and holds a JSON object against such a
 * table. read_json_doc goes line by line, and the last "## " heading decides which command the
 * examples and table rows below it belong to. check_object descends through a value and spells
 * each path as the page does, with "." before a nested object's field and "[]." before a field of
 * a list's objects, so the path string joins the two halves.
 */
#include "json_doc.h"

#include <fstream>
#include <sstream>

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The cells of a table row "| a | b | c |".
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    // Starts past the leading bar. Text after the last bar is dropped, so "| a | b" yields just
    // "a".
    size_t at = 1;
    while (at < row.size()) {
        const size_t bar = row.find('|', at);
        if (bar == std::string::npos) break;
        out.push_back(trimmed(row.substr(at, bar - at)));
        at = bar + 1;
    }
    return out;
}

bool has_type(const nlohmann::json& value, const std::string& type) {
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "list") return value.is_array();
    if (type == "object") return value.is_object();
    if (type == "object or null") return value.is_object() || value.is_null();
    // A type name not listed above fits no value, so a misspelt type in the table surfaces as a
    // mismatch.
    return false;
}

// Checks the fields of `object` whose paths begin with `prefix`.
void check_object(const documented_command& command, const nlohmann::json& object, const std::string& prefix,
                  std::vector<std::string>* mismatches) {
    for (const auto& [name, value] : object.items()) {
        const std::string path = prefix + name;
        const auto field = command.fields.find(path);
        if (field == command.fields.end()) {
            mismatches->push_back(path + ": not documented");
            continue;
        }
        if (!has_type(value, field->second.type)) {
            mismatches->push_back(path + ": not of type " + field->second.type + ": " + value.dump());
            continue;
        }
        // A null allowed by "object or null" passes the type check but is not descended into.
        if (value.is_object()) check_object(command, value, path + ".", mismatches);
        if (value.is_array()) {
            for (const nlohmann::json& element : value) {
                if (element.is_object()) check_object(command, element, path + "[].", mismatches);
                else mismatches->push_back(path + "[]: an element that is not an object");
            }
        }
    }
    // The second pass goes from table to value, for direct children of this object. With prefix
    // "buckets[]." the path "buckets[].tokens" leaves "tokens", which is looked up; with an empty
    // prefix the same path still holds "[]" and is skipped, so an empty list misses nothing.
    for (const auto& [path, field] : command.fields) {
        if (!field.always || path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = path.substr(prefix.size());
        if (rest.find('.') != std::string::npos || rest.find("[]") != std::string::npos) continue;
        if (!object.contains(rest)) mismatches->push_back(path + ": missing, documented as always present");
    }
}

}  // namespace

std::map<std::string, documented_command> read_json_doc(const std::string& text) {
    std::map<std::string, documented_command> commands;
    // Stays valid while more commands are added, since inserting into a std::map does not move its
    // elements.
    documented_command* current = nullptr;
    bool in_example = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) {
            current = &commands[trimmed(line.substr(3))];
            continue;
        }
        if (!current) continue;
        if (line == "```json") {
            in_example = true;
            continue;
        }
        // Every line inside the fence becomes an example of its own, so a JSON text has to fit on
        // one line.
        if (in_example) {
            if (line == "```") in_example = false;
            else current->examples.push_back(line);
            continue;
        }
        // "| `path` | type | present | meaning |"
        const std::vector<std::string> row = line.rfind("| `", 0) == 0 ? cells(line) : std::vector<std::string>{};
        if (row.size() >= 3 && row[0].size() > 2) {
            documented_field field;
            field.type = row[1];
            field.always = row[2] == "always";
            // Cuts off the backticks: "`code`" has 6 characters, and the 4 from index 1 are the
            // path.
            current->fields[row[0].substr(1, row[0].size() - 2)] = field;
        }
    }
    return commands;
}

std::vector<std::string> json_doc_mismatches(const documented_command& command, const nlohmann::json& value) {
    std::vector<std::string> mismatches;
    if (!value.is_object()) return {"not an object: " + value.dump()};
    check_object(command, value, "", &mismatches);
    return mismatches;
}

std::string json_doc_text() {
    std::ifstream in(TBCTL_JSON_DOC, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
