#include "settings_report.h"

#include <cstdint>
#include <string>

#include "json_output.h"
#include "path_display.h"
#include "plugin_texts.h"
#include "text_printable.h"

namespace {

const char* setting_name(const key_judgement& key) { return key.capacity ? "capacity" : "refill"; }

// A record's text without the line end the plug-in gives some of them.
std::string record_text(const settings_record& record) {
    // Strips every trailing CR and LF, so "a\r\n" becomes "a"; line ends inside the text stay.
    std::string text = record.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string number_text(int32_t value) {
    std::string text = std::to_string(value);
    // Marks both ends of the int32_t range, so 2147483647 prints as "2147483647 (the 32-bit
    // limit)".
    if (value == INT32_MAX || value == INT32_MIN) text += " (the 32-bit limit)";
    return text;
}

std::string key_line(const key_judgement& key) {
    const std::string setting = std::string(setting_name(key)) + " of bucket " + std::to_string(key.bucket);
    std::string line = "[" + printable_text(key.section) + "] " + key.key;
    if (!key.found) {
        line += " (" + setting + "): not in the file";
    } else {
        line += " = \"" + printable_text(key.text) + "\" -> " + setting + ": " + number_text(key.value);
        if (!key.valid) line += ", below the minimum of " + std::to_string(PLUGIN_SETTING_MINIMUM);
    }
    if (!key.read) line += " (not read: the plug-in stops at the first key or bucket it refuses)";
    return line + "\n";
}

std::string warning_place(const settings_judgement& judgement, const settings_warning& warning) {
    std::string place = printable_path(judgement.path);
    if (warning.line > 0) place += ":" + std::to_string(warning.line);
    return place;
}

std::string text_report(const settings_judgement& judgement, bool strict) {
    std::string out = "settings file: " + printable_path(judgement.path) + "\n";
    for (const key_judgement& key : judgement.keys) out += key_line(key);
    out += judgement.file_used ? "the plug-in will use the file's settings\n"
                               : "the plug-in will use the built-in settings: " + judgement.reason + "\n";
    if (!judgement.log.empty()) {
        out += "the module's log will show:";
        for (size_t i = 0; i < judgement.log.size(); ++i) {
            out += (i == 0 ? " \"" : ", \"") + printable_text(record_text(judgement.log[i])) + "\"";
        }
        out += "\n";
    }
    for (size_t type = 0; type < judgement.buckets.size(); ++type) {
        const settings_bucket& bucket = judgement.buckets[type];
        out += "bucket " + std::to_string(type) + ": capacity " + std::to_string(bucket.capacity) + ", refill " +
               std::to_string(bucket.refill) + (judgement.file_used ? " (from the file)\n" : " (built-in)\n");
    }
    const size_t count = judgement.warnings.size();
    if (count > 0) {
        out += std::to_string(count) + (count == 1 ? " warning" : " warnings") + " of what the plug-in takes otherwise "
               "than written" + (strict ? " (--strict: exit status 1):\n" : ":\n");
        for (const settings_warning& warning : judgement.warnings) {
            out += "  " + warning_place(judgement, warning) + ": " + warning.message + "\n";
        }
    }
    return out;
}

json key_json(const key_judgement& key) {
    json value = json::object();
    value["key"] = key.key;
    value["bucket"] = key.bucket;
    value["setting"] = setting_name(key);
    value["found"] = key.found;
    // A missing key leaves out text, value and valid, whose defaults would otherwise look like a
    // value of 0 read from the file.
    if (key.found) {
        value["text"] = key.text;
        value["value"] = key.value;
        value["valid"] = key.valid;
    }
    value["read"] = key.read;
    return value;
}

std::string json_report(const settings_judgement& judgement) {
    json value = json_object();
    value["file"] = shown_path(judgement.path);
    value["settings"] = judgement.file_used ? "file" : "defaults";
    if (!judgement.file_used) value["reason"] = judgement.reason;
    value["keys"] = json::array();
    for (const key_judgement& key : judgement.keys) value["keys"].push_back(key_json(key));
    value["buckets"] = json::array();
    for (size_t type = 0; type < judgement.buckets.size(); ++type) {
        json bucket = json::object();
        bucket["bucket"] = type;
        bucket["capacity"] = judgement.buckets[type].capacity;
        bucket["refill"] = judgement.buckets[type].refill;
        value["buckets"].push_back(bucket);
    }
    value["log"] = json::array();
    for (const settings_record& record : judgement.log) {
        json entry = json::object();
        entry["level"] = record.level;
        entry["message"] = record_text(record);
        value["log"].push_back(entry);
    }
    value["warnings"] = json::array();
    for (const settings_warning& warning : judgement.warnings) {
        json entry = json::object();
        entry["line"] = warning.line;
        entry["kind"] = warning.kind;
        entry["message"] = warning.message;
        value["warnings"].push_back(entry);
    }
    return json_line(value);
}

}  // namespace

command_output report_settings(const settings_judgement& judgement, bool json, bool strict) {
    command_output output;
    const bool warned = strict && !judgement.warnings.empty();
    output.status = judgement.file_used && !warned ? EXIT_REPLY_OK : EXIT_REPLY_CODE;
    output.out = json ? json_report(judgement) : text_report(judgement, strict);
    return output;
}
